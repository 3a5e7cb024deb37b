// The thread-registration contract on Linux: a thread-local record per thread.
#include "Platform/ThreadManager.h"

#include <memory>

namespace Tesk { namespace ThreadManager { namespace Platform {

namespace {

// The calling thread's own record; destroyed when the thread ends.
thread_local std::unique_ptr<ThreadInfo> tRecord;

} // namespace

nuvacore::threads::ThreadID GetCurrentThreadID() { return nuvacore::threads::GetCurrentThreadID(); }

void RegisterMainThread() {}

void UnregisterMainThread() {}

void RegisterThread(const ConstString& inThreadName, const ConstString& inCurrentModule) {
    // Made before the old record goes, so a failure leaves the old one in place.
    std::unique_ptr<ThreadInfo> record(new ThreadInfo(inThreadName, inCurrentModule));
    tRecord.swap(record);
}

void UnregisterThread() { tRecord.reset(); }

const ThreadInfo* GetCurrentThreadInfo() { return tRecord.get(); }

}}} // namespace Tesk::ThreadManager::Platform
