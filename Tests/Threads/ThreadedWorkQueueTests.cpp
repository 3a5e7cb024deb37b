/*
 * Checks one work queue through its whole life: making its threads, running requests, pausing,
 * stopping, repeating an idle process, and being initialized again or dropped. Requests count in a
 * Tally how often they were processed and destroyed, gates hold a request in mid-run, and the
 * count of threads carrying a queue's name shows when its threads have ended. The order of steps
 * matters throughout: a request must be known to be running before Stop or a replacement is tried,
 * and counts are read at once only where the call before them promises to have finished. The last
 * test looks at how requests are allocated.
 */
#include "TeskThreadedWorkQueue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/QueueTestSupport.h"
#include "TeskException.h"
#include "TeskSharedThreadedWorkQueue.h"
#include "nuvacore/memory/SmallBlockAllocator.h"
#include "nuvacore/system/Machine.h"
#include "nuvacore/threads/Gate.h"
#include "nuvacore/threads/Thread.h"

using namespace Tesk;
using namespace QueueTestSupport;
using nuvacore::threads::Gate;

namespace {

// On Linux each thread has a nice value of its own. This one asks for the calling thread, so it
// must itself run on the queue's thread.
int NiceOfCallingThread() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(nuvacore::threads::GetCurrentThreadID()));
}

// The value the process started from, to which the offset of each priority is added.
int ProcessNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
}

// Runs inCall on one of the queue's threads and answers its result. The
// request still counts itself after the answer is given, so its tally lives on.
template <class F>
auto RunOnQueue(const QueueRef& inQueue, F inCall) -> decltype(inCall()) {
    static Tally tally;
    // A packaged_task cannot be copied. Held by a shared_ptr it can be captured in a lambda that
    // can, and it lives as long as the request does. It also carries an exception from inCall to
    // the waiting future.
    auto task = std::make_shared<std::packaged_task<decltype(inCall())()>>(std::move(inCall));
    auto result = task->get_future();
    EXPECT_TRUE(inQueue->QueueRequest(MakeRequest(tally, [task] { (*task)(); })));
    return GetOrAbort(result, "a request");
}

} // namespace

// ---------------------------------------------------------------- Initialize

TEST(ThreadedWorkQueueTest, ThreadsAreNamedModuleColonThread) {
    struct Case {
        const char* module;
        const char* thread;
        const char* shown;  // the first 15 bytes, whole characters
    };
    // The limit is in bytes. "Módulo: Hilo" takes 13 and fits. In the last case "Ab: " takes 4 and
    // each letter after it 2, so five letters make 14; a sixth would need 16 and is left out
    // whole.
    const Case cases[] = {
        {"M", "T", "M: T"},
        {"Módulo", "Hilo", "Módulo: Hilo"},
        {"Tesk::Foundation", "Multi-threaded Tesk::SharedThreadedWorkQueue", "Tesk::Foundatio"},
        {"Ab", "Çççççççççç", "Ab: Ççççç"},  // a cut never splits a character
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.shown);
        QueueRef queue = MakeQueue(1, item.module, item.thread);
        EXPECT_EQ(RunOnQueue(queue, [] { return CurrentThreadName(); }), item.shown);
        queue->Stop();
    }
}

TEST(ThreadedWorkQueueTest, ThreadCountsMapToTheExecutor) {
    struct Case {
        SInt32 asked;
        int made;
    };
    const int processors = static_cast<int>(nuvacore::CPUCount());
    // Zero and the negative values tried other than -1 give one thread; -1 gives one per
    // processor; positive values are taken as they are.
    const Case cases[] = {{0, 1}, {-5, 1}, {-2, 1}, {1, 1}, {4, 4}, {-1, processors}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.asked);
        QueueRef queue(new ThreadedWorkQueue);
        EXPECT_TRUE(queue->Initialize(ThreadPriorities::kNormal, item.asked, ConstString("count"), ConstString("Q")));
        EXPECT_EQ(queue->GetNumberOfThreads(), item.made);
        // The threads are real: item.made of them carry the name.
        EXPECT_TRUE(WaitUntil([&] { return ThreadsNamed("Q: count") == item.made; }));
        queue->Stop();
        // The next case counts threads of the same name, so the old ones must be gone before it
        // begins.
        EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: count") == 0; }));
    }
}

TEST(ThreadedWorkQueueTest, PrioritiesSetTheNiceValueAndOthersMeanNormal) {
    struct Case {
        SInt32 priority;
        int offset;
    };
    // Priorities 0 to 2 are offsets that make a thread nicer; 3 is normal, and values outside the
    // known range behave like it.
    const Case cases[] = {{0, 15}, {1, 10}, {2, 5}, {3, 0}, {6, 0}, {-1, 0}, {1000, 0}};
    const int base = ProcessNice();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.priority);
        QueueRef queue = MakeQueue(1, "Q", "nice", static_cast<ThreadPriorities::Type>(item.priority));
        // Nice values end at -20 and 19. From a base of 0, priority 1 gives 10; from a base of 10,
        // priority 0 would give 25 and is held at 19.
        EXPECT_EQ(RunOnQueue(queue, [] { return NiceOfCallingThread(); }), std::clamp(base + item.offset, -20, 19));
        queue->Stop();
    }
}

TEST(ThreadedWorkQueueTest, EmptyNamesBreakTheContract) {
    debugcapture::UseEmptySettings();
    debugcapture::ScRecordDisplays displays;
    ThreadedWorkQueue queue;
    NuvaErrorManager manager;
    {
        // While this manager is installed a failed check throws, so each call ends at the first
        // name it finds empty. That is why the two names need a call each here.
        const debugcapture::ScErrorManager installed(manager);
        try {
            queue.Initialize(ThreadPriorities::kNormal, 1, ConstString(""), ConstString("Q"));
            ADD_FAILURE() << "no exception";
        } catch (const NuvaException& exception) {
            EXPECT_EQ(exception.ID(), 25);
            EXPECT_EQ(exception.Replacement(0).Text(), "!inThreadName.empty()");
        }
        try {
            queue.Initialize(ThreadPriorities::kNormal, 1, ConstString("T"), ConstString(""));
            ADD_FAILURE() << "no exception";
        } catch (const NuvaException& exception) {
            EXPECT_EQ(exception.Replacement(0).Text(), "!inModuleName.empty()");
        }
    }
    // Neither failed call left threads behind, and each made one report.
    EXPECT_EQ(queue.GetNumberOfThreads(), 0);
    EXPECT_EQ(displays.Reports().size(), 2u);

    // When the raise returns, both checks are made and the queue is made.
    displays.Clear();
    // The manager is no longer installed, so the raise returns and one call goes through both
    // checks. Two reports come from this single call, and the thread is still made.
    EXPECT_TRUE(queue.Initialize(ThreadPriorities::kNormal, 1, ConstString(""), ConstString("")));
    EXPECT_EQ(displays.Reports().size(), 2u);
    EXPECT_EQ(queue.GetNumberOfThreads(), 1);
    queue.Stop();
}

TEST(ThreadedWorkQueueTest, ThreadsThatCannotBeMadeLeaveTheQueueAsItWas) {
    ThreadedWorkQueue queue;
    // A request for 5000 threads is answered with false and not with an exception or a queue that
    // has only some of them.
    EXPECT_FALSE(queue.Initialize(ThreadPriorities::kNormal, 5000, ConstString("T"), ConstString("Q")));
    EXPECT_EQ(queue.GetNumberOfThreads(), 0);

    ASSERT_TRUE(queue.Initialize(ThreadPriorities::kNormal, 2, ConstString("T"), ConstString("Q")));
    // The second failure meets a queue that is already working. Its two threads must stay, and the
    // request below shows that it still accepts work.
    EXPECT_FALSE(queue.Initialize(ThreadPriorities::kNormal, 5000, ConstString("T"), ConstString("Q")));
    EXPECT_EQ(queue.GetNumberOfThreads(), 2);
    Tally tally;
    EXPECT_TRUE(queue.QueueRequest(MakeRequest(tally)));
    queue.Stop();
}

TEST(ThreadedWorkQueueTest, AQueueNotInitializedRefusesEverything) {
    QueueRef queue(new ThreadedWorkQueue);
    Tally tally;
    EXPECT_FALSE(queue->QueueRequest(MakeRequest(tally)));
    EXPECT_FALSE(queue->SetIdleProcess(MakeRequest(tally), 10));
    EXPECT_EQ(queue->GetNumberOfThreads(), 0);
    EXPECT_FALSE(queue->CurrentThreadIsQueueThread());
    // None of these calls has threads to act on. They must return and leave nothing behind, and
    // BlockWhilePaused must not wait even after Pause.
    queue->Pause();
    queue->BlockWhilePaused();
    queue->Resume();
    queue->Stop();
    queue->ClearIdleProcess();
    EXPECT_EQ(tally.processed.load(), 0);
    // Refused requests must be released too, so as many are destroyed as were made.
    EXPECT_EQ(tally.destroyed.load(), tally.made.load());
}

TEST(ThreadedWorkQueueTest, QueryMapAnswersOnlyTheQueueIdentifier) {
    QueueRef queue(new ThreadedWorkQueue);
    void* found = reinterpret_cast<void*>(1);
    EXPECT_EQ(queue->QueryMap(InterfaceIDFromString("20974874-84A4-4245-9372-B24A16498199"), &found), kSuccess);
    EXPECT_EQ(found, queue.get());

    // The identifiers of the flush and of the request interface belong to other types, so the
    // queue must refuse both and set the pointer to null.
    for (const CFUUIDBytes& other : {InterfaceIDOf<ThreadedWorkQueueFlush>(), InterfaceIDOf<IThreadedQueueRequest>()}) {
        found = reinterpret_cast<void*>(1);
        EXPECT_EQ(queue->QueryMap(other, &found), eInterfaceNotFound);
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(QueryInterface<TeskUnknown>(queue).get(), static_cast<TeskUnknown*>(queue.get()));
}

// ---------------------------------------------------------------- requests

TEST(ThreadedWorkQueueTest, OneThreadRunsEachRequestOnceInQueuedOrder) {
    QueueRef queue = MakeQueue(1);
    constexpr int kRequests = 2000;
    // Written without a lock, which is allowed only because the queue has a single thread. The
    // test reads it after all requests are destroyed.
    std::vector<int> order;
    std::atomic<int> onQueueThread{0};
    Tally tally;
    for (int index = 0; index < kRequests; ++index) {
        ASSERT_TRUE(queue->QueueRequest(MakeRequest(tally, [&, index] {
            order.push_back(index);
            if (queue->CurrentThreadIsQueueThread()) ++onQueueThread;
        })));
    }
    // The answer depends on the caller: true inside the requests above, false on the test's
    // thread.
    EXPECT_FALSE(queue->CurrentThreadIsQueueThread());
    ASSERT_TRUE(WaitUntil([&] { return tally.destroyed.load() == kRequests; }));
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kRequests));
    for (int index = 0; index < kRequests; ++index) ASSERT_EQ(order[index], index);
    EXPECT_EQ(onQueueThread.load(), kRequests);
    queue->Stop();
}

TEST(ThreadedWorkQueueTest, RequestsOfOneQueueRunConcurrently) {
    QueueRef queue = MakeQueue(4);
    // Four requests that each wait until all four are running.
    std::atomic<int> running{0};
    Tally tally;
    for (int index = 0; index < 4; ++index) {
        queue->QueueRequest(MakeRequest(tally, [&] {
            ++running;
            // Keeps its thread until all four requests have arrived, which needs four of them in
            // progress at the same moment.
            WaitUntil([&] { return running.load() == 4; });
        }));
    }
    EXPECT_TRUE(WaitUntil([&] { return tally.processed.load() == 4; }));
    EXPECT_EQ(running.load(), 4);
    queue->Stop();
}

TEST(ThreadedWorkQueueTest, AWaitingRequestOutlivesItsPoster) {
    QueueRef queue = MakeQueue(1);
    Tally tally;
    std::thread::id destroyedOn;
    std::mutex mutex;
    // A request that notes which thread destroys it. It holds only references, so the tally, the
    // identifier and the mutex must outlive it.
    struct Recorder : TeskObject<Recorder, IThreadedQueueRequest> {
        Recorder(Tally& ioTally, std::thread::id& outThread, std::mutex& ioMutex)
            : mTally(ioTally), mThread(outThread), mMutex(ioMutex) {}
        ~Recorder() override {
            std::lock_guard<std::mutex> lock(mMutex);
            mThread = std::this_thread::get_id();
            // Raised after the thread is noted, so a test that sees the count can rely on the
            // identifier, once it has taken the mutex that this destructor still holds.
            ++mTally.destroyed;
        }
        void Process() override { ++mTally.processed; }
        Tally& mTally;
        std::thread::id& mThread;
        std::mutex& mMutex;
    };
    // Learned in advance from the queue's only thread, to compare with the thread on which the
    // request is destroyed.
    std::thread::id queueThread = RunOnQueue(queue, [] { return std::this_thread::get_id(); });

    // While the queue is paused the request cannot run, so the poster is sure to drop its
    // reference first.
    queue->Pause();
    {
        RequestRef request(new Recorder(tally, destroyedOn, mutex));
        ASSERT_TRUE(queue->QueueRequest(request));
    }
    // The poster's reference is gone; the queue's keeps the request alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tally.destroyed.load(), 0);
    queue->Resume();
    ASSERT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 1; }));
    EXPECT_EQ(tally.processed.load(), 1);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(destroyedOn, queueThread);
    queue->Stop();
}

TEST(ThreadedWorkQueueTest, NullRequestsAreRefused) {
    QueueRef queue = MakeQueue(1);
    // An empty reference is refused at the call, so it never gets as far as a queue thread.
    EXPECT_FALSE(queue->QueueRequest(RequestRef()));
    EXPECT_FALSE(queue->SetIdleProcess(RequestRef(), 5));
    queue->Stop();
}

TEST(ThreadedWorkQueueTest, AnExceptionFromARequestDoesNotEndTheQueue) {
    QueueRef queue = MakeQueue(1);
    Tally tally;
    queue->QueueRequest(MakeRequest(tally, [] { throw std::runtime_error("request failure"); }));
    queue->QueueRequest(MakeRequest(tally));
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 2; }));
    // The tally counts a request as processed only when its call has returned, so the one that
    // threw is missing here, although it was destroyed.
    EXPECT_EQ(tally.processed.load(), 1);
    queue->Stop();
}

// ---------------------------------------------------------------- pause, stop

TEST(ThreadedWorkQueueTest, PauseHoldsRequestsBackUntilResume) {
    QueueRef queue = MakeQueue(2);
    queue->BlockWhilePaused();  // not paused: returns at once

    queue->Pause();
    Tally tally;
    for (int index = 0; index < 50; ++index) ASSERT_TRUE(queue->QueueRequest(MakeRequest(tally)));
    std::atomic<bool> released{false};
    ScThread waiter;
    // BlockWhilePaused has to run on another thread, because only the test thread calls Resume.
    auto blocked = waiter.Start([&] {
        queue->BlockWhilePaused();
        released = true;
    });
    // Gives the two threads and the waiter time to do something wrong; both checks below must
    // still find nothing done.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(tally.processed.load(), 0);
    EXPECT_FALSE(released.load());

    queue->Resume();
    GetOrAbort(blocked, "BlockWhilePaused");
    EXPECT_TRUE(WaitUntil([&] { return tally.processed.load() == 50; }));
    queue->Stop();
}

TEST(ThreadedWorkQueueTest, StopReleasesWaitingRequestsAndEndsTheThreads) {
    QueueRef queue = MakeQueue(1, "Q", "stop");
    Gate release(false);
    Tally tally;
    std::atomic<bool> started{false};
    queue->QueueRequest(MakeRequest(tally, [&] {
        started = true;
        release.PassThrough(-1);
    }));
    for (int index = 0; index < 100; ++index) queue->QueueRequest(MakeRequest(tally));
    // Once the first request is running, exactly 100 are waiting. If Stop came earlier it could
    // drop that one too, and the counts below would not hold.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));

    ScThread stopper;
    // Stop waits for the running request, which waits for the gate, so it needs a thread other
    // than the one that opens the gate.
    auto stopped = stopper.Start([&] { queue->Stop(); });
    // Waiting requests are released at once, without running; the running one finishes.
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 100; }));
    release.Open();
    GetOrAbort(stopped, "Stop");
    EXPECT_EQ(tally.processed.load(), 1);
    // Read without waiting: when Stop returns, the running request has finished and has been
    // released as well.
    EXPECT_EQ(tally.destroyed.load(), 101);
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: stop") == 0; }));

    EXPECT_FALSE(queue->QueueRequest(MakeRequest(tally)));
    // The number given to Initialize stays readable after Stop, although no thread is left.
    EXPECT_EQ(queue->GetNumberOfThreads(), 1);
    queue->Stop();  // again: nothing more
}

TEST(ThreadedWorkQueueTest, StopFromInsideARequestReturns) {
    QueueRef queue = MakeQueue(2, "Q", "selfstop");
    // Stop normally waits for the running requests. Called from within one, it must not wait for
    // that one, or it would never return.
    RunOnQueue(queue, [&] {
        queue->Stop();
        return 0;
    });
    Tally tally;
    EXPECT_FALSE(queue->QueueRequest(MakeRequest(tally)));
    // The calling thread was still busy when Stop returned, so the end of the threads has to be
    // waited for.
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: selfstop") == 0; }));
}

// ---------------------------------------------------------------- idle process

TEST(ThreadedWorkQueueTest, TheIdleProcessRepeatsUntilCleared) {
    QueueRef queue = MakeQueue(2);
    Tally tally;
    std::atomic<int> onQueueThread{0};
    ASSERT_TRUE(queue->SetIdleProcess(MakeRequest(tally, [&] {
                                          if (queue->CurrentThreadIsQueueThread()) ++onQueueThread;
                                      }),
                                      2));
    EXPECT_TRUE(WaitUntil([&] { return tally.processed.load() >= 5; }));

    // Refused changes leave it running.
    Tally refused;
    EXPECT_FALSE(queue->SetIdleProcess(MakeRequest(refused), 0));
    EXPECT_FALSE(queue->SetIdleProcess(MakeRequest(refused), -3));
    const int before = tally.processed.load();
    // Three more runs after the refusals show that an interval of 0 or -3 neither replaced the
    // idle process nor ended it.
    EXPECT_TRUE(WaitUntil([&] { return tally.processed.load() >= before + 3; }));

    queue->ClearIdleProcess();
    // When ClearIdleProcess returns, no run is in progress and none will follow. This count is
    // therefore final, and the check 30 ms later must find the same one.
    const int atClear = tally.processed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(tally.processed.load(), atClear);
    EXPECT_EQ(onQueueThread.load(), atClear);
    EXPECT_EQ(tally.destroyed.load(), 1);
    // The two refused requests were released without a single run.
    EXPECT_EQ(refused.destroyed.load(), 2);
    EXPECT_EQ(refused.processed.load(), 0);
    queue->ClearIdleProcess();  // none set
    queue->Stop();
}

TEST(ThreadedWorkQueueTest, ReplacingTheIdleProcessEndsTheOldOne) {
    QueueRef queue = MakeQueue(1);
    Tally first, second;
    ASSERT_TRUE(queue->SetIdleProcess(MakeRequest(first), 1));
    ASSERT_TRUE(WaitUntil([&] { return first.processed.load() >= 2; }));
    ASSERT_TRUE(queue->SetIdleProcess(MakeRequest(second), 1));
    // Read after the replacing call has returned. From then on the old request must not run, so
    // this number has to stay while the new one goes on.
    const int firstAtReplace = first.processed.load();
    EXPECT_TRUE(WaitUntil([&] { return second.processed.load() >= 3; }));
    EXPECT_EQ(first.processed.load(), firstAtReplace);
    EXPECT_EQ(first.destroyed.load(), 1);
    queue->ClearIdleProcess();
    queue->Stop();
}

TEST(ThreadedWorkQueueTest, TheIdleProcessMayChangeItselfWhileAnotherThreadClearsIt) {
    QueueRef queue = MakeQueue(2);
    Tally tally, replacement;
    // The first gate tells the test that a run has begun; the second keeps that run in progress
    // until the clearing thread has started.
    Gate running(false), proceed(false);
    ASSERT_TRUE(queue->SetIdleProcess(MakeRequest(tally,
                                                  [&] {
                                                      // A run is counted only after its call returns, so
                                                      // the count is 0 during the first run and only that
                                                      // run makes the replacement.
                                                      if (tally.processed.load() > 0) return;
                                                      running.Open();
                                                      proceed.PassThrough(-1);
                                                      // Replaces the idle process from within its own run.
                                                      queue->SetIdleProcess(MakeRequest(replacement), 1000);
                                                  }),
                                      1));
    running.PassThrough(-1);
    ScThread clearer;
    // This thread waits for the run in progress while that run is about to change the idle
    // process. If each waited for the other, neither would end.
    auto cleared = clearer.Start([&] { queue->ClearIdleProcess(); });
    // Let the clearer reach the wait for the run in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    proceed.Open();
    GetOrAbort(cleared, "ClearIdleProcess");
    // The replacement may have been set before or after the other thread's clear took effect. This
    // second call removes it if it is still there.
    queue->ClearIdleProcess();
    queue->Stop();
    EXPECT_EQ(tally.destroyed.load(), 1);
    EXPECT_EQ(replacement.destroyed.load(), 1);
}

TEST(ThreadedWorkQueueTest, ClearingTheIdleProcessFromItsOwnRunReturns) {
    QueueRef queue = MakeQueue(1);
    Tally tally;
    // The clearing call is made inside the very run it would otherwise wait for, so it must return
    // without waiting. The count of 1 below shows that no run follows.
    ASSERT_TRUE(queue->SetIdleProcess(MakeRequest(tally, [&] { queue->ClearIdleProcess(); }), 1));
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 1; }));
    EXPECT_EQ(tally.processed.load(), 1);
    queue->Stop();
}

// ---------------------------------------------------------------- letting go

TEST(ThreadedWorkQueueTest, InitializingAgainLetsTheOldThreadsFinishTheirRequestsAndEnd) {
    QueueRef queue = MakeQueue(2, "Old", "q");
    Gate release(false);
    Tally tally;
    std::atomic<int> ranOnOld{0};
    // Keeps one old thread busy for the whole exchange, so the queue is initialized again while a
    // request is truly in progress.
    queue->QueueRequest(MakeRequest(tally, [&] { release.PassThrough(-1); }));
    for (int index = 0; index < 200; ++index)
        queue->QueueRequest(MakeRequest(tally, [&] { ranOnOld += CurrentThreadName() == "Old: q"; }));

    // Returns while an old thread is still busy: it waits for nothing.
    ScThread initializer;
    // Initialize takes the thread name before the module name, MakeQueue the other way round, so
    // this makes threads called "New: q". If it waited for the old threads it would hang, as the
    // gate is still closed; the 20 seconds limit that.
    auto initialized = initializer.Start(
        [&] { return queue->Initialize(ThreadPriorities::kNormal, 3, ConstString("q"), ConstString("New")); });
    ASSERT_TRUE(GetOrAbort(initialized, "Initialize with a busy old executor", std::chrono::seconds(20)));
    EXPECT_EQ(queue->GetNumberOfThreads(), 3);
    EXPECT_EQ(RunOnQueue(queue, [] { return CurrentThreadName(); }), "New: q");

    // Nothing that the old executor accepted is lost, and its threads end.
    release.Open();
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 201; }));
    EXPECT_EQ(tally.processed.load(), 201);
    // All 200 ran on threads with the old name, so the waiting requests stayed with the old
    // threads and were not moved to the new ones.
    EXPECT_EQ(ranOnOld.load(), 200);
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Old: q") == 0; }));
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("New: q") == 3; }));
    queue->Stop();
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("New: q") == 0; }));
}

TEST(ThreadedWorkQueueTest, InitializingAStoppedQueueAgainStartsAfresh) {
    QueueRef queue = MakeQueue(1, "Q", "again");
    queue->Stop();
    // Stop is not final for the object: Initialize gives it new threads, here two instead of one,
    // and it accepts requests again.
    ASSERT_TRUE(queue->Initialize(ThreadPriorities::kNormal, 2, ConstString("again"), ConstString("Q")));
    EXPECT_EQ(RunOnQueue(queue, [] { return CurrentThreadName(); }), "Q: again");
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: again") == 2; }));
    queue->Stop();
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: again") == 0; }));
}

TEST(ThreadedWorkQueueTest, DroppingTheLastReferenceRunsWhatWasQueuedThenEndsTheThreads) {
    Tally tally;
    // The tally and the gate are declared outside the block, because the requests go on using them
    // after the queue object is gone.
    Gate release(false);
    {
        // The last reference goes at the end of this block, while the first request is still held
        // at the gate. Letting go must therefore not wait for the requests.
        QueueRef queue = MakeQueue(2, "Q", "dropped");
        queue->QueueRequest(MakeRequest(tally, [&] { release.PassThrough(-1); }));
        for (int index = 0; index < 100; ++index) queue->QueueRequest(MakeRequest(tally));
    }
    release.Open();
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 101; }));
    // Unlike Stop, which drops what is waiting, letting go of a running queue loses nothing: 1
    // held request and 100 behind it.
    EXPECT_EQ(tally.processed.load(), 101);
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: dropped") == 0; }));
}

TEST(ThreadedWorkQueueTest, DroppingAPausedQueueReleasesWhatItHeldBackAndEndsTheThreads) {
    Tally tally;
    {
        QueueRef queue = MakeQueue(2, "Q", "paused");
        queue->Pause();
        for (int index = 0; index < 100; ++index) queue->QueueRequest(MakeRequest(tally));
    }
    // Read without waiting. A paused queue drops its waiting requests before the last reference is
    // fully gone, and the next check shows that none of them ran.
    EXPECT_EQ(tally.destroyed.load(), 100);
    EXPECT_EQ(tally.processed.load(), 0);
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: paused") == 0; }));
}

TEST(ThreadedWorkQueueTest, TheLastReferenceMayGoOnAQueueThread) {
    Tally tally;
    Gate go(false), dropped(false);
    {
        QueueRef queue = MakeQueue(2, "Q", "ownlast");
        // The request holds the only other reference and drops it while running.
        auto holder = std::make_shared<QueueRef>(queue);
        // The lambda copies the shared_ptr and not the queue reference inside it, so resetting
        // through holder gives up the one reference that the test and the request share.
        queue->QueueRequest(MakeRequest(tally, [holder, &go, &dropped] {
            go.PassThrough(-1);
            holder->reset();
            dropped.Open();
        }));
        // The test lets go first, while the request is held at the gate. This leaves the request's
        // reference as the last one, so the queue is destroyed on one of its own threads.
        queue.reset();
        go.Open();
        dropped.PassThrough(-1);
    }
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 1; }));
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: ownlast") == 0; }));
}

namespace {

// The alignment of 64 is above what ordinary allocation guarantees, so allocating it needs the
// over-aligned path.
class alignas(64) WideRequest final : public TeskObject<WideRequest, IThreadedQueueRequest> {
public:
    void Process() override {}
    unsigned char mPayload[64] = {};
};

// Answers how many small blocks are in use now. The test compares such numbers exactly, so nothing
// else may take or give back a small block between two readings.
std::uint64_t CurrentSmallBlocks() {
    nuvacore::SmallBlockAllocator::Metrics::Snapshot snapshot;
    EXPECT_TRUE(nuvacore::SmallBlockAllocator::Metrics::GetSnapshot(snapshot));
    return snapshot.smallBlockAllocationsNumber.current;
}

} // namespace

// Requests are allocated as small blocks (and given back with their own size
// through the virtual destructor); over-aligned ones keep their alignment.
TEST(ThreadedQueueRequestMemory, RequestsAreSmallBlocksAndKeepTheirAlignment) {
    Tally tally;
    const std::uint64_t before = CurrentSmallBlocks();
    // Held by a plain pointer at first, so the block count can be read before a reference takes
    // over and, on leaving its block, deletes the request.
    IThreadedQueueRequest* request = new TallyRequest(tally);
    EXPECT_EQ(CurrentSmallBlocks(), before + 1);
    {
        InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest> ref(request);
    }
    EXPECT_EQ(CurrentSmallBlocks(), before);
    EXPECT_EQ(tally.destroyed, 1);

    InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest> wide(new WideRequest);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0u);
}
