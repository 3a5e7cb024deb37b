// Counted start and stop of the whole library, the registration of its own
// module at load, and the end of its worker threads at unload.
#include "TeskFoundation.h"

#include "Frame/FoundationLock.h"
#include "TeskAsyncFileReader.h"
#include "TeskCheck.h"
#include "TeskException.h"
#include "TeskFrameworkModule.h"
#include "TeskLanguage.h"
#include "TeskMemoryRecycler.h"
#include "TeskSharedThreadedWorkQueue.h"
#include "TeskSystemInfo.h"
#include "TeskThreadManager.h"
#include "nuvacore/debug/Trace.h"

namespace Tesk { namespace Foundation {

namespace {

// Initialize calls not yet matched by Terminate; only under the Foundation lock.
UInt32 sRefCount = 0;

// The library's own module, looked up among the loaded ones and stored with
// SetModule once, when the library is loaded, so that GetModule and the
// library's resources answer before anyone starts it. kFrameworkId is built
// before every static object of default priority.
bool RegisterOwnModule() {
    static const bool sFoundationInitialized = Mac::SetFrameworkModule(kFrameworkId, SetModule);
    return sFoundationInitialized;
}

// Built when the library is loaded, destroyed when it is unloaded (by dlclose
// or at process exit). The shared queues start on first use, so a host that
// never calls Terminate may still have their threads running: they are
// stopped and joined here, before the code they run goes away. (The threads of
// the asynchronous reader end with the reader's own service at unload.)
class ScLibraryLifetime {
public:
    ScLibraryLifetime() { RegisterOwnModule(); }
    ~ScLibraryLifetime() {
        try {
            SharedThreadedWorkQueue::Shutdown();
        } catch (...) {
            // Nothing may leave a destructor run at unload.
        }
    }
};

const ScLibraryLifetime sLibraryLifetime;

} // namespace

void Initialize() {
    nuvacore::threads::ScopedLock lock(GetCriticalSection(), "Foundation::Initialize");
    if (sRefCount == 0) {
        Exception::Initialize();
        Locale::Initialize();
        ThreadManager::RegisterMainThread();
        SystemInfo::InitCPUFeatureDetection();
        StartupMemoryRecycler();
        StartupAsyncFileOperations();
    }
    ++sRefCount;
}

void Terminate() {
    nuvacore::threads::ScopedLock lock(GetCriticalSection(), "Foundation::Terminate");
    if (!TESK_ASSERT(sRefCount > 0, "Foundation::Terminate was called without a matching Foundation::Initialize; "
                                    "the call changes nothing."))
        return;
    if (--sRefCount != 0) return;
    TerminateAsyncFileOperations();
    TerminateMemoryRecylcer();
    SharedThreadedWorkQueue::Shutdown();
    ThreadManager::UnregisterMainThread();
    Exception::Terminate();
    nuvacore::debug::ShutdownTraceManager();
}

UInt32 GetInitializeCount() {
    nuvacore::threads::ScopedLock lock(GetCriticalSection(), "Foundation::GetInitializeCount");
    return sRefCount;
}

}} // namespace Tesk::Foundation
