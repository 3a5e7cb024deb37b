// Threaded work queues against Boost.Asio's thread_pool and oneTBB's
// task_group, in the same run:
// - Tiny: one thread queues a batch of tiny requests (one relaxed increment
//   each), then waits until all have run; requests per second on 1, 4 and 8
//   threads. A work-queue request is an object made for each post, as clients
//   write them; Asio and TBB get a lambda.
// - TinyReused: the same, but the work queue posts one request object again
//   and again (each post counts it), which spares the allocation; compared
//   with the others' Tiny.
// - FlushRoundTrip: queue one tiny request and wait until everything queued
//   has finished; round trips per second. The queue waits with
//   ThreadedWorkQueueFlush (one request per thread, all held at once); Asio
//   in two ways: with a count of pending requests and a condition variable,
//   which is what a thread_pool user writes when every post is counted
//   (AsioPool), and with the same promise as the flush, one request per
//   thread that arrives at a std::latch and waits there until all have
//   (AsioLatch). TBB's task_group::wait is not compared here: it runs the
//   request on the waiting thread, which is not the same work.
// After the table, the ratios work queue / other for each case: per second
// (above 1: the work queue is faster) and the whole process's CPU time per
// iteration (below 1: cheaper), each as min and median over paired
// repetitions; then the flush of one queued request on 4 threads as time and
// CPU against Asio + latch.
// TBB runs in two ways. TbbTaskGroup is task_group as it is used: the thread
// that posts spawns into its own slot of the arena and runs requests itself
// while it waits; the arena has n slots in all (n - 1 workers and that
// thread), so that n threads run requests on each side. TbbEnqueue keeps the
// posting thread out, as the work queue does: it enqueues into an arena of n
// workers and waits as the Asio pool's user does.
#include "TeskSharedThreadedWorkQueue.h"
#include "TeskThreadedWorkQueue.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#if defined(TESK_BENCH_HAVE_TBB)
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr long kBatch = 100000;

using RequestRef = Tesk::InterfaceRef<Tesk::IThreadedQueueRequest, Tesk::IThreadedQueueRequest>;

class TinyRequest final : public Tesk::TeskObject<TinyRequest, Tesk::IThreadedQueueRequest> {
public:
    explicit TinyRequest(std::atomic<long>& ioCounter) : mCounter(ioCounter) {}
    void Process() override { mCounter.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<long>& mCounter;
};

struct WorkQueue {
    explicit WorkQueue(int inThreads)
        : mQueue(new Tesk::ThreadedWorkQueue), mFlush(new Tesk::ThreadedWorkQueueFlush), mReused(new TinyRequest(mCounter)) {
        mQueue->Initialize(Tesk::ThreadPriorities::kNormal, inThreads, Tesk::ConstString("bench"),
                           Tesk::ConstString("Bench"));
        mFlush->Init(mQueue);
    }
    ~WorkQueue() { mQueue->Stop(); }
    void Post() { mQueue->QueueRequest(RequestRef(new TinyRequest(mCounter))); }
    void PostReused() { mQueue->QueueRequest(mReused); }
    template <typename Body>
    void Batch(Body&& inBody) {
        inBody();
        mFlush->Flush();
    }

    std::atomic<long> mCounter{0};
    Tesk::InterfaceRef<Tesk::ThreadedWorkQueue, Tesk::TeskUnknown> mQueue;
    Tesk::InterfaceRef<Tesk::ThreadedWorkQueueFlush, Tesk::TeskUnknown> mFlush;
    RequestRef mReused;
};

// Requests posted and not yet run, and a wait until there are none: how a
// user of a pool without a flush of its own waits for what it posted.
struct PendingCount {
    void Add() { mPending.fetch_add(1, std::memory_order_relaxed); }
    void Done() {
        if (mPending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mMutex);
            mIdle.notify_all();
        }
    }
    void WaitForNone() {
        std::unique_lock<std::mutex> lock(mMutex);
        mIdle.wait(lock, [this] { return mPending.load(std::memory_order_acquire) == 0; });
    }

    std::atomic<long> mPending{0};
    std::mutex mMutex;
    std::condition_variable mIdle;
};

struct AsioPool {
    explicit AsioPool(int inThreads) : mPool(static_cast<std::size_t>(inThreads)) {}
    ~AsioPool() { mPool.join(); }
    void Post() {
        mPending.Add();
        boost::asio::post(mPool, [this] {
            mCounter.fetch_add(1, std::memory_order_relaxed);
            mPending.Done();
        });
    }
    template <typename Body>
    void Batch(Body&& inBody) {
        inBody();
        mPending.WaitForNone();
    }

    std::atomic<long> mCounter{0};
    PendingCount mPending;
    boost::asio::thread_pool mPool;
};

// The flush's promise on an Asio pool: one request per thread, each held at a
// latch until all have arrived, so that everything posted before has
// finished on every thread. The latch is shared with the requests, which may
// still be leaving it when the waiting thread has gone on.
struct AsioLatch {
    explicit AsioLatch(int inThreads) : mThreads(inThreads), mPool(static_cast<std::size_t>(inThreads)) {}
    ~AsioLatch() { mPool.join(); }
    void Post() {
        boost::asio::post(mPool, [this] { mCounter.fetch_add(1, std::memory_order_relaxed); });
    }
    template <typename Body>
    void Batch(Body&& inBody) {
        inBody();
        auto gathered = std::make_shared<std::latch>(mThreads + 1);
        for (int thread = 0; thread < mThreads; ++thread)
            boost::asio::post(mPool, [gathered] { gathered->arrive_and_wait(); });
        gathered->arrive_and_wait();
    }

    std::atomic<long> mCounter{0};
    const std::ptrdiff_t mThreads;
    boost::asio::thread_pool mPool;
};

#if defined(TESK_BENCH_HAVE_TBB)
// n threads run requests on both sides (n + 1 slots, as this bench had, gave TBB one thread more).
struct TbbTaskGroup {
    explicit TbbTaskGroup(int inThreads) : mArena(inThreads, 1) { mArena.initialize(); }
    void Post() {
        mGroup.run([this] { mCounter.fetch_add(1, std::memory_order_relaxed); });
    }
    // Posts and waits inside the arena, as task_group is used.
    template <typename Body>
    void Batch(Body&& inBody) {
        mArena.execute([&] {
            inBody();
            mGroup.wait();
        });
    }

    std::atomic<long> mCounter{0};
    tbb::task_arena mArena;
    tbb::task_group mGroup;
};
// The waiting thread kept out: an arena of inThreads workers that the posting
// thread enqueues into, then waits as the Asio pool's user does.
struct TbbEnqueue {
    explicit TbbEnqueue(int inThreads) : mArena(inThreads, 0) { mArena.initialize(); }
    void Post() {
        mPending.Add();
        mArena.enqueue([this] {
            mCounter.fetch_add(1, std::memory_order_relaxed);
            mPending.Done();
        });
    }
    template <typename Body>
    void Batch(Body&& inBody) {
        inBody();
        mPending.WaitForNone();
    }

    std::atomic<long> mCounter{0};
    PendingCount mPending;
    tbb::task_arena mArena;
};
#endif

template <typename Pool>
void BM_Tiny(benchmark::State& ioState) {
    Pool pool(static_cast<int>(ioState.range(0)));
    for (auto _ : ioState) {
        pool.Batch([&] {
            for (long index = 0; index < kBatch; ++index) pool.Post();
        });
    }
    if (pool.mCounter.load() != static_cast<long>(ioState.iterations()) * kBatch) ioState.SkipWithError("requests lost");
    ioState.SetItemsProcessed(static_cast<long>(ioState.iterations()) * kBatch);
}

void BM_TinyReused(benchmark::State& ioState) {
    WorkQueue pool(static_cast<int>(ioState.range(0)));
    for (auto _ : ioState) {
        pool.Batch([&] {
            for (long index = 0; index < kBatch; ++index) pool.PostReused();
        });
    }
    if (pool.mCounter.load() != static_cast<long>(ioState.iterations()) * kBatch) ioState.SkipWithError("requests lost");
    ioState.SetItemsProcessed(static_cast<long>(ioState.iterations()) * kBatch);
}

template <typename Pool>
void BM_FlushRoundTrip(benchmark::State& ioState) {
    Pool pool(static_cast<int>(ioState.range(0)));
    for (auto _ : ioState) pool.Batch([&] { pool.Post(); });
    if (pool.mCounter.load() != static_cast<long>(ioState.iterations())) ioState.SkipWithError("requests lost");
    ioState.SetItemsProcessed(static_cast<long>(ioState.iterations()));
}

TESK_POOL_BENCH(BM_Tiny, WorkQueue);
TESK_POOL_BENCH(BM_Tiny, AsioPool);
BENCHMARK(BM_TinyReused)->Apply(TeskBench::PoolThreadCounts);
TESK_POOL_BENCH(BM_FlushRoundTrip, WorkQueue);
TESK_POOL_BENCH(BM_FlushRoundTrip, AsioPool);
TESK_POOL_BENCH(BM_FlushRoundTrip, AsioLatch);
#if defined(TESK_BENCH_HAVE_TBB)
TESK_POOL_BENCH(BM_Tiny, TbbTaskGroup);
TESK_POOL_BENCH(BM_Tiny, TbbEnqueue);
#endif

} // namespace

int main(int argc, char** argv) {
    if (!TeskBench::CommandLine().Parse(argc, argv)) return 1;
    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // TinyReused is compared with the others' Tiny.
    std::printf("\nper second, work queue / other (above 1: the work queue is faster):\n");
    TeskBench::PrintVersusTable(reporter,
                                {{"Tiny", "BM_Tiny<WorkQueue>", "BM_Tiny"},
                                 {"TinyReused", "BM_TinyReused", "BM_Tiny"},
                                 {"FlushRoundTrip", "BM_FlushRoundTrip<WorkQueue>", "BM_FlushRoundTrip"}},
                                {"AsioPool", "AsioLatch", "TbbTaskGroup", "TbbEnqueue"}, {"1", "4", "8"});
    const char* const ours = "BM_FlushRoundTrip<WorkQueue>/4";
    const char* const theirs = "BM_FlushRoundTrip<AsioLatch>/4";
    const TeskBench::PairedRatio time = reporter.TimeRatio(ours, theirs);
    if (time)
        std::printf("\nflush of 1 queued request, 4 threads, work queue / Asio + latch: time %s, CPU %s (%zu pairs)\n",
                    time.Text().c_str(), reporter.CpuRatio(ours, theirs).Text().c_str(), time.mCount);
    std::printf("  (aims: at least 1x Asio, at least 0.8x oneTBB; flush time at most 1x, CPU at most 2x)\n");
    benchmark::Shutdown();
    return 0;
}
