// An allocator of small fixed-size blocks, thread-safe and fast under many
// threads: blocks of one size class come from per-thread caches over shared
// slabs ("clusters") carved from large "master blocks" taken from the system.
// Sizes above kMaxSmallBlockSize go to the system allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nuvacore/Config.h"

namespace nuvacore {

class NUVACORE_API SmallBlockAllocator {
public:
    static constexpr std::size_t kMaxSmallBlockSize = 512;

    // A block of at least inSize bytes aligned for any fundamental type
    // (16 bytes), or null when memory is exhausted. Size 0 answers a
    // unique block too.
    static void* Allocate(std::size_t inSize);
    // Returns a block; inSize must be the size it was allocated with. Null is ignored.
    static void Dispose(void* inBlock, std::size_t inSize);

    struct Metrics {
        struct Counter {
            std::uint64_t current = 0;
            std::uint64_t peak = 0;
            std::uint64_t total = 0;
        };
        // Six groups, in this order.
        struct Snapshot {
            Counter systemAllocationsNumber;
            Counter systemAllocationsBytes;
            Counter smallBlockAllocationsNumber;
            Counter smallBlockAllocationsBytes;
            Counter masterBlockAllocationsNumber;
            Counter clusterAllocationsNumber;
        };
        // Fills outSnapshot with the counters of the whole process; false
        // when statistics are not kept.
        static bool GetSnapshot(Snapshot& outSnapshot);
    };
};

} // namespace nuvacore
