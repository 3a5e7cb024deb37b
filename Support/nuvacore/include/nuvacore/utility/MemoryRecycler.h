// A process-wide pool of large blocks that are handed out again instead of
// going back to the system, for buffers of file data and the like.
//
// Sizes are rounded up to whole pages, and above 64 KiB to a quarter of their
// power of two (at most 25% more), so that nearby sizes share blocks. Blocks
// are mapped from the system, page-aligned; a reused block keeps whatever it
// held. All functions may be called from any thread.
#pragma once

#include <cstddef>

#include "nuvacore/Config.h"

namespace nuvacore { namespace utility {

class NUVACORE_API MemoryRecycler {
public:
    // The pool limit in force until SetPoolLimit changes it (256 MiB).
    static constexpr std::size_t kDefaultPoolLimit = 256u * 1024u * 1024u;

    // A block of at least inSize bytes (page-aligned); outRealSize receives
    // its real size. Throws std::bad_alloc when memory is exhausted (after
    // giving the pooled blocks back to the system and trying again).
    static void* Allocate(std::size_t inSize, std::size_t& outRealSize);
    // Takes back a block; inSize must be the real size Allocate reported
    // (the size asked for is taken as well). Null is ignored. Never throws.
    static void Recycle(void* inBlock, std::size_t inSize);
    // Returns pooled blocks to the system until at most inBytes stay pooled
    // (0 empties the pool); the largest blocks go first.
    static void PurgeBytes(std::size_t inBytes);
    // The most the pool keeps; blocks recycled beyond it go to the system.
    // Lowering it purges down to the new limit.
    static void SetPoolLimit(std::size_t inBytes);
    static std::size_t GetPoolLimit();
    // Bytes currently pooled (not handed out).
    static std::size_t GetCurrentPoolSize();
    // The real size Allocate hands out for inSize bytes; throws std::bad_alloc
    // for sizes no block can have.
    static std::size_t RealSizeFor(std::size_t inSize);
};

// One block from the recycler, given back when destroyed. The first member
// is the pointer to the bytes. The constructor throws std::bad_alloc when
// memory is exhausted.
class NUVACORE_API RecycledMemory {
public:
    explicit RecycledMemory(std::size_t inSize);
    ~RecycledMemory();
    RecycledMemory(const RecycledMemory&) = delete;
    RecycledMemory& operator=(const RecycledMemory&) = delete;

    void* Data() const { return mData; }
    std::size_t Size() const { return mSize; }          // as asked for
    std::size_t RealSize() const { return mRealSize; }  // as handed out

private:
    void* mData;
    std::size_t mSize;
    std::size_t mRealSize;
};

}} // namespace nuvacore::utility
