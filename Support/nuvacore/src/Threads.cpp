// Gates, labelled recursive mutexes and the calling thread's identifier.
#include "nuvacore/threads/Gate.h"
#include "nuvacore/threads/RecursiveMutex.h"
#include "nuvacore/threads/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace nuvacore { namespace threads {

// The kernel is asked once per thread; the thread_local copy answers later calls without another
// system call.
ThreadID GetCurrentThreadID() {
    thread_local ThreadID sID = static_cast<ThreadID>(::syscall(SYS_gettid));
    return sID;
}

void RecursiveMutex::Lock(const char* inLabel) {
    mMutex.lock();
    // The count changes with mMutex held. Lock("a") followed by Lock("b") keeps "a" until the
    // second Unlock. Only the pointer is stored, so the label must outlive the hold.
    if (mDepth++ == 0) mLabel = inLabel;
}

bool RecursiveMutex::TryLock(const char* inLabel) {
    if (!mMutex.try_lock()) return false;
    if (mDepth++ == 0) mLabel = inLabel;
    return true;
}

void RecursiveMutex::Unlock() {
    // Cleared before the mutex is released, because afterwards another thread may already have set
    // its own label.
    if (--mDepth == 0) mLabel = nullptr;
    mMutex.unlock();
}

const char* RecursiveMutex::HolderLabel() const {
    return mLabel;
}

Gate::Gate(bool inOpen) : mOpen(inOpen) {}

void Gate::Open() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
    }
    mOpened.notify_all();
}

void Gate::Close() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = false;
}

bool Gate::IsOpen() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
}

// A negative timeout waits without limit and zero only checks; false means the gate was still
// closed at the end.
bool Gate::PassThrough(long inTimeoutMilliseconds) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (inTimeoutMilliseconds < 0) {
        mOpened.wait(lock, [this] { return mOpen; });
        return true;
    }
    return mOpened.wait_for(lock, std::chrono::milliseconds(inTimeoutMilliseconds), [this] { return mOpen; });
}

}} // namespace nuvacore::threads
