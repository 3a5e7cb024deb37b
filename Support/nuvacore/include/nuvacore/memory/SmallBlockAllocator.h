// An allocator of small fixed-size blocks, thread-safe and fast under many
// threads: blocks of one size class come from per-thread caches over shared
// slabs ("clusters") carved from large "master blocks" taken from the system.
// Sizes above kMaxSmallBlockSize go to the system allocator.
//
// A block may be disposed of on any thread, not only the one that allocated
// it. When a thread ends, its cached blocks stay available to the process:
// the next new thread adopts them, and any thread that runs short of a size
// takes them back before it asks the system for more. Memory taken for small
// blocks is kept for reuse and not returned to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "nuvacore/Config.h"

// GCC calls these through the GOT instead of a PLT stub, a jump less per call.
#if defined(__GNUC__) && !defined(__clang__)
#define NUVACORE_NOPLT __attribute__((noplt))
#else
#define NUVACORE_NOPLT
#endif

namespace nuvacore {

class NUVACORE_API SmallBlockAllocator {
public:
    static constexpr std::size_t kMaxSmallBlockSize = 512;
    // Small blocks come in classes of this step (16, 32, ... 512 bytes).
    static constexpr std::size_t kSizeClassStep = 16;

    // A block of at least inSize bytes aligned for any fundamental type
    // (16 bytes), or null when memory is exhausted. Size 0 answers a
    // unique block too.
    NUVACORE_NOPLT static void* Allocate(std::size_t inSize);
    // Returns a block; inSize must be the size it was allocated with. Null is ignored.
    NUVACORE_NOPLT static void Dispose(void* inBlock, std::size_t inSize);

    struct Metrics {
        struct Counter {
            std::uint64_t current = 0;
            std::uint64_t peak = 0;
            std::uint64_t total = 0;
        };
        // Six groups, in this order. "System" counts the sizes above
        // kMaxSmallBlockSize passed on to the system allocator (bytes as
        // asked for); small-block bytes count whole blocks of their size
        // class. Master blocks and clusters are never given back, so their
        // current figure equals their total.
        struct Snapshot {
            Counter systemAllocationsNumber;
            Counter systemAllocationsBytes;
            Counter smallBlockAllocationsNumber;
            Counter smallBlockAllocationsBytes;
            Counter masterBlockAllocationsNumber;
            Counter clusterAllocationsNumber;
        };
        // Fills outSnapshot with the counters of the whole process; false
        // when statistics are not kept. Current figures are exact for the
        // moment of the call. A peak is taken whenever a thread exchanges
        // blocks with the shared pool (and at every snapshot), so it may
        // miss a short-lived maximum by at most what the threads' caches
        // hold: about 72 KiB of blocks per thread and size class.
        static bool GetSnapshot(Snapshot& outSnapshot);
    };
};

// A standard allocator over SmallBlockAllocator, for containers and
// boost::allocate_shared. allocate throws std::bad_alloc on exhaustion.
template <class T>
class SmallBlockStlAllocator {
public:
    static_assert(alignof(T) <= 16, "SmallBlockAllocator aligns to 16 bytes");
    using value_type = T;

    SmallBlockStlAllocator() noexcept = default;
    template <class U>
    SmallBlockStlAllocator(const SmallBlockStlAllocator<U>&) noexcept {}

    T* allocate(std::size_t inCount) {
        if (inCount > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* block = SmallBlockAllocator::Allocate(inCount * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* inBlock, std::size_t inCount) noexcept {
        SmallBlockAllocator::Dispose(inBlock, inCount * sizeof(T));
    }

    template <class U>
    bool operator==(const SmallBlockStlAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const SmallBlockStlAllocator<U>&) const noexcept { return false; }
};

} // namespace nuvacore
