// A process-wide pool of large blocks that are handed out again instead of
// going back to the system, for buffers of file data and the like.
#pragma once

#include <cstddef>

#include "nuvacore/Config.h"

namespace nuvacore { namespace utility {

class NUVACORE_API MemoryRecycler {
public:
    // A block of at least inSize bytes (page-aligned); outRealSize receives
    // its real size. Throws std::bad_alloc when memory is exhausted.
    static void* Allocate(std::size_t inSize, std::size_t& outRealSize);
    // Takes back a block; inSize must be the real size Allocate reported.
    static void Recycle(void* inBlock, std::size_t inSize);
    // Returns pooled blocks to the system until at most inBytes stay pooled
    // (0 empties the pool).
    static void PurgeBytes(std::size_t inBytes);
    // The most the pool keeps; blocks recycled beyond it go to the system.
    static void SetPoolLimit(std::size_t inBytes);
    static std::size_t GetPoolLimit();
    // Bytes currently pooled (not handed out).
    static std::size_t GetCurrentPoolSize();
};

// One block from the recycler, given back when destroyed. The first member
// is the pointer to the bytes.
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
