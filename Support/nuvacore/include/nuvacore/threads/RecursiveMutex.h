// A recursive mutex whose lock sites carry a label for diagnosis.
#pragma once

#include <mutex>

#include "nuvacore/Config.h"

namespace nuvacore { namespace threads {

class NUVACORE_API RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    // Blocks until the calling thread owns the mutex; the owner may lock again.
    // inLabel names the lock site (may be null); it is kept while held.
    void Lock(const char* inLabel = nullptr);
    // Returns false at once when another thread holds the mutex.
    bool TryLock(const char* inLabel = nullptr);
    void Unlock();
    // The label of the outermost lock currently held, or null.
    const char* HolderLabel() const;

    // BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { Lock(nullptr); }
    bool try_lock() { return TryLock(nullptr); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex mMutex;
    const char* mLabel = nullptr;
    int mDepth = 0;
};

// Holds a RecursiveMutex for a scope.
class ScopedLock {
public:
    explicit ScopedLock(RecursiveMutex& inMutex, const char* inLabel = nullptr) : mMutex(inMutex) { mMutex.Lock(inLabel); }
    ~ScopedLock() { mMutex.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    RecursiveMutex& mMutex;
};

}} // namespace nuvacore::threads
