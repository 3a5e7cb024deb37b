#include "nuvacore/threads/Gate.h"
#include "nuvacore/threads/PendingWork.h"
#include "nuvacore/threads/RecursiveMutex.h"
#include "nuvacore/threads/Thread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

using namespace nuvacore::threads;
using namespace std::chrono_literals;

namespace {

bool TryLockFromOtherThread(RecursiveMutex& inMutex) {
    // The owner could lock again, so the attempt has to come from a separate thread, which
    // launch::async guarantees. A successful attempt is undone on that same thread, leaving the
    // mutex as it was.
    return std::async(std::launch::async, [&] {
               if (!inMutex.TryLock("other")) return false;
               inMutex.Unlock();
               return true;
           })
        .get();
}

} // namespace

TEST(RecursiveMutex, OwnerLocksAgainAndOthersWaitUntilTheLastUnlock) {
    RecursiveMutex mutex;
    mutex.Lock("outer");
    mutex.Lock("inner");
    // Third level of ownership: two unlocks still leave one, and only the third lets another
    // thread in.
    EXPECT_TRUE(mutex.TryLock(nullptr));
    EXPECT_FALSE(TryLockFromOtherThread(mutex));
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_FALSE(TryLockFromOtherThread(mutex));
    mutex.Unlock();
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(RecursiveMutex, LabelIsTheOutermostLockSiteWhileHeld) {
    RecursiveMutex mutex;
    EXPECT_EQ(mutex.HolderLabel(), nullptr);
    mutex.Lock("outer");
    {
        ScopedLock nested(mutex, "inner");
        EXPECT_STREQ(mutex.HolderLabel(), "outer");
    }
    EXPECT_STREQ(mutex.HolderLabel(), "outer");
    mutex.Unlock();
    EXPECT_EQ(mutex.HolderLabel(), nullptr);
    mutex.Lock(nullptr);
    // A mutex locked without a label also gives null, so a null label does not mean that it is
    // free.
    EXPECT_EQ(mutex.HolderLabel(), nullptr);
    mutex.Unlock();
}

TEST(RecursiveMutex, ExcludesOtherThreads) {
    RecursiveMutex mutex;
    long counter = 0;  // guarded by mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Locks twice for each increment, once through the standard guard and once through
                // ScopedLock, so every round also goes through a nested unlock that must not
                // release the mutex.
                std::lock_guard<RecursiveMutex> outer(mutex);
                ScopedLock inner(mutex, "increment");
                ++counter;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(Gate, OpenPassesAndClosedTimesOut) {
    Gate gate;  // closed
    EXPECT_FALSE(gate.IsOpen());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.PassThrough(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // A limit of 0 only polls, and -1 waits without limit.
    EXPECT_FALSE(gate.PassThrough(0));

    gate.Open();
    EXPECT_TRUE(gate.IsOpen());
    EXPECT_TRUE(gate.PassThrough(0));
    EXPECT_TRUE(gate.PassThrough(-1));
    gate.Close();
    EXPECT_FALSE(gate.PassThrough(10));
    EXPECT_TRUE(Gate(true).PassThrough(0));
}

TEST(Gate, OpeningReleasesEveryWaiter) {
    Gate gate(false);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (gate.PassThrough(-1)) ++passed;
        });
    }
    // Time for the waiters to block. One that arrives after Open still passes, because the gate
    // stays open until closed.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(passed.load(), 0);
    gate.Open();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(passed.load(), 4);
}

TEST(Gate, TimedWaiterWakesWhenOpenedBeforeTheLimit) {
    Gate gate(false);
    auto waiter = std::async(std::launch::async, [&] { return gate.PassThrough(10000); });
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    gate.Open();
    EXPECT_TRUE(waiter.get());
    // The bound of 5 s lies well below the waiter's own 10 s limit, so it shows a wake-up by Open,
    // not by timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(GetCurrentThreadID, NonzeroStableAndDistinctPerThread) {
    const ThreadID mine = GetCurrentThreadID();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadID(), mine);
    EXPECT_EQ(mine, static_cast<ThreadID>(::syscall(SYS_gettid)));

    std::vector<ThreadID> ids(8);
    std::vector<std::thread> threads;
    Gate allStarted(false);
    std::atomic<int> started{0};
    for (std::size_t t = 0; t < ids.size(); ++t) {
        threads.emplace_back([&, t] {
            ids[t] = GetCurrentThreadID();
            // The atomic increment hands out each value once, so exactly one thread sees 8 and
            // opens the gate.
            if (++started == static_cast<int>(ids.size())) allStarted.Open();
            allStarted.PassThrough(-1);  // all alive at once, so no identifier is reused
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<ThreadID> distinct(ids.begin(), ids.end());
    distinct.insert(mine);
    EXPECT_EQ(distinct.size(), ids.size() + 1);
    EXPECT_EQ(distinct.count(0u), 0u);
}

namespace {
nuvacore::threads::PendingWork* sHelped = nullptr;
std::atomic<int> sHelps{0};
// Does the pending work itself on the third call.
bool HelpThrice() {
    if (++sHelps == 3) sHelped->Leave();
    return true;
}
bool NoHelp() {
    ++sHelps;
    return false;
}
} // namespace

// A helping wait lets the waiting thread do the work it waits for, and blocks
// as the plain wait does once the helper has nothing to do.
TEST(PendingWork, AHelpingWaitCallsItsHelperUntilIdle) {
    nuvacore::threads::PendingWork work;
    sHelped = &work;
    sHelps = 0;
    work.WaitUntilIdleHelping(&HelpThrice);
    EXPECT_EQ(sHelps, 0) << "nothing pending: no help asked";
    ASSERT_TRUE(work.Enter());
    ASSERT_TRUE(work.Enter());
    {
        const nuvacore::threads::PendingWork::ScDoing doing(work); // one piece is the caller's own
        work.WaitUntilIdleHelping(&HelpThrice);
        EXPECT_EQ(sHelps, 3);
        EXPECT_EQ(work.Count(), 1);
    }
    sHelps = 0;
    std::thread other([&] {
        // Only once the wait has asked for help, so that it surely blocks
        // (a fixed delay may pass before a slow machine reaches the wait).
        while (sHelps.load() == 0) std::this_thread::yield();
        work.Leave();
    });
    work.WaitUntilIdleHelping(&NoHelp);
    EXPECT_EQ(sHelps, 1);
    EXPECT_EQ(work.Count(), 0);
    other.join();
}

// The wait returns once the work of other threads is over, never waits for the
// work the waiting thread is doing itself, and a closed counter takes nothing new.
TEST(PendingWork, WaitsForOthersButNotForItsOwnWork) {
    nuvacore::threads::PendingWork work;
    work.WaitUntilIdle(); // nothing pending
    ASSERT_TRUE(work.Enter());
    ASSERT_TRUE(work.Enter());
    std::atomic<bool> released{false};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Set before Leave, so that the wait cannot return while the flag is still false.
        released.store(true);
        work.Leave();
    });
    {
        // This thread does one of the two pieces: only the other one is waited for.
        const nuvacore::threads::PendingWork::ScDoing doing(work);
        work.WaitUntilIdle();
        EXPECT_TRUE(released.load());
        EXPECT_EQ(work.Count(), 1);
    }
    other.join();
    work.Leave();
    EXPECT_EQ(work.Count(), 0);

    work.Close();
    EXPECT_FALSE(work.Enter());
    // A refused Enter adds nothing, so it must not be matched by a Leave.
    EXPECT_EQ(work.Count(), 0);
    work.WaitUntilIdle();
}
