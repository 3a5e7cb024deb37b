// Small-block allocator.
//
// Each thread keeps, per size class, an active list, which allocations pop
// and disposals push, and a small stack of full spare batches. A full active
// list becomes a spare; a spare beyond the thread's limit goes to the
// thread's overflow, and an empty active list takes a spare, then a batch
// from its own overflow, then one from the class's shared pool. Batches are
// linked lists of exactly one batch size, so moving them costs one locked
// pointer swap. The spare limit starts at one batch and grows each time the
// thread fetches from the shared pool or overflows, up to about 64 KiB per
// class. A thread that allocates and frees in large bursts thus gets its own
// blocks back: handing a thread's freed blocks to other threads mixes the
// blocks of different threads on the same cache lines and spreads each
// thread's working set over more pages, which made churn on 4 threads nearly
// three times as slow per operation as on one. Another thread takes a batch
// from an overflow only when the shared pool and the retired caches have
// none, before it carves new memory.
//
// Blocks do not belong to a thread: one disposed of on another thread simply
// joins that thread's cache. When a thread ends (pthread key destructor,
// which runs after the thread's C++ thread_local destructors) its cache is
// retired whole, blocks and all: the next new thread adopts it, and a class
// whose shared pool runs dry reclaims that class's blocks from retired
// caches before it carves new memory. (Spreading an ending thread's blocks
// over the pool instead scatters every later thread's blocks and costs about
// a third more per operation.) A thread that allocates after its cache is
// gone goes straight to the shared pool.
//
// New blocks are carved from 64 KiB clusters, each serving one size class,
// cut from 4 MiB master blocks mapped from the system. Each thread carves
// from a cluster of its own, so that its fresh blocks lie together; threads
// without a cache carve from the shared pool's. A new thread takes over the
// rest of an ended thread's clusters with its cache, and a thread whose
// cluster is used up takes over the rest of a retired cache's before it
// asks for a new one.
//
// Counters: each cache counts its own allocations and disposals per class
// (relaxed atomics written only by the owner, so a snapshot can read them);
// whenever a thread moves blocks of a class to or from the shared pool or
// its overflow it adds its change of that class to a process-wide live figure
// and raises the peak from it. Between two such moves a thread's change is
// bounded by what its active list and spares of the class can hold, which
// bounds the error of the peak.

#include "nuvacore/memory/SmallBlockAllocator.h"

#include <sys/mman.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "Sanitizers.h"
#include "nuvacore/threads/SpinPause.h"

#if defined(NUVACORE_ASAN)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

#define NUVACORE_LIKELY(x) __builtin_expect(!!(x), 1)
#define NUVACORE_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace nuvacore {
namespace {

constexpr std::size_t kStep = SmallBlockAllocator::kSizeClassStep;
constexpr std::size_t kClassCount = SmallBlockAllocator::kMaxSmallBlockSize / kStep;
constexpr std::size_t kClusterSize = 64 * 1024;
constexpr std::size_t kMasterBlockSize = 4 * 1024 * 1024;
// About 8 KiB of blocks per batch, between 16 and 256 blocks.
constexpr std::size_t kBatchBytes = 8 * 1024;
constexpr std::uint32_t kMinBatch = 16;
constexpr std::uint32_t kMaxBatch = 256;
// The most spare batches a thread keeps of one class hold about this much.
constexpr std::size_t kMaxSpareBytes = 64 * 1024;
// A thread folds its system-allocation counters into the peak this often.
constexpr std::uint32_t kSystemFoldInterval = 32;

static_assert(SmallBlockAllocator::kMaxSmallBlockSize % kStep == 0, "classes must tile the small range");
static_assert(kMasterBlockSize % kClusterSize == 0, "clusters must tile a master block");

// A free block: the link to the next block of its list, and in the first
// block of a batch in the shared pool, the link to the next batch.
struct Block {
    Block* next;
    Block* nextBatch;
};

inline std::size_t ClassIndex(std::size_t inSize) {
    return (inSize - (inSize != 0)) / kStep;
}
constexpr std::size_t ClassSize(std::size_t inClass) {
    return (inClass + 1) * kStep;
}
constexpr std::uint32_t BatchSize(std::size_t inClass) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(kMaxBatch, std::max<std::size_t>(kMinBatch, kBatchBytes / ClassSize(inClass))));
}
constexpr std::uint32_t SpareCap(std::size_t inClass) {
    return static_cast<std::uint32_t>(
        std::max<std::size_t>(1, kMaxSpareBytes / (BatchSize(inClass) * ClassSize(inClass))));
}

// Guards the shared pools, whose critical sections are a few pointer moves:
// spinning is much cheaper than sleeping for them. Yields after a while, in
// case the holder was preempted (or is mapping a new master block).
class SpinLock {
public:
    void lock() {
        unsigned spins = 0;
        while (mLocked.exchange(true, std::memory_order_acquire)) {
            while (mLocked.load(std::memory_order_relaxed)) {
                if (++spins < 128)
                    threads::SpinPause();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { mLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> mLocked{false};
};

// ---------------------------------------------------------------- sanitizer support
// Under AddressSanitizer a free block is poisoned whole; the allocator opens
// a link word only for the moment it reads or writes it, and a block handed
// out is opened for exactly the size asked for.
#if defined(NUVACORE_ASAN)
inline void Poison(void* inAddress, std::size_t inSize) {
    ASAN_POISON_MEMORY_REGION(inAddress, inSize);
}
inline void Unpoison(void* inAddress, std::size_t inSize) {
    ASAN_UNPOISON_MEMORY_REGION(inAddress, inSize);
}
inline Block* NextOf(Block* inBlock) {
    Unpoison(&inBlock->next, sizeof(Block*));
    Block* next = inBlock->next;
    Poison(&inBlock->next, sizeof(Block*));
    return next;
}
inline void SetNext(Block* inBlock, Block* inNext) {
    Unpoison(&inBlock->next, sizeof(Block*));
    inBlock->next = inNext;
    Poison(&inBlock->next, sizeof(Block*));
}
inline Block* NextBatchOf(Block* inBlock) {
    Unpoison(&inBlock->nextBatch, sizeof(Block*));
    Block* next = inBlock->nextBatch;
    Poison(&inBlock->nextBatch, sizeof(Block*));
    return next;
}
inline void SetNextBatch(Block* inBlock, Block* inNext) {
    Unpoison(&inBlock->nextBatch, sizeof(Block*));
    inBlock->nextBatch = inNext;
    Poison(&inBlock->nextBatch, sizeof(Block*));
}
inline void OpenBlock(Block* inBlock, std::size_t inSize) {
    Unpoison(inBlock, inSize);
}
// A block still poisoned where its owner could write was not handed out:
// disposed of twice, or never allocated here.
inline void CloseBlock(Block* inBlock, std::size_t inSize, std::size_t inClass) {
    if (inSize != 0 && __asan_address_is_poisoned(inBlock)) {
        std::fprintf(stderr, "SmallBlockAllocator: block %p (size %zu) disposed of twice or never allocated\n",
                     static_cast<void*>(inBlock), inSize);
        __sanitizer_print_stack_trace();
        std::abort();
    }
    Poison(inBlock, ClassSize(inClass));
}
#else
inline Block* NextOf(Block* inBlock) { return inBlock->next; }
inline void SetNext(Block* inBlock, Block* inNext) { inBlock->next = inNext; }
inline Block* NextBatchOf(Block* inBlock) { return inBlock->nextBatch; }
inline void SetNextBatch(Block* inBlock, Block* inNext) { inBlock->nextBatch = inNext; }
inline void OpenBlock(Block*, std::size_t) {}
inline void CloseBlock(Block*, std::size_t, std::size_t) {}
#endif

// An increment of a counter that only its owner thread writes.
inline void Bump(std::atomic<std::uint64_t>& ioCounter, std::uint64_t inBy = 1) {
    ioCounter.store(ioCounter.load(std::memory_order_relaxed) + inBy, std::memory_order_relaxed);
}

void RaisePeak(std::atomic<std::uint64_t>& ioPeak, std::int64_t inValue) {
    if (inValue <= 0) return;
    std::uint64_t value = static_cast<std::uint64_t>(inValue);
    std::uint64_t peak = ioPeak.load(std::memory_order_relaxed);
    while (value > peak && !ioPeak.compare_exchange_weak(peak, value, std::memory_order_relaxed)) {
    }
}

// ---------------------------------------------------------------- process-wide state
struct LiveFigure {
    std::atomic<std::int64_t> live{0};
    std::atomic<std::uint64_t> peak{0};

    void Add(std::int64_t inDelta) {
        if (inDelta == 0) return;
        RaisePeak(peak, live.fetch_add(inDelta, std::memory_order_relaxed) + inDelta);
    }
};

LiveFigure sSmallBlocks;
LiveFigure sSmallBytes;
LiveFigure sSystemBlocks;
LiveFigure sSystemBytes;

// Operations of threads without a cache.
std::atomic<std::uint64_t> sUncachedAllocs[kClassCount];
std::atomic<std::uint64_t> sUncachedFrees[kClassCount];
std::atomic<std::uint64_t> sUncachedSystemAllocs{0};
std::atomic<std::uint64_t> sUncachedSystemFrees{0};
std::atomic<std::uint64_t> sUncachedSystemBytesAllocated{0};
std::atomic<std::uint64_t> sUncachedSystemBytesFreed{0};

struct alignas(64) SharedPool {
    SpinLock mutex;
    Block* fullBatches = nullptr;  // each exactly one batch long
    Block* loose = nullptr;        // single blocks, from retired caches and threads without a cache
    char* carve = nullptr;         // the unused part of this class's current cluster
    char* carveEnd = nullptr;
};
SharedPool sPools[kClassCount];

struct MasterState {
    std::mutex mutex;
    char* cursor = nullptr;
    char* end = nullptr;
    std::atomic<std::uint64_t> masterBlocks{0};
    std::atomic<std::uint64_t> clusters{0};
};
MasterState sMaster;

// A new cluster, or null when the system refuses memory.
char* NewCluster() {
    std::lock_guard<std::mutex> lock(sMaster.mutex);
    if (sMaster.cursor == sMaster.end) {
        void* master = ::mmap(nullptr, kMasterBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (master == MAP_FAILED) return nullptr;
#if defined(NUVACORE_ASAN)
        Poison(master, kMasterBlockSize);
        // Blocks may hold the only pointers to heap objects.
        __lsan_register_root_region(master, kMasterBlockSize);
#endif
        sMaster.cursor = static_cast<char*>(master);
        sMaster.end = sMaster.cursor + kMasterBlockSize;
        sMaster.masterBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    char* cluster = sMaster.cursor;
    sMaster.cursor += kClusterSize;
    sMaster.clusters.fetch_add(1, std::memory_order_relaxed);
    return cluster;
}

// Reserves up to inWanted fresh blocks of the class from the cluster whose
// unused part is ioCarve..ioCarveEnd, taking a new cluster when it is used
// up; answers how many, 0 when memory is exhausted.
std::size_t ReserveFresh(char*& ioCarve, char*& ioCarveEnd, std::size_t inClass, std::size_t inWanted,
                         char*& outFirst) {
    const std::size_t size = ClassSize(inClass);
    std::size_t available = static_cast<std::size_t>(ioCarveEnd - ioCarve) / size;
    if (available == 0) {
        char* cluster = NewCluster();
        if (!cluster) return 0;
        ioCarve = cluster;
        ioCarveEnd = cluster + kClusterSize;
        available = kClusterSize / size;
    }
    const std::size_t count = std::min(available, inWanted);
    outFirst = ioCarve;
    ioCarve += count * size;
    return count;
}

// Links inCount consecutive fresh blocks into a list; answers its head.
Block* LinkFresh(char* inFirst, std::size_t inCount, std::size_t inClass) {
    const std::size_t size = ClassSize(inClass);
    for (std::size_t i = 0; i + 1 < inCount; ++i)
        SetNext(reinterpret_cast<Block*>(inFirst + i * size), reinterpret_cast<Block*>(inFirst + (i + 1) * size));
    SetNext(reinterpret_cast<Block*>(inFirst + (inCount - 1) * size), nullptr);
    return reinterpret_cast<Block*>(inFirst);
}

void PushFullBatch(std::size_t inClass, Block* inBatch) {
    SharedPool& pool = sPools[inClass];
    std::lock_guard<SpinLock> lock(pool.mutex);
    SetNextBatch(inBatch, pool.fullBatches);
    pool.fullBatches = inBatch;
}

// Appends a list of blocks to the pool's loose blocks.
void PushLoose(std::size_t inClass, Block* inHead) {
    if (!inHead) return;
    Block* tail = inHead;
    for (Block* next = NextOf(tail); next; next = NextOf(tail)) tail = next;
    SharedPool& pool = sPools[inClass];
    std::lock_guard<SpinLock> lock(pool.mutex);
    SetNext(tail, pool.loose);
    pool.loose = inHead;
}

// ---------------------------------------------------------------- thread caches
// The active list holds batch - room + (frees - allocs) blocks, so the fast
// paths keep no count of their own: a disposal fits while frees - allocs is
// below room, and each operation writes only the list head and its counter.
struct alignas(64) Magazine {
    Block* active = nullptr;
    std::int64_t room = std::numeric_limits<std::int64_t>::min();  // the sentinels' magazines are always full
    std::atomic<std::uint64_t> allocs{0};
    std::atomic<std::uint64_t> frees{0};
    Block* spares = nullptr;  // full batches, linked through nextBatch
    std::uint32_t batch = 0;
    std::uint32_t spareCount = 0;
    std::uint32_t maxSpares = 1;
    std::int64_t folded = 0;  // allocs - frees already added to the live figures
};
static_assert(sizeof(Magazine) == 64, "a magazine fills one cache line");

// Disposals minus allocations of a magazine, as its owner sees them.
inline std::int64_t NetFrees(const Magazine& inMagazine) {
    return static_cast<std::int64_t>(inMagazine.frees.load(std::memory_order_relaxed) -
                                     inMagazine.allocs.load(std::memory_order_relaxed));
}
inline bool ActiveIsFull(const Magazine& inMagazine) {
    return NetFrees(inMagazine) >= inMagazine.room;
}
// Makes inHead, a list of inCount blocks, the active list.
inline void SetActive(Magazine& ioMagazine, Block* inHead, std::uint32_t inCount) {
    ioMagazine.active = inHead;
    ioMagazine.room = static_cast<std::int64_t>(ioMagazine.batch) - inCount + NetFrees(ioMagazine);
}

struct Overflow {
    SpinLock mutex;
    Block* batches = nullptr;  // linked through nextBatch
};
// Full batches in every cache's overflow, per class, so that a thread short of
// blocks looks through the caches only when some are there.
std::atomic<std::int64_t> sOverflowBatches[kClassCount];

void PushOverflow(Overflow& ioOverflow, std::size_t inClass, Block* inBatch) {
    {
        std::lock_guard<SpinLock> lock(ioOverflow.mutex);
        SetNextBatch(inBatch, ioOverflow.batches);
        ioOverflow.batches = inBatch;
    }
    sOverflowBatches[inClass].fetch_add(1, std::memory_order_relaxed);
}

// A full batch from the overflow, or null when it has none.
Block* PopOverflow(Overflow& ioOverflow, std::size_t inClass) {
    Block* batch;
    {
        std::lock_guard<SpinLock> lock(ioOverflow.mutex);
        batch = ioOverflow.batches;
        if (!batch) return nullptr;
        ioOverflow.batches = NextBatchOf(batch);
    }
    sOverflowBatches[inClass].fetch_sub(1, std::memory_order_relaxed);
    return batch;
}

struct ThreadCache {
    Magazine magazines[kClassCount];
    std::atomic<std::uint64_t> systemAllocs{0};
    std::atomic<std::uint64_t> systemFrees{0};
    std::atomic<std::uint64_t> systemBytesAllocated{0};
    std::atomic<std::uint64_t> systemBytesFreed{0};
    std::int64_t systemFoldedCount = 0;
    std::int64_t systemFoldedBytes = 0;
    std::uint32_t systemOpsSinceFold = 0;
    // The unused part of the cluster this cache carves fresh blocks of each
    // class from: a thread's fresh blocks lie together, on pages and cache
    // lines no other thread's fresh blocks share.
    char* carve[kClassCount] = {};
    char* carveEnd[kClassCount] = {};
    // Full batches beyond the spares, per class: the owner takes them back
    // first, so its blocks keep to its own cache lines; other threads take
    // them only when the shared pool has none, before carving new blocks.
    Overflow overflow[kClassCount];
    ThreadCache* nextInRegistry = nullptr;
    ThreadCache* nextRetired = nullptr;
};

// The magazine for sizes of inLast + 1 bytes (inLast below
// kMaxSmallBlockSize): the class's step in bytes, scaled, is its offset.
inline Magazine& MagazineFor(ThreadCache* inCache, std::size_t inLast) {
    static_assert(sizeof(Magazine) % kStep == 0, "magazine offsets scale the class step");
    return *reinterpret_cast<Magazine*>(reinterpret_cast<char*>(inCache->magazines) +
                                        (inLast & ~(kStep - 1)) * (sizeof(Magazine) / kStep));
}

// Sentinels: a thread that has not yet made its cache, and one whose cache
// is gone (it is ending) or could not be made.
ThreadCache sUnstartedCache;
ThreadCache sNoCache;

// One pointer of initial-exec TLS, so the fast path needs no TLS call even
// in this shared library.
thread_local ThreadCache* tCache __attribute__((tls_model("initial-exec"))) = &sUnstartedCache;

std::mutex sRegistryMutex;
ThreadCache* sAllCaches = nullptr;      // every cache ever made (never unmapped)
ThreadCache* sRetiredCaches = nullptr;  // caches of ended threads, with their blocks
// Set (under the registry mutex) when a retired cache may hold blocks of the class.
std::atomic<bool> sRetiredHolds[kClassCount];

void FoldClass(Magazine& ioMagazine, std::size_t inClass) {
    const std::int64_t live = static_cast<std::int64_t>(ioMagazine.allocs.load(std::memory_order_relaxed) -
                                                        ioMagazine.frees.load(std::memory_order_relaxed));
    const std::int64_t delta = live - ioMagazine.folded;
    if (delta == 0) return;
    ioMagazine.folded = live;
    sSmallBlocks.Add(delta);
    sSmallBytes.Add(delta * static_cast<std::int64_t>(ClassSize(inClass)));
}

void FoldSystem(ThreadCache& ioCache) {
    const std::int64_t count = static_cast<std::int64_t>(ioCache.systemAllocs.load(std::memory_order_relaxed) -
                                                         ioCache.systemFrees.load(std::memory_order_relaxed));
    const std::int64_t bytes =
        static_cast<std::int64_t>(ioCache.systemBytesAllocated.load(std::memory_order_relaxed) -
                                  ioCache.systemBytesFreed.load(std::memory_order_relaxed));
    sSystemBlocks.Add(count - ioCache.systemFoldedCount);
    sSystemBytes.Add(bytes - ioCache.systemFoldedBytes);
    ioCache.systemFoldedCount = count;
    ioCache.systemFoldedBytes = bytes;
    ioCache.systemOpsSinceFold = 0;
}

// Returns a cache's blocks of one class to the shared pool.
void FlushClass(Magazine& ioMagazine, std::size_t inClass) {
    while (Block* batch = ioMagazine.spares) {
        ioMagazine.spares = NextBatchOf(batch);
        PushFullBatch(inClass, batch);
    }
    PushLoose(inClass, ioMagazine.active);
    ioMagazine.spareCount = 0;
    ioMagazine.maxSpares = 1;
    SetActive(ioMagazine, nullptr, 0);
}

// Moves the blocks of a class that retired caches hold to the shared pool.
void ReclaimRetired(std::size_t inClass) {
    if (!sRetiredHolds[inClass].load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(sRegistryMutex);
    sRetiredHolds[inClass].store(false, std::memory_order_relaxed);
    for (ThreadCache* cache = sRetiredCaches; cache; cache = cache->nextRetired) {
        Magazine& magazine = cache->magazines[inClass];
        if (magazine.active || magazine.spares) FlushClass(magazine, inClass);
    }
}

// Moves one full batch of the class from some cache's overflow to the shared
// pool; false when no cache has one.
bool StealOverflow(std::size_t inClass) {
    if (sOverflowBatches[inClass].load(std::memory_order_relaxed) <= 0) return false;
    Block* batch = nullptr;
    {
        std::lock_guard<std::mutex> lock(sRegistryMutex);
        for (ThreadCache* cache = sAllCaches; cache && !batch; cache = cache->nextInRegistry)
            batch = PopOverflow(cache->overflow[inClass], inClass);
    }
    if (!batch) return false;
    PushFullBatch(inClass, batch);
    return true;
}

// Takes over the unused part of a retired cache's cluster of the class, if one
// has any, as the rest of ioCache's own.
void AdoptRetiredCarve(ThreadCache& ioCache, std::size_t inClass) {
    const std::size_t size = ClassSize(inClass);
    std::lock_guard<std::mutex> lock(sRegistryMutex);
    for (ThreadCache* cache = sRetiredCaches; cache; cache = cache->nextRetired) {
        if (static_cast<std::size_t>(cache->carveEnd[inClass] - cache->carve[inClass]) < size) continue;
        ioCache.carve[inClass] = cache->carve[inClass];
        ioCache.carveEnd[inClass] = cache->carveEnd[inClass];
        cache->carve[inClass] = cache->carveEnd[inClass] = nullptr;
        return;
    }
}

// Puts a cache, with the blocks it holds, on the retired list.
void Retire(ThreadCache* inCache) {
    std::lock_guard<std::mutex> lock(sRegistryMutex);
    inCache->nextRetired = sRetiredCaches;
    sRetiredCaches = inCache;
    for (std::size_t c = 0; c < kClassCount; ++c)
        if (inCache->magazines[c].active || inCache->magazines[c].spares)
            sRetiredHolds[c].store(true, std::memory_order_relaxed);
}

void ThreadEnded(void* inCache) {
    ThreadCache* cache = static_cast<ThreadCache*>(inCache);
    for (std::size_t c = 0; c < kClassCount; ++c) FoldClass(cache->magazines[c], c);
    FoldSystem(*cache);
    tCache = &sNoCache;
    Retire(cache);
}

struct ThreadKey {
    pthread_key_t key;
    bool made;
    ThreadKey() : made(pthread_key_create(&key, ThreadEnded) == 0) {}
};

// The calling thread's cache, made (or taken over from an ended thread, with
// its blocks) on first use; the sNoCache sentinel when none can be had.
ThreadCache* StartThreadCache() {
    static ThreadKey* sKey = new ThreadKey;  // never destroyed: threads may end during exit
    if (!sKey->made) return tCache = &sNoCache;
    ThreadCache* cache = nullptr;
    {
        std::lock_guard<std::mutex> lock(sRegistryMutex);
        if (sRetiredCaches) {
            cache = sRetiredCaches;
            sRetiredCaches = cache->nextRetired;
            cache->nextRetired = nullptr;
        }
    }
    if (!cache) {
        // Pages of its own, so that no other thread's data shares its cache lines.
        void* memory = ::mmap(nullptr, sizeof(ThreadCache), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return tCache = &sNoCache;
        cache = new (memory) ThreadCache;
        for (std::size_t c = 0; c < kClassCount; ++c) {
            cache->magazines[c].batch = BatchSize(c);
            SetActive(cache->magazines[c], nullptr, 0);
        }
        std::lock_guard<std::mutex> lock(sRegistryMutex);
        cache->nextInRegistry = sAllCaches;
        sAllCaches = cache;
    }
    if (pthread_setspecific(sKey->key, cache) != 0) {
        Retire(cache);
        return tCache = &sNoCache;
    }
    return tCache = cache;
}

// Moves a batch (or up to a batch of loose blocks) from the pool, locked by
// the caller, into an empty magazine; false when the pool has none.
bool TakeFromPool(SharedPool& ioPool, Magazine& ioMagazine) {
    if (ioPool.fullBatches) {
        SetActive(ioMagazine, ioPool.fullBatches, ioMagazine.batch);
        ioPool.fullBatches = NextBatchOf(ioPool.fullBatches);
        return true;
    }
    if (!ioPool.loose) return false;
    Block* head = ioPool.loose;
    std::size_t count = 1;
    Block* tail = head;
    for (; count < ioMagazine.batch; ++count) {
        Block* next = NextOf(tail);
        if (!next) break;
        tail = next;
    }
    ioPool.loose = NextOf(tail);
    SetNext(tail, nullptr);
    SetActive(ioMagazine, head, static_cast<std::uint32_t>(count));
    return true;
}

// Fills an empty magazine (no active list, no spares) of inCache from the
// shared pool, from retired caches, or with fresh blocks from the cache's own
// cluster; false when memory is exhausted.
bool Refill(ThreadCache& ioCache, Magazine& ioMagazine, std::size_t inClass) {
    SharedPool& pool = sPools[inClass];
    {
        std::lock_guard<SpinLock> lock(pool.mutex);
        if (TakeFromPool(pool, ioMagazine)) return true;
    }
    ReclaimRetired(inClass);
    StealOverflow(inClass);
    {
        std::lock_guard<SpinLock> lock(pool.mutex);
        if (TakeFromPool(pool, ioMagazine)) return true;
    }
    if (static_cast<std::size_t>(ioCache.carveEnd[inClass] - ioCache.carve[inClass]) < ClassSize(inClass))
        AdoptRetiredCarve(ioCache, inClass);
    char* fresh = nullptr;
    const std::size_t freshCount =
        ReserveFresh(ioCache.carve[inClass], ioCache.carveEnd[inClass], inClass, ioMagazine.batch, fresh);
    if (freshCount == 0) return false;
    SetActive(ioMagazine, LinkFresh(fresh, freshCount, inClass), static_cast<std::uint32_t>(freshCount));
    return true;
}

inline void* Pop(Magazine& ioMagazine, std::size_t inSize) {
    Block* block = ioMagazine.active;
    ioMagazine.active = NextOf(block);
    Bump(ioMagazine.allocs);
    OpenBlock(block, inSize);
    return block;
}

// inFrees is the magazine's disposal counter as the caller read it.
inline void Push(Magazine& ioMagazine, void* inBlock, std::size_t inSize, std::size_t inClass, std::uint64_t inFrees) {
    Block* block = static_cast<Block*>(inBlock);
    CloseBlock(block, inSize, inClass);
    SetNext(block, ioMagazine.active);
    ioMagazine.active = block;
    ioMagazine.frees.store(inFrees + 1, std::memory_order_relaxed);
}

void* AllocateUncached(std::size_t inSize) {
    const std::size_t c = ClassIndex(inSize);
    SharedPool& pool = sPools[c];
    Block* block = nullptr;
    {
        std::unique_lock<SpinLock> lock(pool.mutex);
        if (!pool.loose && !pool.fullBatches) {
            lock.unlock();
            ReclaimRetired(c);
            StealOverflow(c);
            lock.lock();
        }
        if (pool.loose) {
            block = pool.loose;
            pool.loose = NextOf(block);
        } else if (pool.fullBatches) {
            // The rest of the batch becomes the loose list, which was empty.
            block = pool.fullBatches;
            pool.fullBatches = NextBatchOf(block);
            pool.loose = NextOf(block);
        } else {
            char* fresh = nullptr;
            if (ReserveFresh(pool.carve, pool.carveEnd, c, 1, fresh) == 0) return nullptr;
            block = reinterpret_cast<Block*>(fresh);
        }
    }
    sUncachedAllocs[c].fetch_add(1, std::memory_order_relaxed);
    sSmallBlocks.Add(1);
    sSmallBytes.Add(static_cast<std::int64_t>(ClassSize(c)));
    OpenBlock(block, inSize);
    return block;
}

void DisposeUncached(void* inBlock, std::size_t inSize) {
    const std::size_t c = ClassIndex(inSize);
    Block* block = static_cast<Block*>(inBlock);
    CloseBlock(block, inSize, c);
    {
        SharedPool& pool = sPools[c];
        std::lock_guard<SpinLock> lock(pool.mutex);
        SetNext(block, pool.loose);
        pool.loose = block;
    }
    sUncachedFrees[c].fetch_add(1, std::memory_order_relaxed);
    sSmallBlocks.Add(-1);
    sSmallBytes.Add(-static_cast<std::int64_t>(ClassSize(c)));
}

__attribute__((noinline)) void* AllocateSlow(std::size_t inSize) {
    ThreadCache* cache = tCache;
    if (cache == &sUnstartedCache) cache = StartThreadCache();
    if (cache == &sNoCache) return AllocateUncached(inSize);
    const std::size_t c = ClassIndex(inSize);
    Magazine& magazine = cache->magazines[c];
    if (!magazine.active) {
        if (Block* spare = magazine.spares) {
            magazine.spares = NextBatchOf(spare);
            --magazine.spareCount;
            SetActive(magazine, spare, magazine.batch);
        } else if (Block* batch = PopOverflow(cache->overflow[c], c)) {
            SetActive(magazine, batch, magazine.batch);
            FoldClass(magazine, c);
        } else {
            if (!Refill(*cache, magazine, c)) return nullptr;
            if (magazine.maxSpares < SpareCap(c)) ++magazine.maxSpares;
            FoldClass(magazine, c);
        }
    }
    return Pop(magazine, inSize);
}

__attribute__((noinline)) void DisposeSlow(void* inBlock, std::size_t inSize) {
    ThreadCache* cache = tCache;
    if (cache == &sUnstartedCache) cache = StartThreadCache();
    if (cache == &sNoCache) return DisposeUncached(inBlock, inSize);
    const std::size_t c = ClassIndex(inSize);
    Magazine& magazine = cache->magazines[c];
    if (ActiveIsFull(magazine)) {
        SetNextBatch(magazine.active, magazine.spares);
        magazine.spares = magazine.active;
        SetActive(magazine, nullptr, 0);
        if (++magazine.spareCount > magazine.maxSpares && magazine.maxSpares < SpareCap(c)) {
            ++magazine.maxSpares;
        } else if (magazine.spareCount > magazine.maxSpares) {
            Block* batch = magazine.spares;
            magazine.spares = NextBatchOf(batch);
            --magazine.spareCount;
            PushOverflow(cache->overflow[c], c, batch);
            FoldClass(magazine, c);
        }
    }
    Push(magazine, inBlock, inSize, c, magazine.frees.load(std::memory_order_relaxed));
}

__attribute__((noinline)) void* SystemAllocate(std::size_t inSize) {
    // No object may be larger; sanitizer allocators would abort instead of failing.
    if (inSize > static_cast<std::size_t>(PTRDIFF_MAX)) return nullptr;
    void* block = std::malloc(inSize);
    if (!block) return nullptr;
    ThreadCache* cache = tCache;
    if (cache == &sUnstartedCache) cache = StartThreadCache();
    if (cache == &sNoCache) {
        sUncachedSystemAllocs.fetch_add(1, std::memory_order_relaxed);
        sUncachedSystemBytesAllocated.fetch_add(inSize, std::memory_order_relaxed);
        sSystemBlocks.Add(1);
        sSystemBytes.Add(static_cast<std::int64_t>(inSize));
        return block;
    }
    Bump(cache->systemAllocs);
    Bump(cache->systemBytesAllocated, inSize);
    if (++cache->systemOpsSinceFold >= kSystemFoldInterval) FoldSystem(*cache);
    return block;
}

__attribute__((noinline)) void SystemDispose(void* inBlock, std::size_t inSize) {
    std::free(inBlock);
    ThreadCache* cache = tCache;
    if (cache == &sUnstartedCache) cache = StartThreadCache();
    if (cache == &sNoCache) {
        sUncachedSystemFrees.fetch_add(1, std::memory_order_relaxed);
        sUncachedSystemBytesFreed.fetch_add(inSize, std::memory_order_relaxed);
        sSystemBlocks.Add(-1);
        sSystemBytes.Add(-static_cast<std::int64_t>(inSize));
        return;
    }
    Bump(cache->systemFrees);
    Bump(cache->systemBytesFreed, inSize);
    if (++cache->systemOpsSinceFold >= kSystemFoldInterval) FoldSystem(*cache);
}

std::uint64_t NonNegative(std::int64_t inValue) {
    return inValue > 0 ? static_cast<std::uint64_t>(inValue) : 0;
}

// One side (allocations or disposals) of the counters, summed over every
// thread cache and the uncached counters. Call with sRegistryMutex held.
struct CounterSums {
    std::uint64_t small = 0, smallBytes = 0, system = 0, systemBytes = 0;
};
using AtomicCount = std::atomic<std::uint64_t>;
CounterSums SumCounters(AtomicCount Magazine::*inSmall, const AtomicCount (&inUncachedSmall)[kClassCount],
                        AtomicCount ThreadCache::*inSystem, AtomicCount ThreadCache::*inSystemBytes,
                        const AtomicCount& inUncachedSystem, const AtomicCount& inUncachedSystemBytes) {
    CounterSums sums;
    auto addSmall = [&sums](std::size_t inClass, std::uint64_t inCount) {
        sums.small += inCount;
        sums.smallBytes += inCount * ClassSize(inClass);
    };
    for (ThreadCache* cache = sAllCaches; cache; cache = cache->nextInRegistry) {
        for (std::size_t c = 0; c < kClassCount; ++c)
            addSmall(c, (cache->magazines[c].*inSmall).load(std::memory_order_relaxed));
        sums.system += (cache->*inSystem).load(std::memory_order_relaxed);
        sums.systemBytes += (cache->*inSystemBytes).load(std::memory_order_relaxed);
    }
    for (std::size_t c = 0; c < kClassCount; ++c) addSmall(c, inUncachedSmall[c].load(std::memory_order_relaxed));
    sums.system += inUncachedSystem.load(std::memory_order_relaxed);
    sums.systemBytes += inUncachedSystemBytes.load(std::memory_order_relaxed);
    return sums;
}

} // namespace

// Size 0 wraps around in inSize - 1 and takes the slow path, which gives it
// the smallest class; so the fast paths need no correction for it.
void* SmallBlockAllocator::Allocate(std::size_t inSize) {
    const std::size_t last = inSize - 1;
    if (NUVACORE_UNLIKELY(last >= kMaxSmallBlockSize)) return inSize ? SystemAllocate(inSize) : AllocateSlow(0);
    Magazine& magazine = MagazineFor(tCache, last);
    if (NUVACORE_LIKELY(magazine.active != nullptr)) return Pop(magazine, inSize);
    return AllocateSlow(inSize);
}

void SmallBlockAllocator::Dispose(void* inBlock, std::size_t inSize) {
    if (NUVACORE_UNLIKELY(!inBlock)) return;
    const std::size_t last = inSize - 1;
    if (NUVACORE_UNLIKELY(last >= kMaxSmallBlockSize))
        return inSize ? SystemDispose(inBlock, inSize) : DisposeSlow(inBlock, 0);
    Magazine& magazine = MagazineFor(tCache, last);
    const std::uint64_t frees = magazine.frees.load(std::memory_order_relaxed);
    if (NUVACORE_LIKELY(static_cast<std::int64_t>(frees - magazine.allocs.load(std::memory_order_relaxed)) <
                        magazine.room))
        return Push(magazine, inBlock, inSize, last / kStep, frees);
    DisposeSlow(inBlock, inSize);
}

bool SmallBlockAllocator::Metrics::GetSnapshot(Snapshot& outSnapshot) {
    // Disposals are summed before allocations, so that a block allocated on
    // one thread and disposed of on another while the sums run is never
    // counted as disposed of without being counted as allocated.
    CounterSums freed, allocated;
    {
        std::lock_guard<std::mutex> lock(sRegistryMutex);
        freed = SumCounters(&Magazine::frees, sUncachedFrees, &ThreadCache::systemFrees, &ThreadCache::systemBytesFreed,
                            sUncachedSystemFrees, sUncachedSystemBytesFreed);
        allocated = SumCounters(&Magazine::allocs, sUncachedAllocs, &ThreadCache::systemAllocs,
                                &ThreadCache::systemBytesAllocated, sUncachedSystemAllocs,
                                sUncachedSystemBytesAllocated);
    }

    auto fill = [](Metrics::Counter& outCounter, LiveFigure& ioFigure, std::uint64_t inAllocated,
                   std::uint64_t inFreed) {
        outCounter.current = NonNegative(static_cast<std::int64_t>(inAllocated - inFreed));
        RaisePeak(ioFigure.peak, static_cast<std::int64_t>(outCounter.current));
        outCounter.peak = ioFigure.peak.load(std::memory_order_relaxed);
        outCounter.total = inAllocated;
    };
    fill(outSnapshot.systemAllocationsNumber, sSystemBlocks, allocated.system, freed.system);
    fill(outSnapshot.systemAllocationsBytes, sSystemBytes, allocated.systemBytes, freed.systemBytes);
    fill(outSnapshot.smallBlockAllocationsNumber, sSmallBlocks, allocated.small, freed.small);
    fill(outSnapshot.smallBlockAllocationsBytes, sSmallBytes, allocated.smallBytes, freed.smallBytes);

    const std::uint64_t masters = sMaster.masterBlocks.load(std::memory_order_relaxed);
    outSnapshot.masterBlockAllocationsNumber = {masters, masters, masters};
    const std::uint64_t clusters = sMaster.clusters.load(std::memory_order_relaxed);
    outSnapshot.clusterAllocationsNumber = {clusters, clusters, clusters};
    return true;
}

} // namespace nuvacore
