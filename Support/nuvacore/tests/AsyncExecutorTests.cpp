/*
 * Exercises Task and the threaded executor through their public calls: posting singly, in batches
 * and delayed, pausing, stopping, joining and dropping the last reference. Many tests first occupy
 * the worker threads with a request that waits on a Gate, which makes it certain that later
 * requests are still pending when the test acts. Requests report through atomics or mutex-guarded
 * containers, and WaitUntil polls for the result. Probe and similar callables count their runs and
 * destructions, so a lost, repeated or leaked request shows up as a wrong number. Requests often
 * refer to locals of the test, which must therefore wait for them before those locals go out of
 * scope.
 */
#include "nuvacore/threads/AsyncExecutor.h"

#include "nuvacore/debug/Trace.h"
#include "nuvacore/system/Machine.h"
#include "nuvacore/threads/Gate.h"
#include "nuvacore/threads/Thread.h"

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace nuvacore::threads;
using namespace std::chrono_literals;

namespace {

// The defaults describe an ordinary executor; priority 3 is the one that leaves the nice value at
// the process's level.
AsyncExecutorPtr MakeExecutor(int inThreads, const std::string& inName = "Test executor", int inPriority = 3,
                              ThreadCallback inStarted = ThreadCallback(), ThreadCallback inEnding = ThreadCallback(),
                              const ThreadAttributes& inAttributes = ThreadAttributes()) {
    return CreateAsyncThreadedExecutor(inName, inThreads, inPriority, std::move(inStarted), std::move(inEnding),
                                       inAttributes);
}

// Polls every millisecond on the steady clock, which changes to the system time do not move. The
// condition is tested before the deadline, so one that comes true during the last sleep still
// counts. The long default only costs time when a test fails.
template <typename Predicate>
bool WaitUntil(Predicate inPredicate, std::chrono::milliseconds inTimeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + inTimeout;
    while (!inPredicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts its destruction unless it was moved from, and its runs.
struct Probe {
    std::shared_ptr<std::atomic<int>> mRuns;
    std::shared_ptr<std::atomic<int>> mDestroyed;

    Probe(std::shared_ptr<std::atomic<int>> inRuns, std::shared_ptr<std::atomic<int>> inDestroyed)
        : mRuns(std::move(inRuns)), mDestroyed(std::move(inDestroyed)) {}
    // Moving empties both shared pointers, so the destructor of a moved-from probe counts nothing
    // and a probe counts once however often it is moved.
    Probe(Probe&& ioOther) noexcept = default;
    ~Probe() {
        if (mDestroyed) ++*mDestroyed;
    }
    void operator()() { ++*mRuns; }
};

// The counters are shared with the probes and so outlive whichever goes first, this object or a
// probe still held by an executor.
struct ProbeCounts {
    std::shared_ptr<std::atomic<int>> mRuns = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> mDestroyed = std::make_shared<std::atomic<int>>(0);
    Probe Make() const { return Probe(mRuns, mDestroyed); }
};

std::string CurrentThreadName() {
    char name[64] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

// On Linux nice values belong to threads and PRIO_PROCESS accepts a thread identifier, so this
// reads the calling thread's own value.
int CurrentNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadID()));
}

} // namespace

TEST(Task, KeepsSmallCallablesInPlaceAndLargeOnesOnTheHeapAndRunsEachOnce) {
    ProbeCounts counts;
    {
        Task small(counts.Make());
        Task moved(std::move(small));
        EXPECT_FALSE(small);
        ASSERT_TRUE(moved);
        moved();
        // The 200 bytes make the callable too large for storage inside the Task; moving it must
        // carry the probe along all the same.
        char padding[200] = {1};
        Task large([probe = counts.Make(), padding]() mutable { probe(); (void)padding; });
        Task assigned;
        assigned = std::move(large);
        assigned();
        auto owned = std::make_unique<int>(7);
        // A callable that holds a unique_ptr cannot be copied, so this compiles only if Task needs
        // nothing but a move.
        Task moveOnly([owned = std::move(owned), runs = counts.mRuns] { *runs += *owned; });
        moveOnly();
    }
    // One run each from the small and the large probe, plus the 7 added by moveOnly.
    EXPECT_EQ(*counts.mRuns, 9);
    // Two live probes were made; their moved-from shells do not count.
    EXPECT_EQ(*counts.mDestroyed, 2);
}

TEST(Task, EmptyCallablesGiveEmptyTasksThatAreRefused) {
    auto executor = MakeExecutor(1);
    void (*nullFunction)() = nullptr;
    // A null function pointer or an empty function object must be recognized when the Task is
    // built, because calling it later would fail on a worker thread.
    EXPECT_FALSE(Task(nullFunction));
    EXPECT_FALSE(Task(std::function<void()>()));
    EXPECT_FALSE(Task(boost::function<void()>()));
    EXPECT_TRUE(Task([] {}));
    EXPECT_FALSE(executor->Post(Task()));
    EXPECT_FALSE(executor->Post(boost::function<void()>()));
    // PostDelayed answers with a ticket, and 0 means refused.
    EXPECT_EQ(executor->PostDelayed(std::function<void()>(), 5), 0u);
}

// Posted while the thread is held, many segments' worth of requests wait;
// they still run in posting order, batches included.
TEST(AsyncExecutor, OneThreadRunsRequestsInPostingOrder) {
    auto executor = MakeExecutor(1);
    Gate release;
    // Occupies the only thread, so that everything posted below piles up before any of it runs.
    ASSERT_TRUE(executor->Post([&] { release.PassThrough(); }));
    std::vector<int> order;
    constexpr int kCount = 20000;
    constexpr int kBatch = 7;
    for (int index = 0; index < kCount; index += kBatch) {
        // Blocks of seven alternate between single posts and a batch: 0 to 6 go singly, 7 to 13 as
        // a batch, 14 to 20 singly again.
        if (index % 2 == 0) {
            for (int one = index; one < index + kBatch && one < kCount; ++one)
                ASSERT_TRUE(executor->Post([&order, one] { order.push_back(one); }));
            continue;
        }
        std::vector<Task> batch;
        for (int one = index; one < index + kBatch && one < kCount; ++one)
            batch.emplace_back([&order, one] { order.push_back(one); });
        batch.emplace_back(); // an empty one is skipped
        // The result counts accepted tasks: eight passed with one empty give 7. The final batch
        // holds only 19999 and the empty one, and gives 1.
        ASSERT_EQ(executor->PostBatch(batch.data(), batch.size()), batch.size() - 1);
    }
    release.Open();
    std::atomic<bool> done{false};
    // Posted last on a single thread, so its run shows that the requests before it have run.
    executor->Post([&] { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    executor->Stop();
    EXPECT_TRUE(executor->Join());
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kCount));
    // The vector needs no lock: one worker filled it, and Join came before this read.
    for (int index = 0; index < kCount; ++index) ASSERT_EQ(order[index], index);
}

// What a flush relies on: once each of the N threads holds a request posted
// after X, X has finished.
TEST(AsyncExecutor, RequestsPostedBeforeOnePerThreadHaveFinishedWhenAllThreadsHoldOne) {
    constexpr int kThreads = 4;
    auto executor = MakeExecutor(kThreads);
    std::atomic<long> finished{0};
    long posted = 0;
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        // Varies the load from 1 to 250 requests: round 0 posts 1, round 1 posts 38 and round 7
        // posts 10.
        const int requests = 1 + (round * 37) % 250;
        for (int index = 0; index < requests; ++index, ++posted) {
            executor->Post([&finished, index] {
                // volatile keeps the compiler from removing the loop; the uneven run times let
                // requests finish out of order.
                volatile int spin = 0;
                for (int step = 0; step < (index % 7) * 50; ++step) spin = spin + step;
                // Relaxed order is enough, because each worker later locks the gathering's mutex,
                // which makes its earlier additions visible to the last one to arrive.
                finished.fetch_add(1, std::memory_order_relaxed);
            });
        }
        // Shared with the requests, which may still be leaving when this round ends.
        struct Gathering {
            std::mutex mMutex;
            std::condition_variable mAllArrived;
            int mArrived = 0;
            long mSeenByLast = -1;
        };
        auto gathering = std::make_shared<Gathering>();
        for (int thread = 0; thread < kThreads; ++thread) {
            executor->Post([gathering, &finished] {
                std::unique_lock<std::mutex> lock(gathering->mMutex);
                // An arrived request blocks its thread, so four arrivals must come from four
                // different threads, each done with what it took before.
                if (++gathering->mArrived == kThreads) {
                    gathering->mSeenByLast = finished.load();
                    gathering->mAllArrived.notify_all();
                } else {
                    gathering->mAllArrived.wait(lock, [&] { return gathering->mArrived == kThreads; });
                }
            });
        }
        std::unique_lock<std::mutex> lock(gathering->mMutex);
        ASSERT_TRUE(gathering->mAllArrived.wait_for(lock, 20s, [&] { return gathering->mArrived == kThreads; }))
            << "round " << round << " arrived " << gathering->mArrived;
        const long seenByLast = gathering->mSeenByLast;
        // posted grows over all rounds and leaves out the gathering requests, which do not add to
        // finished either.
        ASSERT_EQ(seenByLast, posted) << "round " << round;
    }
}

// A batch of one request per thread wakes every sleeping thread: each holds
// one at once. A stopped executor refuses a batch and leaves it whole.
TEST(AsyncExecutor, ABatchWakesAThreadForEachRequestAndAStoppedExecutorRefusesIt) {
    constexpr int kThreads = 6;
    auto executor = MakeExecutor(kThreads);
    for (int round = 0; round < 50; ++round) {
        std::this_thread::sleep_for(round % 10 == 0 ? 5ms : 0ms); // let the threads fall asleep now and then
        std::atomic<int> arrived{0};
        std::atomic<int> left{0};
        Gate allHere;
        std::vector<Task> batch;
        for (int index = 0; index < kThreads; ++index) {
            // Each request waits for the other five. If the batch woke fewer than six threads, the
            // gate would stay closed and the wait below would time out.
            batch.emplace_back([&] {
                if (++arrived == kThreads) allHere.Open();
                allHere.PassThrough();
                ++left;
            });
        }
        ASSERT_EQ(executor->PostBatch(batch.data(), batch.size()), static_cast<std::size_t>(kThreads));
        ASSERT_TRUE(allHere.PassThrough(20000)) << "round " << round;
        // The requests use this round's gate and counters by reference, so the round may end only
        // after each has made its last access.
        ASSERT_TRUE(WaitUntil([&] { return left.load() == kThreads; }));
    }
    executor->Stop();
    ProbeCounts counts;
    std::vector<Task> refused;
    refused.emplace_back(counts.Make());
    refused.emplace_back(counts.Make());
    EXPECT_EQ(executor->PostBatch(refused.data(), refused.size()), 0u);
    // Refusal must not move the tasks out: the caller still owns both, and clear destroys them
    // without a run.
    EXPECT_TRUE(refused[0] && refused[1]);
    refused.clear();
    EXPECT_EQ(*counts.mDestroyed, 2);
    EXPECT_EQ(*counts.mRuns, 0);
}

TEST(AsyncExecutor, EveryRequestRunsExactlyOnceUnderManyPosters) {
    constexpr int kPosters = 8;
    constexpr int total = 1000000;
    constexpr int perPoster = total / kPosters;
    auto executor = MakeExecutor(4);
    // One counter per request shows both a lost one (0) and a repeated one (2), which a single
    // total could let cancel out.
    std::vector<std::atomic<unsigned char>> runs(static_cast<std::size_t>(total));
    std::atomic<int> ran{0};
    auto post = [&](int inPoster) {
        // Posters get separate ranges of 125000 indexes, so each index is posted once: poster 1
        // covers 125000 to 249999.
        for (int index = inPoster * perPoster; index < (inPoster + 1) * perPoster; ++index) {
            ASSERT_TRUE(executor->Post([&runs, &ran, index] {
                runs[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
                ran.fetch_add(1, std::memory_order_relaxed);
            }));
        }
    };
    std::vector<std::thread> posters;
    // Two of the posters post from the executor's own threads.
    for (int poster = 0; poster < kPosters - 2; ++poster) posters.emplace_back(post, poster);
    // These two occupy two of the four workers while they post, which mixes posts from inside and
    // outside the executor.
    for (int poster = kPosters - 2; poster < kPosters; ++poster) executor->Post([&post, poster] { post(poster); });
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == perPoster * kPosters; }, 120s)) << ran.load();
    executor->Stop();
    // Joining the workers makes their relaxed additions visible to the loop below.
    executor->Join();
    for (int index = 0; index < perPoster * kPosters; ++index)
        ASSERT_EQ(runs[static_cast<std::size_t>(index)].load(), 1) << index;
}

TEST(AsyncExecutor, PauseHoldsBackRequestsUntilResumeAndBlockWhilePausedWaitsForIt) {
    auto executor = MakeExecutor(2);
    executor->BlockWhilePaused(); // not paused: returns at once

    Gate release;
    std::atomic<bool> runningFinished{false};
    std::atomic<bool> runningStarted{false};
    executor->Post([&] {
        runningStarted = true;
        release.PassThrough();
        runningFinished = true;
    });
    // The request must have begun before Pause, or the pause would hold it back and it would never
    // finish.
    ASSERT_TRUE(WaitUntil([&] { return runningStarted.load(); }));
    executor->Pause();
    EXPECT_TRUE(executor->IsPaused());
    release.Open();
    EXPECT_TRUE(WaitUntil([&] { return runningFinished.load(); })) << "a running request finishes while paused";

    std::atomic<int> ran{0};
    for (int index = 0; index < 100; ++index) ASSERT_TRUE(executor->Post([&] { ++ran; }));
    std::atomic<bool> blockerReturned{false};
    std::thread blocker([&] {
        executor->BlockWhilePaused();
        blockerReturned = true;
    });
    // Gives a faulty executor time to run a request or release the blocker; with a correct one
    // nothing changes meanwhile.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(blockerReturned.load());

    executor->Resume();
    EXPECT_FALSE(executor->IsPaused());
    // Also keeps ran alive until the last of the 100 requests that refer to it has counted.
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 100; }));
    blocker.join();
    EXPECT_TRUE(blockerReturned.load());
}

TEST(AsyncExecutor, StopDropsRequestsNotYetTakenAndRefusesLaterOnes) {
    auto executor = MakeExecutor(1);
    Gate release;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    executor->Post([&] {
        started = true;
        release.PassThrough();
        finished = true;
    });
    // With the only thread held in its request, the 105 posted next are certain to be pending when
    // Stop is called.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));

    ProbeCounts counts;
    for (int index = 0; index < 100; ++index) ASSERT_TRUE(executor->Post(counts.Make()));
    // Delays of 10 to 14 ms may pass before Stop, but no thread is free to run what comes due.
    for (int index = 0; index < 5; ++index) ASSERT_NE(executor->PostDelayed(counts.Make(), 10 + index), 0u);

    executor->Pause();
    // The thread may reach BlockWhilePaused before or after Stop; it has to return in both cases,
    // or the join below would hang.
    std::thread blocker([&] { executor->BlockWhilePaused(); });
    executor->Stop();
    blocker.join(); // Stop releases threads blocked while paused
    EXPECT_TRUE(executor->IsStopped());
    EXPECT_EQ(*counts.mDestroyed, 105) << "dropped requests are destroyed when Stop returns";
    EXPECT_FALSE(executor->Post(counts.Make()));
    EXPECT_EQ(executor->PostDelayed(counts.Make(), 1), 0u);
    // The two refused probes add to the 105: a refused request is destroyed with its temporary,
    // not kept.
    EXPECT_EQ(*counts.mDestroyed, 107);

    release.Open();
    // Opened only now, which also shows that Stop returned without waiting for the running
    // request.
    EXPECT_TRUE(executor->Join());
    EXPECT_TRUE(finished.load()) << "the running request finished";
    EXPECT_EQ(*counts.mRuns, 0);
    executor->Stop(); // again: nothing more
}

// Each request is destroyed exactly once and runs at most once, whether it
// runs, is dropped by Stop or is refused.
TEST(AsyncExecutor, StopRacingPostersAndThreadsAccountsForEveryRequest) {
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 50000;
    // Plain pointers and an index keep this cheap for 200000 requests a round. mLive passes on
    // with a move, so only the last holder counts the destruction.
    struct Counted {
        std::vector<std::atomic<unsigned char>>* mRuns;
        std::vector<std::atomic<unsigned char>>* mDestroyed;
        int mIndex;
        bool mLive = true;
        Counted(std::vector<std::atomic<unsigned char>>* inRuns, std::vector<std::atomic<unsigned char>>* inDestroyed,
                int inIndex)
            : mRuns(inRuns), mDestroyed(inDestroyed), mIndex(inIndex) {}
        Counted(Counted&& ioOther) noexcept
            : mRuns(ioOther.mRuns), mDestroyed(ioOther.mDestroyed), mIndex(ioOther.mIndex) {
            ioOther.mLive = false;
        }
        ~Counted() {
            if (mLive) ++(*mDestroyed)[static_cast<std::size_t>(mIndex)];
        }
        void operator()() { ++(*mRuns)[static_cast<std::size_t>(mIndex)]; }
    };
    for (int round = 0; round < 5; ++round) {
        std::vector<std::atomic<unsigned char>> runs(kPosters * kPerPoster);
        std::vector<std::atomic<unsigned char>> destroyed(kPosters * kPerPoster);
        auto executor = MakeExecutor(4);
        std::atomic<int> started{0};
        std::vector<std::thread> posters;
        for (int poster = 0; poster < kPosters; ++poster) {
            posters.emplace_back([&, poster] {
                ++started;
                for (int index = poster * kPerPoster; index < (poster + 1) * kPerPoster; ++index) {
                    // About one request in a hundred is delayed by 1 ms, so Stop also meets
                    // requests that wait for their time.
                    if (index % 97 == 0)
                        executor->Post(Counted(&runs, &destroyed, index), 1);
                    else
                        executor->Post(Counted(&runs, &destroyed, index));
                }
            });
        }
        ASSERT_TRUE(WaitUntil([&] { return started.load() == kPosters; }));
        // Stop comes 0, 3, 6, 9 or 12 ms after the posters have started and so meets them at
        // different stages.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        executor->Stop();
        for (std::thread& poster : posters) poster.join();
        executor->Join();
        for (std::size_t index = 0; index < runs.size(); ++index) {
            // How many ran depends on timing, so 0 and 1 are both right here; the destruction
            // count must be exactly 1 either way.
            ASSERT_LE(runs[index].load(), 1) << index;
            ASSERT_EQ(destroyed[index].load(), 1) << index;
        }
    }
}

TEST(AsyncExecutor, ADroppedRequestMayPostAndStopAgainFromItsDestructor) {
    auto executor = MakeExecutor(1);
    // A plain pointer, because pending requests that owned the executor would keep it alive.
    AsyncExecutor* raw = executor.get();
    Gate release;
    std::atomic<bool> started{false};
    executor->Post([&] {
        started = true;
        release.PassThrough();
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    std::atomic<int> refusedInDestructor{0};
    struct Reentrant {
        AsyncExecutor* mExecutor;
        std::atomic<int>* mRefused;
        bool mLive = true;
        Reentrant(AsyncExecutor* inExecutor, std::atomic<int>* inRefused) : mExecutor(inExecutor), mRefused(inRefused) {}
        Reentrant(Reentrant&& ioOther) noexcept : mExecutor(ioOther.mExecutor), mRefused(ioOther.mRefused) {
            ioOther.mLive = false;
        }
        // Runs inside the outer Stop for pending requests. Stop must not hold a non-recursive lock
        // while it destroys them, or these two calls would deadlock.
        ~Reentrant() {
            if (!mLive) return;
            mExecutor->Stop();
            if (!mExecutor->Post([] {})) ++*mRefused;
        }
        void operator()() {}
    };
    for (int index = 0; index < 600; ++index) executor->Post(Reentrant(raw, &refusedInDestructor));
    executor->Stop();
    // Each of the 600 destructors posts once to an executor already stopped, and each post is
    // refused.
    EXPECT_EQ(refusedInDestructor.load(), 600);
    release.Open();
    EXPECT_TRUE(executor->Join());
}

TEST(AsyncExecutor, LastReferenceDroppedOnAWorkerThreadEndsTheThreadsWithoutWaitingForThemselves) {
    constexpr int kThreads = 3;
    std::atomic<int> ended{0};
    auto executor = MakeExecutor(kThreads, "Dropped", 3, ThreadCallback(), [&] { ++ended; });
    boost::weak_ptr<AsyncExecutor> weak = executor;

    // Every thread holds a request, so the pending ones wait until the drop.
    Gate release;
    Gate dropDone;
    std::atomic<int> holding{0};
    // Starts at 1 to hold two of the three threads; the request posted below takes the third.
    for (int thread = 1; thread < kThreads; ++thread) {
        executor->Post([&] {
            ++holding;
            dropDone.PassThrough();
        });
    }
    // The extra shared pointer lets the request drop the executor reference from inside, at a
    // moment the gate decides.
    auto holder = std::make_shared<AsyncExecutorPtr>(executor);
    std::atomic<bool> wasMine{false};
    executor->Post([holder, &release, &dropDone, &wasMine, &holding] {
        ++holding;
        release.PassThrough();
        wasMine = (*holder)->CurrentThreadIsExecutorThread();
        // Calls on the executor must come before this line. The destructor runs on one of its own
        // threads, where joining that thread would never end.
        holder->reset(); // the last reference: the executor is destroyed here
        dropDone.Open();
    });
    ASSERT_TRUE(WaitUntil([&] { return holding.load() == kThreads; }));
    ProbeCounts pending;
    for (int index = 0; index < 50; ++index) executor->Post(pending.Make());
    holder.reset();
    // What remains is the reference inside holder, now owned by the waiting request alone, so the
    // weak pointer is not expired yet.
    executor.reset();
    EXPECT_FALSE(weak.expired());

    release.Open();
    ASSERT_TRUE(dropDone.PassThrough(20000));
    EXPECT_TRUE(wasMine.load());
    EXPECT_TRUE(weak.expired());
    // No join is possible any more, so the ending callbacks are counted instead. The wait also
    // keeps ended alive until the three callbacks have used it.
    EXPECT_TRUE(WaitUntil([&] { return ended.load() == kThreads; })) << "every thread ends by itself";
    EXPECT_EQ(*pending.mRuns, 0);
    EXPECT_EQ(*pending.mDestroyed, 50);
}

TEST(AsyncExecutor, LastReferenceDroppedElsewhereStopsAndJoins) {
    std::atomic<int> ended{0};
    Gate release;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    {
        auto executor = MakeExecutor(2, "Joined", 3, ThreadCallback(), [&] { ++ended; });
        executor->Post([&] {
            started = true;
            // The gate is never opened; the request just lasts 100 ms, long enough for the block
            // to end and the destructor to begin while it runs.
            release.PassThrough(100);
            finished = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    }
    EXPECT_TRUE(finished.load()) << "the destructor waited for the running request";
    // Read without waiting, because both ending callbacks must be over once the destructor has
    // returned.
    EXPECT_EQ(ended.load(), 2);
}

TEST(AsyncExecutor, ThreadsCarryTheExecutorNameCutToFifteenBytes) {
    struct Case {
        std::string mName;
        std::string mThreadName;
    };
    // Linux thread names hold 15 bytes and a terminator. The last name has eight characters of two
    // bytes, 16 in all; a cut at 15 would split the eighth, so seven characters in 14 bytes
    // remain.
    const Case cases[] = {
        {"Short", "Short"},
        {"Exactly15Bytes!", "Exactly15Bytes!"},
        {"Tesk::Foundation: Multi-threaded Tesk::SharedThreadedWorkQueue", "Tesk::Foundatio"},
        {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84", "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
    };
    for (const Case& entry : cases) {
        std::mutex mutex;
        std::vector<std::string> names;
        // The starting callback runs on the new thread and must already find the name set.
        auto executor = MakeExecutor(2, entry.mName, 3, [&] {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(CurrentThreadName());
        });
        std::string inRequest;
        std::atomic<bool> done{false};
        executor->Post([&] {
            // Written before done is set, so the test thread may read the string once it has seen
            // done.
            inRequest = CurrentThreadName();
            done = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
        executor->Stop();
        executor->Join();
        // Only the thread's name is cut; the executor keeps the full one.
        EXPECT_EQ(executor->Name(), entry.mName);
        EXPECT_EQ(inRequest, entry.mThreadName);
        ASSERT_EQ(names.size(), 2u);
        for (const std::string& name : names) EXPECT_EQ(name, entry.mThreadName);
    }
}

TEST(AsyncExecutor, KnowsItsThreadsAndTheirNumber) {
    std::mutex mutex;
    std::set<std::thread::id> startedOn;
    std::set<std::thread::id> endedOn;
    std::atomic<int> mineInCallback{0};
    AsyncExecutor* raw = nullptr;
    auto executor = MakeExecutor(
        3, "Mine", 3,
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            startedOn.insert(std::this_thread::get_id());
        },
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            endedOn.insert(std::this_thread::get_id());
            // The ending callback still has to be recognized as running on an executor thread. raw
            // is set before Stop, so it is no longer null when the threads end.
            if (raw && raw->CurrentThreadIsExecutorThread()) ++mineInCallback;
        });
    raw = executor.get();
    auto other = MakeExecutor(1, "Other");
    EXPECT_EQ(executor->GetNumberOfThreads(), 3);
    EXPECT_FALSE(executor->CurrentThreadIsExecutorThread());

    std::atomic<int> answers{0};
    std::atomic<bool> mine{false};
    // Starts as true, so the false expected below can only come from the other executor's request.
    std::atomic<bool> othersThreadIsMine{true};
    executor->Post([&] {
        mine = executor->CurrentThreadIsExecutorThread();
        ++answers;
    });
    other->Post([&] {
        othersThreadIsMine = executor->CurrentThreadIsExecutorThread();
        ++answers;
    });
    ASSERT_TRUE(WaitUntil([&] { return answers.load() == 2; }));
    EXPECT_TRUE(mine.load());
    EXPECT_FALSE(othersThreadIsMine.load());

    executor->Stop();
    EXPECT_TRUE(executor->Join());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(startedOn.size(), 3u);
    // The same three threads must run both callbacks.
    EXPECT_EQ(endedOn, startedOn);
    EXPECT_EQ(mineInCallback.load(), 3);

    // A thread count of -1 asks for one thread per processor.
    auto perProcessor = MakeExecutor(-1, "PerProcessor");
    EXPECT_EQ(perProcessor->GetNumberOfThreads(), static_cast<int>(nuvacore::CPUCount()));
}

TEST(AsyncExecutor, BadArgumentsThrowInvalidArgument) {
    struct Case {
        const char* mName;
        int mThreads;
        int mPriority;
    };
    // An empty name, thread counts of 0, -2 and 4097, and priorities just outside 0 to 5. Of the
    // negative counts tried in these tests only -1 is accepted.
    const Case cases[] = {{"", 1, 3}, {"x", 0, 3}, {"x", -2, 3}, {"x", 4097, 3}, {"x", 1, -1}, {"x", 1, 6}};
    for (const Case& entry : cases) {
        EXPECT_THROW(MakeExecutor(entry.mThreads, entry.mName, entry.mPriority), std::invalid_argument)
            << "\"" << entry.mName << "\" " << entry.mThreads << " " << entry.mPriority;
    }
}

TEST(AsyncExecutor, PrioritiesSetNiceValuesRelativeToTheProcess) {
    // getpriority may return -1 as a valid nice value, so only errno, cleared beforehand, tells an
    // error apart.
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    ASSERT_EQ(errno, 0);
    // Indexed by priority: 0 adds 15 to the process's nice value, 3 leaves it alone and 5 takes 10
    // away.
    const int offsets[6] = {15, 10, 5, 0, -5, -10};
    for (int priority = 0; priority <= 5; ++priority) {
        auto executor = MakeExecutor(1, "Priority", priority);
        // 100 lies outside the nice range of -20 to 19 and so means that the request has not
        // answered yet.
        std::atomic<int> nice{100};
        executor->Post([&] { nice = CurrentNice(); });
        ASSERT_TRUE(WaitUntil([&] { return nice.load() != 100; }));
        // The kernel limits nice values to this range: a process at 10 with priority 0 would reach
        // 25 and gets 19.
        const int expected = std::clamp(processNice + offsets[priority], -20, 19);
        if (expected >= processNice) {
            EXPECT_EQ(nice.load(), expected) << "priority " << priority;
        } else {
            // Raising needs CAP_SYS_NICE or RLIMIT_NICE; without, the thread stays at the process's level.
            EXPECT_TRUE(nice.load() == expected || nice.load() == processNice) << "priority " << priority << " nice " << nice.load();
        }
    }
}

TEST(AsyncExecutor, DelayedRequestsWaitTheirDelayAndCanBeWithdrawn) {
    auto executor = MakeExecutor(1);
    std::mutex mutex;
    std::vector<int> order;
    // Taken before the posts, so the time measured cannot come out shorter than the delay itself.
    const auto posted = std::chrono::steady_clock::now();
    std::atomic<long long> elapsedMilliseconds{-1};
    for (int index = 0; index < 5; ++index) {
        ASSERT_TRUE(executor->Post(
            [&, index] {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(index);
            },
            60));
    }
    ASSERT_TRUE(executor->Post(
        [&] {
            elapsedMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - posted)
                                      .count();
        },
        80));
    ProbeCounts withdrawn;
    const std::uint64_t ticket = executor->PostDelayed(withdrawn.Make(), 50);
    ASSERT_NE(ticket, 0u);
    EXPECT_TRUE(executor->CancelDelayed(ticket));
    // A ticket works once, and 0, the answer for a refused request, never matches one.
    EXPECT_FALSE(executor->CancelDelayed(ticket));
    EXPECT_FALSE(executor->CancelDelayed(0));
    // Cancelling destroys the request at once rather than when its 50 ms are over.
    EXPECT_EQ(*withdrawn.mDestroyed, 1);

    std::atomic<bool> immediate{false};
    executor->Post([&] { immediate = true; });
    // The limit of 50 ms is below the 60 ms of the delayed requests.
    EXPECT_TRUE(WaitUntil([&] { return immediate.load(); }, 50ms)) << "an undelayed request does not wait for delayed ones";

    ASSERT_TRUE(WaitUntil([&] { return elapsedMilliseconds.load() >= 0; }));
    EXPECT_GE(elapsedMilliseconds.load(), 80);
    std::lock_guard<std::mutex> lock(mutex);
    // Five requests with the same delay must keep their posting order.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(*withdrawn.mRuns, 0);
}

TEST(AsyncExecutor, DelayedRequestsComeDueWhileEveryThreadIsBusyOrPaused) {
    auto executor = MakeExecutor(2);
    std::atomic<bool> stopBusy{false};
    for (int thread = 0; thread < 2; ++thread) {
        // Two such loops take both threads, leaving none to run the delayed request when it comes
        // due.
        executor->Post([&] {
            while (!stopBusy) std::this_thread::sleep_for(1ms);
        });
    }
    std::atomic<int> ran{0};
    executor->Post([&] { ++ran; }, 20);
    std::this_thread::sleep_for(60ms);
    // 60 ms is well past the delay of 20 ms: the request is due but must wait for a free thread,
    // not get lost.
    EXPECT_EQ(ran.load(), 0);
    stopBusy = true;
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));

    executor->Pause();
    executor->Post([&] { ++ran; }, 10);
    std::this_thread::sleep_for(50ms);
    // The same while paused: the delay of 10 ms runs out, yet the request stays back until Resume.
    EXPECT_EQ(ran.load(), 1);
    executor->Resume();
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 2; }));
}

TEST(AsyncExecutor, AnExceptionFromARequestIsReportedAndTheThreadGoesOn) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink applies to the whole process, so the previous one is kept and put back before lines
    // and mutex go out of scope.
    auto previous = nuvacore::debug::SetTraceSink([&](const std::string& inLine) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(inLine);
    });
    {
        // The inner block destroys the executor, and so waits for its thread, while the sink is
        // still in place.
        auto executor = MakeExecutor(1, "Thrower");
        executor->Post([] { throw std::runtime_error("broken request"); });
        std::atomic<bool> after{false};
        // With a single thread, this request can only run if the thread survived the exception.
        executor->Post([&] { after = true; });
        EXPECT_TRUE(WaitUntil([&] { return after.load(); }));
    }
    nuvacore::debug::SetTraceSink(previous);
    std::lock_guard<std::mutex> lock(mutex);
    // Exactly one line for one exception, naming both the executor and the exception's text.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Thrower"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("broken request"), std::string::npos) << lines[0];
}

TEST(AsyncExecutor, StopAndJoinFromItsOwnThreadDoNotWaitForThemselves) {
    auto executor = MakeExecutor(2);
    AsyncExecutor* raw = executor.get();
    // -1 means no answer yet; 0 and 1 stand for the two results of Join.
    std::atomic<int> joinAnswer{-1};
    executor->Post([raw, &joinAnswer] {
        raw->Stop();
        joinAnswer = raw->Join() ? 1 : 0;
    });
    ASSERT_TRUE(WaitUntil([&] { return joinAnswer.load() != -1; }));
    // A thread cannot wait for its own end, so Join answers false there. The later call from the
    // test thread waits for both and answers true.
    EXPECT_EQ(joinAnswer.load(), 0);
    EXPECT_TRUE(executor->IsStopped());
    EXPECT_TRUE(executor->Join());
}

TEST(AsyncExecutor, StackSizeAttributeIsAppliedAndRaisedToTheMinimum) {
    // One byte lies below the system's minimum and must be raised. 3145729 bytes, one more than 3
    // MiB, fits no whole number of pages, so rounding has to go up.
    for (const std::size_t requested : {std::size_t(1), std::size_t(3) * 1024 * 1024 + 1}) {
        ThreadAttributes attributes;
        attributes.mStackSize = requested;
        auto executor = MakeExecutor(1, "Stack", 3, ThreadCallback(), ThreadCallback(), attributes);
        std::atomic<std::size_t> size{0};
        executor->Post([&] {
            pthread_attr_t current;
            // A failed assertion here only leaves the lambda; size then stays 0 and the wait below
            // reports the failure.
            ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &current), 0);
            std::size_t stackSize = 0;
            ::pthread_attr_getstacksize(&current, &stackSize);
            ::pthread_attr_destroy(&current);
            size = stackSize;
        });
        ASSERT_TRUE(WaitUntil([&] { return size.load() != 0; }));
        EXPECT_GE(size.load(), std::max<std::size_t>(requested, PTHREAD_STACK_MIN));
    }
}
