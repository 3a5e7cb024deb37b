// A count of work under way that an owner can wait for, also from inside
// that work: the one pending-work counter of asynchronous services.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "nuvacore/Config.h"

namespace nuvacore { namespace threads {

// Counts pieces of work from Enter to Leave. WaitUntilIdle returns once none
// is pending but those the calling thread is doing (marked by ScDoing), so
// work that waits for its own counter never waits for itself. Close refuses
// new work. Every member may be called from any thread.
class NUVACORE_API PendingWork {
public:
    PendingWork() = default;
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;

    // Counts one piece in; false, with nothing counted, once Close was called.
    bool Enter() {
        mCount.fetch_add(1);
        if (!mClosed.load()) return true;
        Leave();
        return false;
    }

    // Counts one piece out, waking the waiters when there are any.
    void Leave() {
        mCount.fetch_sub(1);
        // The count drops before the waiters are looked at, and a waiter is
        // announced before it looks at the count: one of them sees the other.
        if (mWaiters.load() > 0) {
            std::lock_guard<std::mutex> lock(mMutex);
            mChanged.notify_all();
        }
    }

    // Marks the calling thread as doing one piece of this counter's work for
    // the life of the scope.
    class NUVACORE_API ScDoing {
    public:
        explicit ScDoing(const PendingWork& inWork);
        ~ScDoing();
        ScDoing(const ScDoing&) = delete;
        ScDoing& operator=(const ScDoing&) = delete;

    private:
        friend class PendingWork;
        const PendingWork* mWork;
        ScDoing* mOuter;
    };

    // Waits until nothing is pending but what the calling thread is doing.
    void WaitUntilIdle();

    // Waits as WaitUntilIdle does, for a thread that may have to do some of
    // the work waited for: calls inHelp while work is pending and blocks only
    // once inHelp answers false.
    void WaitUntilIdleHelping(bool (*inHelp)());

    // Refuses every later Enter (what was counted in still counts).
    void Close() { mClosed.store(true); }

    long Count() const { return mCount.load(); }

private:
    // How many pieces of this counter's work the calling thread is doing.
    long CallersShare() const;

    std::atomic<long> mCount{0};
    std::atomic<long> mWaiters{0};
    std::atomic<bool> mClosed{false};
    std::mutex mMutex; // for the waits
    std::condition_variable mChanged;
};

}} // namespace nuvacore::threads
