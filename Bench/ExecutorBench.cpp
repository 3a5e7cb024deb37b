// The base library's threaded executor against Boost.Asio's thread_pool and
// oneTBB (task_group, and task_arena::enqueue), in the same run:
// - Tiny: one thread posts a batch of tiny requests (one atomic decrement
//   each) and waits until all have run; requests per second on 1, 4, 8 threads.
// - TinyFrom4: four threads post a quarter of the batch each.
// - RoundTrip: post one request and wait for it to have run (wake-up latency),
//   again and again, so the workers are warm (some still spinning).
// - IdleRoundTrip: the same after 1 ms of idle, when every worker sleeps:
//   the time is the round trip alone, the CPU that of the whole process over
//   the idle millisecond and the round trip (what spinning after the last
//   request costs is counted).
// After the table, the ratios nuvacore / other for each case: requests per
// second (above 1: faster) and the whole process's CPU time per batch (below
// 1: cheaper), each as min and median over paired repetitions.
// TBB's task_group lets the posting thread join in while it waits, so it runs
// the batch on one thread more than the others.
#include "nuvacore/threads/AsyncExecutor.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#if defined(TESK_BENCH_HAVE_TBB)
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long kBatch = 200000;
constexpr int kPosters = 4;

// Counts requests down and wakes the waiting thread at zero.
class Countdown {
public:
    void Reset(long inCount) { mRemaining.store(inCount, std::memory_order_relaxed); mDone = false; }
    void Arrive() {
        if (mRemaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
            mCondition.notify_one();
        }
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait(lock, [this] { return mDone; });
    }

private:
    std::atomic<long> mRemaining{0};
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mDone = false;
};

struct NuvaPool {
    explicit NuvaPool(int inThreads)
        : mExecutor(nuvacore::threads::CreateAsyncThreadedExecutor("bench", inThreads, 3,
                                                                   nuvacore::threads::ThreadCallback(),
                                                                   nuvacore::threads::ThreadCallback())) {}
    template <typename F>
    void Post(F&& inCall) { mExecutor->Post(std::forward<F>(inCall)); }
    template <typename Body>
    void Batch(Body&& inBody) { inBody(); }

    nuvacore::threads::AsyncExecutorPtr mExecutor;
};

struct AsioPool {
    explicit AsioPool(int inThreads) : mPool(static_cast<std::size_t>(inThreads)) {}
    ~AsioPool() { mPool.join(); }
    template <typename F>
    void Post(F&& inCall) { boost::asio::post(mPool, std::forward<F>(inCall)); }
    template <typename Body>
    void Batch(Body&& inBody) { inBody(); }

    boost::asio::thread_pool mPool;
};

#if defined(TESK_BENCH_HAVE_TBB)
struct TbbEnqueue {
    explicit TbbEnqueue(int inThreads) : mArena(inThreads, 0) { mArena.initialize(); }
    template <typename F>
    void Post(F&& inCall) { mArena.enqueue(std::forward<F>(inCall)); }
    template <typename Body>
    void Batch(Body&& inBody) { inBody(); }

    tbb::task_arena mArena;
};

struct TbbTaskGroup {
    explicit TbbTaskGroup(int inThreads) : mArena(inThreads + 1, 1) { mArena.initialize(); }
    template <typename F>
    void Post(F&& inCall) { mGroup.run(std::forward<F>(inCall)); }
    // Posts and waits inside the arena, as task_group is used.
    template <typename Body>
    void Batch(Body&& inBody) {
        mArena.execute([&] {
            inBody();
            mGroup.wait();
        });
    }

    tbb::task_arena mArena;
    tbb::task_group mGroup;
};
#endif

template <typename Pool>
void BM_Tiny(benchmark::State& ioState) {
    Pool pool(static_cast<int>(ioState.range(0)));
    Countdown countdown;
    for (auto _ : ioState) {
        countdown.Reset(kBatch);
        pool.Batch([&] {
            for (long index = 0; index < kBatch; ++index) pool.Post([&countdown] { countdown.Arrive(); });
        });
        countdown.Wait();
    }
    ioState.SetItemsProcessed(ioState.iterations() * kBatch);
}

template <typename Pool>
void BM_TinyFrom4(benchmark::State& ioState) {
    Pool pool(static_cast<int>(ioState.range(0)));
    Countdown countdown;
    for (auto _ : ioState) {
        countdown.Reset(kBatch);
        std::vector<std::thread> posters;
        for (int poster = 0; poster < kPosters; ++poster) {
            posters.emplace_back([&] {
                pool.Batch([&] {
                    for (long index = 0; index < kBatch / kPosters; ++index)
                        pool.Post([&countdown] { countdown.Arrive(); });
                });
            });
        }
        for (std::thread& poster : posters) poster.join();
        countdown.Wait();
    }
    ioState.SetItemsProcessed(ioState.iterations() * kBatch);
}

template <typename Pool>
void BM_RoundTrip(benchmark::State& ioState) {
    Pool pool(static_cast<int>(ioState.range(0)));
    Countdown countdown;
    for (auto _ : ioState) {
        countdown.Reset(1);
        pool.Batch([&] { pool.Post([&countdown] { countdown.Arrive(); }); });
        countdown.Wait();
    }
    ioState.SetItemsProcessed(ioState.iterations());
}

template <typename Pool>
void BM_IdleRoundTrip(benchmark::State& ioState) {
    Pool pool(static_cast<int>(ioState.range(0)));
    Countdown countdown;
    for (auto _ : ioState) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = std::chrono::steady_clock::now();
        countdown.Reset(1);
        pool.Batch([&] { pool.Post([&countdown] { countdown.Arrive(); }); });
        countdown.Wait();
        ioState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    ioState.SetItemsProcessed(ioState.iterations());
}

// 1, 4 and 8 threads, a fixed count of idle round trips (each costs a
// millisecond of idle that the manual time leaves out).
void IdleThreadCounts(benchmark::internal::Benchmark* ioBenchmark) {
    ioBenchmark->Arg(1)->Arg(4)->Arg(8)->MeasureProcessCPUTime()->UseManualTime()->Iterations(400);
}

TESK_POOL_BENCH(BM_Tiny, NuvaPool);
TESK_POOL_BENCH(BM_Tiny, AsioPool);
TESK_POOL_BENCH(BM_TinyFrom4, NuvaPool);
TESK_POOL_BENCH(BM_TinyFrom4, AsioPool);
TESK_POOL_BENCH(BM_RoundTrip, NuvaPool);
TESK_POOL_BENCH(BM_RoundTrip, AsioPool);
BENCHMARK_TEMPLATE(BM_IdleRoundTrip, NuvaPool)->Apply(IdleThreadCounts);
BENCHMARK_TEMPLATE(BM_IdleRoundTrip, AsioPool)->Apply(IdleThreadCounts);
#if defined(TESK_BENCH_HAVE_TBB)
TESK_POOL_BENCH(BM_Tiny, TbbEnqueue);
TESK_POOL_BENCH(BM_Tiny, TbbTaskGroup);
TESK_POOL_BENCH(BM_TinyFrom4, TbbEnqueue);
TESK_POOL_BENCH(BM_RoundTrip, TbbEnqueue);
#endif

} // namespace

int main(int argc, char** argv) {
    return TeskBench::RunPoolVersus(argc, argv, "requests per second, nuvacore / other (above 1: nuvacore is faster):",
                                    {{"Tiny", "BM_Tiny<NuvaPool>", "BM_Tiny"},
                                     {"TinyFrom4", "BM_TinyFrom4<NuvaPool>", "BM_TinyFrom4"},
                                     {"RoundTrip", "BM_RoundTrip<NuvaPool>", "BM_RoundTrip"},
                                     {"IdleRoundTrip", "BM_IdleRoundTrip<NuvaPool>", "BM_IdleRoundTrip"}},
                                    {"AsioPool", "TbbEnqueue", "TbbTaskGroup"});
}
