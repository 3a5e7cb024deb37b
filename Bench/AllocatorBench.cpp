// Small-block allocation: Tesk::Allocator against glibc malloc/free and
// mimalloc (mi_malloc/mi_free_size), for 4- and 24-byte blocks, in one run;
// and large buffers through the memory recycler against the same two.
//
//   Footprint  resident bytes per live block, each measured in a fresh child process
//   Batch      allocate 1000 blocks, touch each, free them in order; 1 and 8 threads
//   Churn      a working set of 4096 live blocks, one replaced per step; 1 and 8 threads
//   Mixed      a working set of 65,536 live blocks of 8 to 128 bytes per thread, one
//              replaced by one of a new random size per step; 1 and 4 threads
//   Handoff    4 producers allocate, 4 consumers free (every block crosses threads)
//              and pass them over in bundles of 32
//   Recycler   4 MiB buffers taken and given back, first and last byte touched;
//              Tesk::MemoryBuffer (Allocate, Release) and Tesk::MemoryBufferWrapper
//              against malloc/free and mi_malloc/mi_free_size of the same size;
//              1 and 4 threads
//
// Throughput is items_per_second (one allocation and one disposal per item).
// After the table, the ratios Tesk / glibc and Tesk / mimalloc of each pattern,
// size and thread count.
//
// Every side is told the block's size when it frees it where its interface
// lets it: ours must be, mimalloc gets mi_free_size. glibc takes free_sized
// (C23) only from 2.43 on; where the running glibc has none (Debian 12 has
// 2.36) its rows call plain free, which has to find the size in the chunk
// header, a load from the line the block itself starts on.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "TeskAllocator.h"
#include "TeskMemoryRecycler.h"

namespace {

struct TeskBlocks {
    static void* Allocate(std::size_t inSize) { return Tesk::Allocator::Allocate(inSize); }
    static void Dispose(void* inBlock, std::size_t inSize) { Tesk::Allocator::Dispose(inBlock, inSize); }
};

// free_sized where this glibc has it (looked up at start), free otherwise.
struct GlibcBlocks {
    using SizedFreeFunction = void (*)(void*, std::size_t);
    static inline SizedFreeFunction sFreeSized = nullptr;

    static void Load() { sFreeSized = reinterpret_cast<SizedFreeFunction>(::dlsym(RTLD_DEFAULT, "free_sized")); }
    static void* Allocate(std::size_t inSize) { return std::malloc(inSize); }
    static void Dispose(void* inBlock, std::size_t inSize) {
        if (sFreeSized)
            sFreeSized(inBlock, inSize);
        else
            std::free(inBlock);
    }
};

// Linking libmimalloc.so would replace malloc and free in the whole process
// (it exports them, and __libc_malloc too), leaving no glibc to compare with;
// so the library is loaded privately and called through its own entry points.
struct MimallocBlocks {
    using AllocateFunction = void* (*)(std::size_t);
    using DisposeFunction = void (*)(void*, std::size_t);
    static inline AllocateFunction sAllocate = nullptr;
    static inline DisposeFunction sDispose = nullptr;

    static bool Load() {
        void* library = ::dlopen(TESK_MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        sAllocate = reinterpret_cast<AllocateFunction>(::dlsym(library, "mi_malloc"));
        sDispose = reinterpret_cast<DisposeFunction>(::dlsym(library, "mi_free_size"));
        return sAllocate && sDispose;
    }
    static void* Allocate(std::size_t inSize) { return sAllocate(inSize); }
    static void Dispose(void* inBlock, std::size_t inSize) { sDispose(inBlock, inSize); }
};

// A large buffer held for one step: taken when made, given back when destroyed.
template <class Blocks>
class LargeBuffer {
public:
    explicit LargeBuffer(std::size_t inSize) : mSize(inSize), mData(Blocks::Allocate(inSize)) {}
    ~LargeBuffer() { Blocks::Dispose(mData, mSize); }
    void* Data() const { return mData; }

private:
    std::size_t mSize;
    void* mData;
};

// Large buffers through the recycler: the pool's own calls, which a holder
// of a Tesk::MemoryBuffer makes (Allocate, Release) ...
struct TeskRecycler {
    static void* Allocate(std::size_t inSize) {
        Tesk::MemoryBuffer buffer;
        buffer.Allocate(inSize);
        return buffer.mBuffer;
    }
    static void Dispose(void* inBlock, std::size_t inSize) {
        Tesk::MemoryBuffer buffer;
        buffer.mBuffer = inBlock;
        buffer.mSize = inSize;  // 4 MiB is a real size of its own
        buffer.Release();
    }
};

// ... and the wrapper that takes its block when made and gives it back when
// destroyed, which also holds a copy of the process-wide recycler pointer
// while it works (two increments and two decrements of one shared count).
struct TeskWrapper {};
template <>
class LargeBuffer<TeskWrapper> {
public:
    explicit LargeBuffer(std::size_t inSize) : mBuffer(static_cast<unsigned int>(inSize)) {}
    void* Data() const { return mBuffer.mBuffer; }

private:
    Tesk::MemoryBufferWrapper mBuffer;
};

inline void Touch(void* inBlock) {
    *static_cast<volatile unsigned char*>(inBlock) = 1;
    benchmark::DoNotOptimize(inBlock);
}

// ---------------------------------------------------------------- Footprint
long ResidentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

template <class Blocks, std::size_t kSize>
void Footprint(benchmark::State& state) {
    constexpr long kBlocks = 1000000;
    double perBlock = 0;
    for (auto _ : state) {
        int channel[2];
        if (::pipe(channel) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            std::vector<void*> blocks(kBlocks);  // resident before the measurement starts
            const long before = ResidentBytes();
            for (long i = 0; i < kBlocks; ++i) {
                blocks[i] = Blocks::Allocate(kSize);
                Touch(blocks[i]);
            }
            const double bytes = double(ResidentBytes() - before) / kBlocks;
            if (::write(channel[1], &bytes, sizeof bytes) != sizeof bytes) ::_exit(1);
            ::_exit(0);
        }
        ::close(channel[1]);
        if (child < 0 || ::read(channel[0], &perBlock, sizeof perBlock) != sizeof perBlock)
            state.SkipWithError("measuring child failed");
        ::close(channel[0]);
        if (child > 0) ::waitpid(child, nullptr, 0);
    }
    state.counters["bytes_per_block"] = perBlock;
}

// ---------------------------------------------------------------- Batch
template <class Blocks, std::size_t kSize>
void Batch(benchmark::State& state) {
    constexpr int kBatch = 1000;
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = Blocks::Allocate(kSize);
            Touch(block);
        }
        for (void* block : blocks) Blocks::Dispose(block, kSize);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---------------------------------------------------------------- Churn
template <class Blocks, std::size_t kSize>
void Churn(benchmark::State& state) {
    constexpr std::uint32_t kLive = 4096;
    std::vector<void*> blocks(kLive);
    for (void*& block : blocks) block = Blocks::Allocate(kSize);
    std::uint32_t random = 2463534242u + static_cast<std::uint32_t>(state.thread_index());
    for (auto _ : state) {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        void*& slot = blocks[random % kLive];
        Blocks::Dispose(slot, kSize);
        slot = Blocks::Allocate(kSize);
        Touch(slot);
    }
    for (void* block : blocks) Blocks::Dispose(block, kSize);
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------- Mixed
// Each thread its own working set; the sizes (and the slots replaced) follow
// the same random sequence for every allocator.
template <class Blocks>
void Mixed(benchmark::State& state) {
    constexpr std::uint32_t kLive = 65536;
    constexpr std::uint32_t kMinSize = 8, kMaxSize = 128;
    std::uint32_t random = 2463534242u + 977u * static_cast<std::uint32_t>(state.thread_index());
    auto next = [&random] {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return random;
    };
    std::vector<void*> blocks(kLive);
    std::vector<std::uint8_t> sizes(kLive);
    for (std::uint32_t i = 0; i < kLive; ++i) {
        sizes[i] = static_cast<std::uint8_t>(kMinSize + next() % (kMaxSize - kMinSize + 1));
        blocks[i] = Blocks::Allocate(sizes[i]);
        Touch(blocks[i]);
    }
    for (auto _ : state) {
        const std::uint32_t value = next();
        const std::uint32_t slot = value % kLive;
        Blocks::Dispose(blocks[slot], sizes[slot]);
        const std::size_t size = kMinSize + (value >> 16) % (kMaxSize - kMinSize + 1);
        sizes[slot] = static_cast<std::uint8_t>(size);
        blocks[slot] = Blocks::Allocate(size);
        Touch(blocks[slot]);
    }
    for (std::uint32_t i = 0; i < kLive; ++i) Blocks::Dispose(blocks[i], sizes[i]);
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------- Recycler
// One buffer taken, its first and last byte written, and given back, per step.
template <class Blocks>
void Recycler(benchmark::State& state) {
    constexpr std::size_t kSize = 4 * 1024 * 1024;
    for (auto _ : state) {
        LargeBuffer<Blocks> buffer(kSize);
        volatile unsigned char* bytes = static_cast<volatile unsigned char*>(buffer.Data());
        bytes[0] = 1;
        bytes[kSize - 1] = 1;
        benchmark::DoNotOptimize(buffer.Data());
    }
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------- Handoff
// A single-producer, single-consumer ring that carries blocks in bundles of
// 32, the way work queues hand over batches of small messages; the ring's
// own cost stays small beside the allocator's.
struct Ring {
    static constexpr std::size_t kCapacity = 64;
    static constexpr int kBundle = 32;
    struct Bundle {
        void* blocks[kBundle];
    };
    alignas(64) std::atomic<std::size_t> head{0};
    alignas(64) std::atomic<std::size_t> tail{0};
    alignas(64) Bundle slots[kCapacity];

    Bundle& StartPush() {
        const std::size_t at = head.load(std::memory_order_relaxed);
        while (at - tail.load(std::memory_order_acquire) == kCapacity) std::this_thread::yield();
        return slots[at % kCapacity];
    }
    void FinishPush() { head.store(head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    Bundle& StartPop() {
        const std::size_t at = tail.load(std::memory_order_relaxed);
        while (head.load(std::memory_order_acquire) == at) std::this_thread::yield();
        return slots[at % kCapacity];
    }
    void FinishPop() { tail.store(tail.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
};

template <class Blocks, std::size_t kSize>
void Handoff(benchmark::State& state) {
    constexpr int kPairs = 4;
    constexpr int kBundlesPerProducer = 20000;
    for (auto _ : state) {
        std::vector<Ring> rings(kPairs);
        std::vector<std::thread> threads;
        for (int p = 0; p < kPairs; ++p) {
            threads.emplace_back([&ring = rings[p]] {
                for (int i = 0; i < kBundlesPerProducer; ++i) {
                    Ring::Bundle& bundle = ring.StartPush();
                    for (void*& block : bundle.blocks) {
                        block = Blocks::Allocate(kSize);
                        Touch(block);
                    }
                    ring.FinishPush();
                }
            });
            threads.emplace_back([&ring = rings[p]] {
                for (int i = 0; i < kBundlesPerProducer; ++i) {
                    Ring::Bundle& bundle = ring.StartPop();
                    for (void* block : bundle.blocks) Blocks::Dispose(block, kSize);
                    ring.FinishPop();
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    state.SetItemsProcessed(state.iterations() * kPairs * kBundlesPerProducer * Ring::kBundle);
}

} // namespace

#define TESK_ALLOCATOR_BENCH(pattern, blocks, size) \
    BENCHMARK_TEMPLATE(pattern, blocks, size)->Name(#pattern "/" #blocks "/" #size)

#define TESK_FOOTPRINT(blocks, size) TESK_ALLOCATOR_BENCH(Footprint, blocks, size)->Iterations(1)
TESK_FOOTPRINT(TeskBlocks, 4);
TESK_FOOTPRINT(GlibcBlocks, 4);
TESK_FOOTPRINT(MimallocBlocks, 4);
TESK_FOOTPRINT(TeskBlocks, 24);
TESK_FOOTPRINT(GlibcBlocks, 24);
TESK_FOOTPRINT(MimallocBlocks, 24);

#define TESK_THREADED(pattern, blocks, size) \
    TESK_ALLOCATOR_BENCH(pattern, blocks, size)->Threads(1)->Threads(8)->UseRealTime()
TESK_THREADED(Batch, TeskBlocks, 4);
TESK_THREADED(Batch, GlibcBlocks, 4);
TESK_THREADED(Batch, MimallocBlocks, 4);
TESK_THREADED(Batch, TeskBlocks, 24);
TESK_THREADED(Batch, GlibcBlocks, 24);
TESK_THREADED(Batch, MimallocBlocks, 24);
TESK_THREADED(Churn, TeskBlocks, 4);
TESK_THREADED(Churn, GlibcBlocks, 4);
TESK_THREADED(Churn, MimallocBlocks, 4);
TESK_THREADED(Churn, TeskBlocks, 24);
TESK_THREADED(Churn, GlibcBlocks, 24);
TESK_THREADED(Churn, MimallocBlocks, 24);

#define TESK_MIXED(blocks) \
    BENCHMARK_TEMPLATE(Mixed, blocks)->Name("Mixed/" #blocks "/8-128")->Threads(1)->Threads(4)->UseRealTime()
TESK_MIXED(TeskBlocks);
TESK_MIXED(GlibcBlocks);
TESK_MIXED(MimallocBlocks);

#define TESK_RECYCLER(blocks) \
    BENCHMARK_TEMPLATE(Recycler, blocks)->Name("Recycler/" #blocks "/4MiB")->Threads(1)->Threads(4)->UseRealTime()
TESK_RECYCLER(TeskRecycler);
TESK_RECYCLER(TeskWrapper);
TESK_RECYCLER(GlibcBlocks);
TESK_RECYCLER(MimallocBlocks);

#define TESK_HANDOFF(blocks, size) TESK_ALLOCATOR_BENCH(Handoff, blocks, size)->UseRealTime()->Unit(benchmark::kMillisecond)
TESK_HANDOFF(TeskBlocks, 4);
TESK_HANDOFF(GlibcBlocks, 4);
TESK_HANDOFF(MimallocBlocks, 4);
TESK_HANDOFF(TeskBlocks, 24);
TESK_HANDOFF(GlibcBlocks, 24);
TESK_HANDOFF(MimallocBlocks, 24);

namespace {

// One line per case: Tesk's figure over glibc's and mimalloc's, min and median
// over paired repetitions. inRun is the run's name after the pattern and the
// allocator ("/4/real_time/threads:1").
void PrintVersus(const TeskBench::RatioReporter& inReporter, const std::string& inPattern, const std::string& inRun,
                 const char* inCounter, const std::string& inLabel, const char* inOurs = "TeskBlocks") {
    const std::string ours = inPattern + "/" + inOurs + inRun;
    if (inReporter.Counter(ours, inCounter) <= 0) return;
    std::printf("  %-24s", inLabel.c_str());
    for (const char* other : {"Glibc", "Mimalloc"}) {
        const TeskBench::PairedRatio ratio =
            inReporter.CounterRatio(ours, inPattern + "/" + other + "Blocks" + inRun, inCounter);
        if (ratio) std::printf("  vs %-8s %s", other, ratio.Text().c_str());
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (!MimallocBlocks::Load()) {
        std::fprintf(stderr, "cannot load mimalloc from %s\n", TESK_MIMALLOC_LIBRARY);
        return 1;
    }
    GlibcBlocks::Load();
    std::printf("glibc rows free with %s\n", GlibcBlocks::sFreeSized ? "free_sized" : "free (this glibc has no free_sized)");
    if (!TeskBench::CommandLine().Parse(argc, argv)) return 1;
    Tesk::StartupMemoryRecycler();  // as Foundation::Initialize does
    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nitems per second, Tesk / other (above 1: Tesk is faster):\n");
    for (const std::string pattern : {"Batch", "Churn"})
        for (const std::string size : {"4", "24"})
            for (const std::string threads : {"1", "8"})
                PrintVersus(reporter, pattern, "/" + size + "/real_time/threads:" + threads, "items_per_second",
                            pattern + " " + size + " B, " + threads + (threads == "1" ? " thread" : " threads"));
    for (const std::string threads : {"1", "4"}) {
        const std::string label = threads + (threads == "1" ? " thread" : " threads");
        PrintVersus(reporter, "Mixed", "/8-128/real_time/threads:" + threads, "items_per_second",
                    "Mixed 8-128 B, " + label);
        PrintVersus(reporter, "Recycler", "/4MiB/real_time/threads:" + threads, "items_per_second",
                    "Recycler 4 MiB, " + label, "TeskRecycler");
        PrintVersus(reporter, "Recycler", "/4MiB/real_time/threads:" + threads, "items_per_second",
                    "Wrapper 4 MiB, " + label, "TeskWrapper");
    }
    for (const std::string size : {"4", "24"})
        PrintVersus(reporter, "Handoff", "/" + size + "/real_time", "items_per_second", "Handoff " + size + " B");
    std::printf("bytes per live block, Tesk / other (below 1: Tesk uses less):\n");
    for (const std::string size : {"4", "24"})
        PrintVersus(reporter, "Footprint", "/" + size, "bytes_per_block", "Footprint " + size + " B");
    benchmark::Shutdown();
    Tesk::TerminateMemoryRecycler();
    return 0;
}
