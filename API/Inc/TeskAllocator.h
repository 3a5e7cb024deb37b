// The library's allocator of small fixed-size blocks (reference counters,
// shared string representations), over nuvacore's small-block allocator.
// Allocate and Dispose are inline, so a call costs one call into nuvacore.
#pragma once

#include <new>

#include "nuvacore/memory/SmallBlockAllocator.h"
#include "TeskConfig.h"

namespace Tesk {

// Small fixed-size blocks for the library's own bookkeeping; see TeskAllocator.h.
class TESK_API Allocator {
public:
    // A block of inSize bytes, aligned to 16 bytes; size 0 answers a unique
    // block. Throws std::bad_alloc when memory is exhausted.
    static void* Allocate(unsigned long inSize) {
        void* block = nuvacore::SmallBlockAllocator::Allocate(inSize);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    // Returns a block from Allocate, on any thread; inSize must be the size
    // it was allocated with. Null is ignored.
    static void Dispose(void* inBlock, unsigned long inSize) {
        nuvacore::SmallBlockAllocator::Dispose(inBlock, inSize);
    }

    // Accepted and without effect.
    static void SetEmergencyMemoryMode(bool inEnabled);
    // Always false.
    static bool GetEmergencyMemoryMode();

    // Writes the allocator's statistics (six lines) to the trace under the
    // category "Tesk.Allocator" at level 1; writes nothing while it is disabled.
    static void TraceAllocatorStatistics();
};

} // namespace Tesk
