/*
 * Checks the set that hands out one work queue per priority and kind, and the flush object that
 * waits until a queue has worked off what was queued before it. The tests post requests that count
 * themselves in a Tally, hold queue threads at closed gates, and then compare counts, thread names
 * and futures. Many calls that might block run on a helper thread whose result is awaited with
 * GetOrAbort, so a hang ends the run with a message. The process-wide instance is state shared
 * between tests, so the tests that use it finish with Shutdown. The last test races posters
 * against flushers on three queues at once.
 */
#include "TeskSharedThreadedWorkQueue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/QueueTestSupport.h"
#include "nuvacore/system/Machine.h"
#include "nuvacore/threads/Gate.h"

using namespace Tesk;
using namespace QueueTestSupport;
using nuvacore::threads::Gate;

namespace {

using FlushRef = InterfaceRef<ThreadedWorkQueueFlush, TeskUnknown>;

// Init binds the new flush to its queue. Before that the object has no queue, and Flush on it
// returns at once, as WithoutThreadsItReturnsAtOnce checks.
FlushRef MakeFlush(const QueueRef& inQueue) {
    FlushRef flush(new ThreadedWorkQueueFlush);
    flush->Init(inQueue);
    return flush;
}

// Flushes on a test thread and fails the run if the flush never returns.
void FlushOrAbort(const FlushRef& inFlush, const char* inWhat) {
    // The lambda holds inFlush by reference, so the caller's reference must last until the flush
    // has returned; waiting in GetOrAbort before leaving ensures that.
    ScThread thread;
    auto done = thread.Start([&] { inFlush->Flush(); });
    GetOrAbort(done, inWhat);
}

// The multi-threaded queue is expected to have one thread per processor, so the expected count is
// read from the machine and not fixed.
const int kProcessors = static_cast<int>(nuvacore::CPUCount());

} // namespace

// ---------------------------------------------------------------- the shared set

TEST(SharedThreadedWorkQueueTest, QueuesAreMadeOnDemandOncePerPriorityAndKind) {
    SharedThreadedWorkQueue shared;
    // Retrieve only looks up. It must answer an empty reference here and must not make a queue on
    // the way, for either kind.
    EXPECT_FALSE(shared.Retrieve(ThreadPriorities::kNormal));
    EXPECT_FALSE(shared.RetrieveSingleThreaded(ThreadPriorities::kNormal));

    QueueRef multi = shared.RetrieveOrCreate(ThreadPriorities::kNormal);
    ASSERT_TRUE(multi);
    EXPECT_EQ(shared.Retrieve(ThreadPriorities::kNormal), multi);
    // A second create call has to find the queue that the first one made; a new one here would
    // mean two queues for one priority.
    EXPECT_EQ(shared.RetrieveOrCreate(ThreadPriorities::kNormal), multi);
    EXPECT_EQ(multi->GetNumberOfThreads(), kProcessors);
    // The kind is part of the key: making the multi-threaded queue for kNormal must leave the
    // single-threaded place for kNormal empty.
    EXPECT_FALSE(shared.RetrieveSingleThreaded(ThreadPriorities::kNormal));

    QueueRef single = shared.RetrieveOrCreateSingleThreaded(ThreadPriorities::kNormal);
    ASSERT_TRUE(single);
    EXPECT_NE(single, multi);
    EXPECT_EQ(single->GetNumberOfThreads(), 1);
    EXPECT_EQ(shared.RetrieveSingleThreaded(ThreadPriorities::kNormal), single);

    // A value outside 0..5 is a key of its own.
    QueueRef seven = shared.RetrieveOrCreate(static_cast<ThreadPriorities::Type>(7));
    EXPECT_NE(seven, multi);
    // The queue is found again under 7 itself. It was neither folded into kNormal, as the check
    // above shows, nor filed under kLow, as the one below shows.
    EXPECT_EQ(shared.Retrieve(static_cast<ThreadPriorities::Type>(7)), seven);
    EXPECT_FALSE(shared.Retrieve(ThreadPriorities::kLow));

    // A separate set has queues of its own.
    SharedThreadedWorkQueue other;
    EXPECT_FALSE(other.Retrieve(ThreadPriorities::kNormal));
    EXPECT_NE(other.RetrieveOrCreate(ThreadPriorities::kNormal), multi);
}

TEST(SharedThreadedWorkQueueTest, SharedQueuesCarryTheirNames) {
    // Declared before the set and so destroyed after it. Requests write to the tally up to their
    // own destruction, which happens on queue threads.
    Tally tally;
    SharedThreadedWorkQueue shared;
    for (QueueRef queue : {shared.RetrieveOrCreate(ThreadPriorities::kLow),
                           shared.RetrieveOrCreateSingleThreaded(ThreadPriorities::kLow)}) {
        std::promise<std::string> name;
        auto answer = name.get_future();
        queue->QueueRequest(MakeRequest(tally, [&] { name.set_value(CurrentThreadName()); }));
        // Both queues show the same text because their full names differ only later on. "Tesk::"
        // is 6 bytes and "Foundatio" 9, which fills the 15 bytes a thread name can hold.
        EXPECT_EQ(GetOrAbort(answer, "a request"), "Tesk::Foundatio");
    }
    // The answer arrives while the request is still running, so its destruction has to be waited
    // for. One request went to each of the two queues.
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 2; }));
}

// The thread names hold 15 bytes; the executors carry the whole name, which
// the trace line of a request that ends by an exception shows.
TEST(SharedThreadedWorkQueueTest, SharedQueuesCarryTheirFullExecutorNames) {
    Tally tally;
    SharedThreadedWorkQueue shared;
    const struct Case {
        QueueRef queue;
        const char* name;
    } cases[] = {
        {shared.RetrieveOrCreate(ThreadPriorities::kLow),
         "Tesk::Foundation: Multi-threaded Tesk::SharedThreadedWorkQueue"},
        {shared.RetrieveOrCreateSingleThreaded(ThreadPriorities::kLow),
         "Tesk::Foundation: Single-threaded Tesk::SharedThreadedWorkQueue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recording begins before the request is posted; otherwise the queue thread could write
        // its trace line before there was anything to catch it.
        debugcapture::ScRecordTrace trace;
        // A refused request would never run and never be traced, so the test stops here instead of
        // waiting in vain.
        ASSERT_TRUE(c.queue->QueueRequest(MakeRequest(tally, [] { throw std::runtime_error("named"); })));
        const std::string expected = std::string("on executor \"") + c.name + "\" ended by an exception: named";
        // The line is written on a queue thread at a moment the test cannot know, so the recorded
        // lines are searched again and again until one contains the expected text or WaitUntil
        // gives up.
        auto traced = [&] {
            for (const std::string& line : trace.Lines())
                if (line.find(expected) != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(WaitUntil(traced)) << expected;
    }
    // A request that throws must be released like one that returns, so both cases are counted as
    // destroyed.
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() == 2; }));
}

TEST(SharedThreadedWorkQueueTest, ConcurrentCallersGetOneQueue) {
    SharedThreadedWorkQueue shared;
    constexpr int kCallers = 8;
    std::vector<std::thread> callers;
    // Each caller writes two elements of its own, so no lock is needed: caller 3 writes 6
    // (multi-threaded) and 7 (single-threaded). The vector has its full size from the start and
    // never moves.
    std::vector<ThreadedWorkQueue*> got(kCallers * 2);
    std::promise<void> go;
    // All callers wait for the same future and are let go together, which makes it likely that
    // several of them find no queue and try to make one at the same time.
    std::shared_future<void> start = go.get_future().share();
    for (int index = 0; index < kCallers; ++index) {
        // The index is captured by value because the loop variable changes and ends while the
        // callers still run.
        callers.emplace_back([&, index] {
            start.wait();
            got[index * 2] = shared.RetrieveOrCreate(ThreadPriorities::kBelowNormal).get();
            got[index * 2 + 1] = shared.RetrieveOrCreateSingleThreaded(ThreadPriorities::kBelowNormal).get();
        });
    }
    go.set_value();
    // Joining first makes the callers' plain writes to got visible to the comparisons below.
    for (std::thread& caller : callers) caller.join();
    for (int index = 0; index < kCallers; ++index) {
        EXPECT_EQ(got[index * 2], got[0]);
        EXPECT_EQ(got[index * 2 + 1], got[1]);
    }
    EXPECT_NE(got[0], got[1]);
}

TEST(SharedThreadedWorkQueueTest, TheProcessWideInstanceIsMadeOnceAndCanBeTakenOut) {
    SharedThreadedWorkQueue::Shutdown();  // start from none

    constexpr int kCallers = 8;
    std::vector<std::thread> callers;
    std::vector<SharedThreadedWorkQueue*> got(kCallers);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    for (int index = 0; index < kCallers; ++index) {
        callers.emplace_back([&, index] {
            start.wait();
            got[index] = SharedThreadedWorkQueue::Instance();
        });
    }
    go.set_value();
    for (std::thread& caller : callers) caller.join();
    for (SharedThreadedWorkQueue* instance : got) EXPECT_EQ(instance, got[0]);
    // Asked this way, GetInstance answers the same object as Instance and leaves it in its slot,
    // so the next call can still take it out.
    EXPECT_EQ(SharedThreadedWorkQueue::GetInstance(true, false), got[0]);

    // Taking out empties the slot; the caller owns what it took.
    std::unique_ptr<SharedThreadedWorkQueue> taken(SharedThreadedWorkQueue::GetInstance(false, true));
    EXPECT_EQ(taken.get(), got[0]);
    // The slot is empty now, and with the first argument false nothing is made to fill it, so the
    // answer is null.
    EXPECT_EQ(SharedThreadedWorkQueue::GetInstance(false, true), nullptr);
    SharedThreadedWorkQueue* fresh = SharedThreadedWorkQueue::Instance();
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(SharedThreadedWorkQueue::Instance(), fresh);
    // Ends only the fresh instance. The one in taken left the slot earlier and is deleted by its
    // unique_ptr at the end of the test.
    SharedThreadedWorkQueue::Shutdown();
}

TEST(SharedThreadedWorkQueueTest, ShutdownStopsTheQueuesAndLeavesANewEmptyInstance) {
    // These references keep the two queue objects alive beyond Shutdown, so that they can still be
    // asked afterwards. The priorities differ, so the set holds two separate entries.
    QueueRef multi = SharedThreadedWorkQueue::Instance()->RetrieveOrCreate(ThreadPriorities::kNormal);
    QueueRef single = SharedThreadedWorkQueue::Instance()->RetrieveOrCreateSingleThreaded(ThreadPriorities::kHighest);
    Tally tally;
    ASSERT_TRUE(multi->QueueRequest(MakeRequest(tally)));

    SharedThreadedWorkQueue::Shutdown();
    // The queue object still exists but has been stopped, so it must refuse new work instead of
    // keeping a request that no thread would ever run.
    EXPECT_FALSE(multi->QueueRequest(MakeRequest(tally)));
    EXPECT_FALSE(single->QueueRequest(MakeRequest(tally)));
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Tesk::Foundatio") == 0; }));
    // No wait is needed. The queue threads have ended by now, and the two refused requests were
    // let go with the temporary references of their calls.
    EXPECT_EQ(tally.destroyed.load(), tally.made.load());

    // The first Instance call after Shutdown makes a new set, and that set must know nothing of
    // the queues used above.
    EXPECT_FALSE(SharedThreadedWorkQueue::Instance()->Retrieve(ThreadPriorities::kNormal));
    EXPECT_FALSE(SharedThreadedWorkQueue::Instance()->RetrieveSingleThreaded(ThreadPriorities::kHighest));
    SharedThreadedWorkQueue::Shutdown();
    SharedThreadedWorkQueue::Shutdown();  // none left: nothing to do
}

TEST(SharedThreadedWorkQueueTest, ShutdownWhileRequestsAreQueued) {
    QueueRef single = SharedThreadedWorkQueue::Instance()->RetrieveOrCreateSingleThreaded(ThreadPriorities::kNormal);
    QueueRef multi = SharedThreadedWorkQueue::Instance()->RetrieveOrCreate(ThreadPriorities::kNormal);
    Gate release(false);
    std::atomic<bool> started{false};
    Tally tally;
    // Occupies the only thread of the single-threaded queue, so the 10000 requests posted behind
    // it are still waiting when Shutdown comes.
    single->QueueRequest(MakeRequest(tally, [&] {
        started = true;
        release.PassThrough(-1);
    }));
    for (int index = 0; index < 10000; ++index) {
        single->QueueRequest(MakeRequest(tally));
        // Nothing holds the multi-threaded queue, so it is in full work during Shutdown. How many
        // of its requests run is left open; only their release is checked.
        multi->QueueRequest(MakeRequest(tally));
    }
    // Without this wait Shutdown could come before the first request was taken, and would then
    // have no running request to deal with.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));

    ScThread stopper;
    // Shutdown may have to wait for the request held at the gate. Called on the test thread it
    // would keep the test from ever opening that gate.
    auto shutDown = stopper.Start([] { SharedThreadedWorkQueue::Shutdown(); });
    // The single-threaded queue's waiting requests are released without running.
    EXPECT_TRUE(WaitUntil([&] { return tally.destroyed.load() >= 10000; }));
    release.Open();
    GetOrAbort(shutDown, "Shutdown");

    // Taken right after Shutdown has returned. The same number 10 ms later shows that no request
    // runs once Shutdown is over.
    const int processedAtShutdown = tally.processed.load();
    // 1 + 10000 + 10000 requests were posted. Whether it ran or was dropped, each must already be
    // destroyed when Shutdown returns, so this is read without waiting.
    EXPECT_EQ(tally.destroyed.load(), tally.made.load());
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Tesk::Foundatio") == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tally.processed.load(), processedAtShutdown);
}

// ---------------------------------------------------------------- flush

TEST(ThreadedWorkQueueFlushTest, QueryMapAnswersBothIdentifiersInOrder) {
    FlushRef flush(new ThreadedWorkQueueFlush);
    struct Case {
        CFUUIDBytes id;
        Result result;
        bool found;
    };
    // The first two identifiers are answered with the flush object itself. The third is the one
    // ThreadedWorkQueue answers to, and a flush must not claim it.
    const Case cases[] = {
        {InterfaceIDFromString("1DF08FED-0EE7-42E7-92F4-8CB34D399CE0"), kSuccess, true},
        {InterfaceIDFromString("793307D6-FE55-4055-B134-3AAFB14D0A74"), kSuccess, true},
        {InterfaceIDFromString("20974874-84A4-4245-9372-B24A16498199"), eInterfaceNotFound, false},
    };
    for (const Case& item : cases) {
        // A value that no right answer can have. If a failed lookup left the pointer untouched,
        // the check for null would notice it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(flush->QueryMap(item.id, &out), item.result);
        EXPECT_EQ(out, item.found ? static_cast<void*>(flush.get()) : nullptr);
    }
    auto request = QueryInterface<IThreadedQueueRequest>(flush);
    // Compared as void pointers, so this also demands that the request interface lies at the very
    // address of the flush object, without an offset.
    EXPECT_EQ(static_cast<void*>(request.get()), static_cast<void*>(flush.get()));
}

TEST(ThreadedWorkQueueFlushTest, WithoutThreadsItReturnsAtOnce) {
    FlushRef flush(new ThreadedWorkQueueFlush);
    flush->Flush();  // no queue
    flush->Init(QueueRef(new ThreadedWorkQueue));
    flush->Flush();  // a queue not initialized

    // A stray Process outside a flush does nothing and spoils no later flush.
    flush->Process();
    // Init may be called again and replaces the earlier queue. Had the stray Process left a trace
    // in the object, this flush of two real threads could wait for ever, which FlushOrAbort turns
    // into a failure.
    QueueRef queue = MakeQueue(2);
    flush->Init(queue);
    FlushOrAbort(flush, "a flush after a stray Process");
    queue->Stop();
}

TEST(ThreadedWorkQueueFlushTest, AFlushWaitsForEveryThreadAndEverythingQueuedBefore) {
    QueueRef queue = MakeQueue(4);
    Gate release(false);
    Tally tally;
    std::atomic<bool> slowFinished{false};
    // Holds one of the four threads. The other three can work off the 1000 requests below, so this
    // request alone keeps the flush from returning.
    queue->QueueRequest(MakeRequest(tally, [&] {
        release.PassThrough(-1);
        // The request goes on for 5 ms after the gate opens, so a flush that returned too early
        // would find slowFinished still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        slowFinished = true;
    }));
    for (int index = 0; index < 1000; ++index) queue->QueueRequest(MakeRequest(tally));

    FlushRef flush = MakeFlush(queue);
    ScThread flusher;
    auto flushed = flusher.Start([&] { flush->Flush(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A wait of zero seconds only asks for the state. A ready future would mean that the flush
    // returned while a request queued before it was still held.
    EXPECT_NE(flushed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    release.Open();
    GetOrAbort(flushed, "Flush");
    EXPECT_TRUE(slowFinished.load());
    // 1 held request and 1000 plain ones. The count is read without waiting, because everything
    // queued before a flush must be done when it returns.
    EXPECT_EQ(tally.processed.load(), 1001);

    // Flushing again reuses the object.
    for (int round = 0; round < 20; ++round) {
        for (int index = 0; index < 50; ++index) queue->QueueRequest(MakeRequest(tally));
        flush->Flush();
        // The total grows by 50 a round, from 1051 after round 0 to 2001 after round 19.
        EXPECT_EQ(tally.processed.load(), 1001 + (round + 1) * 50);
    }
    queue->Stop();
}

TEST(ThreadedWorkQueueFlushTest, AFlushNeedsEveryThread) {
    // Each of the four threads is busy with a request of its own; the flush
    // returns only once the last of them has finished.
    QueueRef queue = MakeQueue(4);
    // The gates are held through pointers, so the raw pointers given to the requests stay valid
    // while the vector grows.
    std::vector<std::unique_ptr<Gate>> releases;
    std::atomic<int> running{0};
    Tally tally;
    for (int index = 0; index < 4; ++index) {
        releases.emplace_back(new Gate(false));
        Gate* release = releases.back().get();
        queue->QueueRequest(MakeRequest(tally, [&running, release] {
            ++running;
            release->PassThrough(-1);
        }));
    }
    // All four threads must be inside a request before the flush begins; only then does each gate
    // opened below free exactly one more thread.
    ASSERT_TRUE(WaitUntil([&] { return running.load() == 4; }));
    FlushRef flush = MakeFlush(queue);
    ScThread flusher;
    auto flushed = flusher.Start([&] { flush->Flush(); });
    // Opening gates 0, 1 and 2 leaves three threads, two and then one still busy. Each time the
    // flush gets 10 ms in which it could wrongly return.
    for (int index = 0; index < 3; ++index) {
        releases[static_cast<std::size_t>(index)]->Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(flushed.wait_for(std::chrono::seconds(0)), std::future_status::ready) << index;
    }
    releases[3]->Open();
    GetOrAbort(flushed, "Flush");
    EXPECT_EQ(tally.processed.load(), 4);
    queue->Stop();
}

// A flush needs every thread of the queue, and here one of them is the caller. Waiting would mean
// waiting for itself, so Flush has to notice this and return.
TEST(ThreadedWorkQueueFlushTest, FlushFromInsideAQueueThreadReturnsAtOnce) {
    QueueRef queue = MakeQueue(2);
    FlushRef flush = MakeFlush(queue);
    Tally tally;
    std::promise<void> done;
    auto finished = done.get_future();
    queue->QueueRequest(MakeRequest(tally, [&] {
        flush->Flush();
        done.set_value();
    }));
    GetOrAbort(finished, "Flush on a queue thread");
    queue->Stop();
}

TEST(ThreadedWorkQueueFlushTest, AStoppedQueueNeverKeepsAFlushWaiting) {
    // Refused outright.
    QueueRef stopped = MakeQueue(3);
    stopped->Stop();
    FlushOrAbort(MakeFlush(stopped), "a flush of a stopped queue");

    // Queued while paused, then dropped by Stop.
    QueueRef paused = MakeQueue(3);
    // A paused queue accepts the flush's requests but runs none of them, so the flush is left
    // waiting with all its requests in the queue.
    paused->Pause();
    FlushRef flush = MakeFlush(paused);
    ScThread flusher;
    auto flushed = flusher.Start([&] { flush->Flush(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(flushed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Stop drops the waiting flush requests. Their Process never ran, yet the flush must learn
    // that they are gone, or it would wait for ever.
    paused->Stop();
    GetOrAbort(flushed, "a flush of a queue stopped while paused");

    // Some flush requests taken, the others dropped by Stop: the threads
    // holding the taken ones are let go, so Stop itself returns.
    QueueRef busy = MakeQueue(4, "Q", "busyflush");
    Gate release(false);
    Tally tally;
    std::atomic<int> blocked{0};
    for (int index = 0; index < 3; ++index) {
        busy->QueueRequest(MakeRequest(tally, [&] {
            ++blocked;
            release.PassThrough(-1);
        }));
    }
    ASSERT_TRUE(WaitUntil([&] { return blocked.load() == 3; }));
    FlushRef busyFlush = MakeFlush(busy);
    auto busyFlushed = flusher.Start([&] { busyFlush->Flush(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ScThread stopper;
    auto busyStopped = stopper.Start([&] { busy->Stop(); });
    // The gate is still closed here, so it is the dropping of the waiting flush requests, and not
    // the end of the held ones, that must let the flush return.
    GetOrAbort(busyFlushed, "a flush whose requests were dropped");
    // Stop waits for running requests, so it can only return after the three held ones have been
    // let go.
    release.Open();
    GetOrAbort(busyStopped, "Stop with a flush request running");
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Q: busyflush") == 0; }));

    // A flush of a stopped queue reused afterwards still returns.
    FlushOrAbort(busyFlush, "a second flush of a stopped queue");
}

TEST(ThreadedWorkQueueFlushTest, APausedQueueHoldsTheFlushUntilResumed) {
    QueueRef queue = MakeQueue(2);
    Tally tally;
    queue->Pause();
    for (int index = 0; index < 10; ++index) queue->QueueRequest(MakeRequest(tally));
    FlushRef flush = MakeFlush(queue);
    ScThread flusher;
    auto flushed = flusher.Start([&] { flush->Flush(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(flushed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    queue->Resume();
    GetOrAbort(flushed, "a flush of a resumed queue");
    // All ten were queued before the flush, so they must be counted once it returns, although none
    // could run before Resume.
    EXPECT_EQ(tally.processed.load(), 10);
    queue->Stop();
}

// Several flushes of one queue at once, through separate objects and
// through one shared object: none may hold the threads against another.
TEST(ThreadedWorkQueueFlushTest, ConcurrentFlushesOfOneQueueAllReturn) {
    // The danger is a deadlock: with four threads, two flushes that each held two of them and
    // waited for two more would never end.
    QueueRef queue = MakeQueue(4);
    FlushRef shared = MakeFlush(queue);
    constexpr int kFlushers = 6;
    // Code under the thread sanitizer runs much slower, so a quarter of the rounds has to do
    // there.
    const int rounds = kUnderThreadSanitizer ? 100 : 400;
    std::vector<std::future<void>> done;
    std::vector<std::unique_ptr<ScThread>> flushers;
    Tally tally;
    for (int index = 0; index < kFlushers; ++index) {
        flushers.emplace_back(new ScThread);
        done.push_back(flushers.back()->Start([&, index] {
            // Each flusher has a flush of its own but only those with an even index use it; 1, 3
            // and 5 all call Flush on the shared object, often at the same time.
            FlushRef own = MakeFlush(queue);
            for (int round = 0; round < rounds; ++round) {
                queue->QueueRequest(MakeRequest(tally));
                (index % 2 == 0 ? own : shared)->Flush();
            }
        }));
    }
    for (auto& flusher : done) GetOrAbort(flusher, "concurrent flushes");
    // Each flusher flushes after each post, its last one included, so nothing is outstanding: 6 *
    // 400 = 2400 requests, or 600 under the thread sanitizer.
    EXPECT_EQ(tally.processed.load(), kFlushers * rounds);
    queue->Stop();
}

// ---------------------------------------------------------------- stress

namespace {

// The smallest request: marks its slot and counts itself done on its queue.
class TinyRequest final : public TeskObject<TinyRequest, IThreadedQueueRequest> {
public:
    // The request owns neither pointer, so the slot and the counter must outlive it, wherever it
    // waits.
    TinyRequest(std::atomic<unsigned char>* ioSlot, std::atomic<long>* ioDone) : mSlot(ioSlot), mDone(ioDone) {}
    void Process() override {
        // Relaxed order is enough here because the slots are read only after the final flushes.
        mSlot->fetch_add(1, std::memory_order_relaxed);
        // Raised last, so whoever sees this count may rely on the slot being marked. The flushers
        // compare it with posted while requests are still running.
        mDone->fetch_add(1, std::memory_order_seq_cst);
    }

private:
    std::atomic<unsigned char>* mSlot;
    std::atomic<long>* mDone;
};

} // namespace

TEST(ThreadedWorkQueueStressTest, EveryRequestRunsOnceAndEveryFlushWaitsForWhatCameBefore) {
    constexpr long kRequests = 1000000;
    constexpr int kPosters = 4;
    constexpr int kFlushers = 3;

    SharedThreadedWorkQueue shared;
    const std::vector<QueueRef> queues = {shared.RetrieveOrCreate(ThreadPriorities::kNormal),
                                          shared.RetrieveOrCreateSingleThreaded(ThreadPriorities::kNormal),
                                          MakeQueue(3, "Q", "stress")};
    const int queueCount = static_cast<int>(queues.size());
    std::vector<std::atomic<unsigned char>> slots(static_cast<std::size_t>(kRequests));
    std::vector<std::atomic<long>> posted(queues.size()), finished(queues.size());
    // One flush per queue, used by all flushers, so that calls through a shared object meet calls
    // through separate ones.
    std::vector<FlushRef> sharedFlushes;
    for (const QueueRef& queue : queues) sharedFlushes.push_back(MakeFlush(queue));

    std::atomic<int> postersLeft{kPosters};
    std::atomic<long> refused{0}, early{0}, flushes{0};
    std::vector<std::thread> threads;
    for (int poster = 0; poster < kPosters; ++poster) {
        threads.emplace_back([&, poster] {
            std::minstd_rand random(static_cast<unsigned>(poster + 1));
            // The posters share out the indexes without overlap: poster 1 takes 1, 5, 9 and so on.
            // Each of the 1000000 slots therefore belongs to exactly one request.
            for (long index = poster; index < kRequests; index += kPosters) {
                const int queue = static_cast<int>(random() % static_cast<unsigned>(queueCount));
                if (!queues[queue]->QueueRequest(
                        RequestRef(new TinyRequest(&slots[static_cast<std::size_t>(index)], &finished[queue]))))
                    ++refused;
                // Counted only after QueueRequest has returned. Counting first would let a flusher
                // expect a request that was not in the queue yet, and report a flush as early
                // without cause.
                posted[queue].fetch_add(1, std::memory_order_seq_cst);
            }
            --postersLeft;
        });
    }
    for (int flusher = 0; flusher < kFlushers; ++flusher) {
        threads.emplace_back([&, flusher] {
            std::minstd_rand random(static_cast<unsigned>(100 + flusher));
            std::vector<FlushRef> own;
            for (const QueueRef& queue : queues) own.push_back(MakeFlush(queue));
            while (postersLeft.load() > 0) {
                const int queue = static_cast<int>(random() % static_cast<unsigned>(queueCount));
                // Must be read before the flush. If it says 120, those 120 requests were queued
                // earlier, so finished has to be at least 120 afterwards. It may be more, because
                // the posters go on.
                const long before = posted[queue].load(std::memory_order_seq_cst);
                (random() % 2 == 0 ? own : sharedFlushes)[static_cast<std::size_t>(queue)]->Flush();
                if (finished[queue].load(std::memory_order_seq_cst) < before) ++early;
                ++flushes;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The posters are done, so one more flush of each queue brings finished up to posted without
    // any other wait.
    for (const FlushRef& flush : sharedFlushes) flush->Flush();

    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(early.load(), 0);
    // If no flusher had got a turn, the zero in early would prove nothing.
    EXPECT_GT(flushes.load(), 0);
    RecordProperty("flushes", static_cast<int>(flushes.load()));
    long done = 0;
    for (int queue = 0; queue < queueCount; ++queue) {
        EXPECT_EQ(finished[queue].load(), posted[queue].load());
        done += finished[queue].load();
    }
    EXPECT_EQ(done, kRequests);
    long wrong = 0;
    // A slot must be exactly 1: 0 is a request that was lost, 2 one that ran twice.
    for (const auto& slot : slots) wrong += slot.load() != 1;
    EXPECT_EQ(wrong, 0);
    // The slots and counters go out of scope before the queues do, and requests hold plain
    // pointers to them, so the queues are stopped first.
    for (const QueueRef& queue : queues) queue->Stop();
}
