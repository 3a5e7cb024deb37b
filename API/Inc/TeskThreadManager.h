// The thread registry: which thread is the process's main thread, and the
// name and module that a thread has given itself.
//
// The main thread is the first thread that calls RegisterMainThread (the
// first Foundation::Initialize does); it stays the main thread for the life
// of the process. Any thread may register a name and a module for itself;
// the record belongs to that thread alone and ends with it.
// Every function may be called from any thread at any time.
#pragma once

#include "TeskConfig.h"
#include "TeskConstString.h"
#include "TeskTypes.h"
#include "nuvacore/threads/Thread.h"

namespace Tesk {

// The record of one thread. Instances may be destroyed through a base pointer.
class TESK_API ThreadInfo {
public:
    // "Unnamed Thread", "Unnamed Module", flag false.
    ThreadInfo();
    // The given names, flag false.
    ThreadInfo(const ConstString& inThreadName, const ConstString& inModuleName);
    //@{
    // Copies the names and the flag.
    ThreadInfo(const ThreadInfo&) = default;
    ThreadInfo& operator=(const ThreadInfo&) = default;
    //@}
    virtual ~ThreadInfo();

    ConstString mThreadName;  // the thread's name ("Unnamed Thread" by default)
    ConstString mModuleName;  // its module's name ("Unnamed Module" by default)
    // Kept for clients; the library only ever stores false here.
    bool mFlag;
};

namespace ThreadManager {

// Makes the calling thread the main thread unless one is registered already;
// the first registration wins for the life of the process.
TESK_API void RegisterMainThread();

// Tells the platform layer that the main thread's use of the library ended.
// The main thread stays registered: CurrentThreadIsMainThread keeps answering
// true on it, and a later RegisterMainThread on another thread changes nothing.
TESK_API void UnregisterMainThread();

// Records inThreadName and inCurrentModule for the calling thread, replacing
// its earlier record. Either empty is an input contract violation
// ("!inThreadName.empty() && !inCurrentModule.empty()"); registration goes on
// only if the raise returns.
TESK_API void RegisterThread(const ConstString& inThreadName, const ConstString& inCurrentModule);

// Drops the calling thread's record, if it has one.
TESK_API void UnregisterThread();

// The calling thread's record, or the shared default record ("Unnamed Thread",
// "Unnamed Module") when it has none. Never fails. The reference stays valid
// until the calling thread registers again, unregisters or ends.
TESK_API const ThreadInfo& GetCurrentThreadInfo();

// True when the calling thread is the registered main thread; false on every
// thread while none is registered.
TESK_API bool CurrentThreadIsMainThread();

// What the portable functions above ask of the platform.
namespace Platform {

// The base library's identifier of the calling thread; never 0.
TESK_API nuvacore::threads::ThreadID GetCurrentThreadID();

//@{
// Hooks for the main thread; they keep nothing on this platform.
TESK_API void RegisterMainThread();
TESK_API void UnregisterMainThread();
//@}

//@{
// Keep, and drop, the calling thread's own record (thread-local storage).
TESK_API void RegisterThread(const ConstString& inThreadName, const ConstString& inCurrentModule);
TESK_API void UnregisterThread();
//@}

// The calling thread's record, or null when it has none.
TESK_API const ThreadInfo* GetCurrentThreadInfo();

} // namespace Platform

} // namespace ThreadManager

} // namespace Tesk
