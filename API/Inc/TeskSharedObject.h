// SharedObjectBase::TagBase: a lock tag that forwards to a recursive mutex
// of the base library. It adds no locking of its own; the thread that holds
// the mutex may lock it again.
#pragma once

#include "nuvacore/threads/RecursiveMutex.h"

namespace Tesk {

class SharedObjectBase {
public:
    // A handle on a recursive mutex that an object shares with others.
    class TagBase {
    public:
        // Remembers inMutex, which must outlive the tag.
        explicit TagBase(nuvacore::threads::RecursiveMutex& inMutex) : mMutex(inMutex) {}

        // Locks the mutex; inWhere labels the calling place (may be null).
        void Lock(const char* inWhere) const { mMutex.Lock(inWhere); }
        // Unlocks the mutex once.
        void Unlock() const { mMutex.Unlock(); }
        // The mutex given at construction.
        nuvacore::threads::RecursiveMutex& GetCriticalSection() const { return mMutex; }

    private:
        nuvacore::threads::RecursiveMutex& mMutex;
    };
};

} // namespace Tesk
