// Tesk::ThreadManager: thread records and the main thread, over the platform's
// per-thread storage.
#include "TeskThreadManager.h"

#include "Platform/ThreadManager.h"

#include "TeskAtomic.h"
#include "TeskCheck.h"
#include "nuvacore/UTF16String.h"

namespace Tesk {

ThreadInfo::ThreadInfo()
    : mThreadName(nuvacore::AsciiToUTF16("Unnamed Thread")),
      mModuleName(nuvacore::AsciiToUTF16("Unnamed Module")),
      mFlag(false) {}

ThreadInfo::ThreadInfo(const ConstString& inThreadName, const ConstString& inModuleName)
    : mThreadName(inThreadName), mModuleName(inModuleName), mFlag(false) {}

ThreadInfo::~ThreadInfo() = default;

namespace ThreadManager {

namespace {

// 0 until the first registration; 0 never names a thread.
UInt32 sMainThreadID = 0;

const ThreadInfo& DefaultRecord() {
    static const ThreadInfo sDefault;
    return sDefault;
}

// Built when the library is loaded, so that no thread races to make it.
const ThreadInfo& sDefaultAtLoad = DefaultRecord();

} // namespace

void RegisterMainThread() {
    const UInt32 current = Platform::GetCurrentThreadID();
    AtomicCompareAndSet(sMainThreadID, 0u, current);
    (void)AtomicRead(sMainThreadID);
    Platform::RegisterMainThread();
}

void UnregisterMainThread() { Platform::UnregisterMainThread(); }

void RegisterThread(const ConstString& inThreadName, const ConstString& inCurrentModule) {
    TESK_REQUIRE(!inThreadName.empty() && !inCurrentModule.empty());
    Platform::RegisterThread(inThreadName, inCurrentModule);
}

void UnregisterThread() { Platform::UnregisterThread(); }

const ThreadInfo& GetCurrentThreadInfo() {
    const ThreadInfo* record = Platform::GetCurrentThreadInfo();
    return record != nullptr ? *record : DefaultRecord();
}

bool CurrentThreadIsMainThread() {
    const UInt32 current = Platform::GetCurrentThreadID();
    return AtomicRead(sMainThreadID) == current;
}

} // namespace ThreadManager

} // namespace Tesk
