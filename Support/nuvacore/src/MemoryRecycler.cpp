// The pool of large blocks: per real size a stack of pooled blocks, under one
// mutex. Blocks are mapped and unmapped outside the lock.

#include "nuvacore/utility/MemoryRecycler.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "Sanitizers.h"

namespace nuvacore { namespace utility {
namespace {

// Sizes up to this are rounded to whole pages only.
constexpr std::size_t kPageRoundedLimit = 64 * 1024;

std::size_t PageSize() {
    static const std::size_t sPageSize = [] {
        long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t(4096);
    }();
    return sPageSize;
}

// A pooled block is poisoned, so that a use after recycling is caught; the
// shadow is cleared again before the block is unmapped, because the
// addresses may later be mapped by someone else.
void ClosePooled(void* inBlock, std::size_t inSize) {
#if defined(NUVACORE_ASAN)
    ASAN_POISON_MEMORY_REGION(inBlock, inSize);
#else
    (void)inBlock;
    (void)inSize;
#endif
}

void OpenPooled(void* inBlock, std::size_t inSize) {
#if defined(NUVACORE_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(inBlock, inSize);
#else
    (void)inBlock;
    (void)inSize;
#endif
}

void* MapBlock(std::size_t inSize) {
    void* block = ::mmap(nullptr, inSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void UnmapBlock(void* inBlock, std::size_t inSize) {
    OpenPooled(inBlock, inSize);
    ::munmap(inBlock, inSize);
}

using BlockList = std::vector<std::pair<void*, std::size_t>>;

class Pool {
public:
    void* Take(std::size_t inRealSize) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mBlocks.find(inRealSize);
        if (found == mBlocks.end() || found->second.empty()) return nullptr;
        void* block = found->second.back();
        found->second.pop_back();
        mPooledBytes -= inRealSize;
        return block;
    }

    // False when the block does not fit under the limit (or no room could be
    // made for its entry); the caller then unmaps it.
    bool Put(void* inBlock, std::size_t inRealSize) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (inRealSize > mLimit || mPooledBytes > mLimit - inRealSize) return false;
        try {
            mBlocks[inRealSize].push_back(inBlock);
        } catch (...) {
            return false;
        }
        mPooledBytes += inRealSize;
        return true;
    }

    // Removes pooled blocks, largest first, until at most inBytes stay.
    BlockList TakeForPurge(std::size_t inBytes) {
        BlockList released;
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto entry = mBlocks.rbegin(); entry != mBlocks.rend() && mPooledBytes > inBytes; ++entry) {
            std::vector<void*>& blocks = entry->second;
            while (!blocks.empty() && mPooledBytes > inBytes) {
                try {
                    released.emplace_back(blocks.back(), entry->first);
                } catch (...) {
                    return released;  // purge what could be listed; the rest stays pooled
                }
                blocks.pop_back();
                mPooledBytes -= entry->first;
            }
        }
        return released;
    }

    void SetLimit(std::size_t inBytes) {
        std::lock_guard<std::mutex> lock(mMutex);
        mLimit = inBytes;
    }
    std::size_t Limit() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLimit;
    }
    std::size_t PooledBytes() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPooledBytes;
    }

private:
    std::mutex mMutex;
    std::map<std::size_t, std::vector<void*>> mBlocks;
    std::size_t mPooledBytes = 0;
    std::size_t mLimit = MemoryRecycler::kDefaultPoolLimit;
};

// Never destroyed: blocks may be recycled by destructors that run at exit.
Pool& ThePool() {
    static Pool* sPool = new Pool;
    return *sPool;
}

void Purge(std::size_t inBytes) {
    for (auto& [block, size] : ThePool().TakeForPurge(inBytes)) UnmapBlock(block, size);
}

} // namespace

std::size_t MemoryRecycler::RealSizeFor(std::size_t inSize) {
    const std::size_t page = PageSize();
    if (inSize > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    if (inSize == 0) return page;
    std::size_t step = page;
    if (inSize > kPageRoundedLimit) {
        // A quarter of the largest power of two not above the size.
        const int topBit = 63 - __builtin_clzll(static_cast<unsigned long long>(inSize));
        step = std::max(page, std::size_t(1) << (topBit - 2));
    }
    return (inSize + step - 1) / step * step;
}

void* MemoryRecycler::Allocate(std::size_t inSize, std::size_t& outRealSize) {
    const std::size_t realSize = RealSizeFor(inSize);
    void* block = ThePool().Take(realSize);
    if (!block) {
        block = MapBlock(realSize);
        if (!block) {
            Purge(0);
            block = MapBlock(realSize);
            if (!block) throw std::bad_alloc();
        }
    }
    OpenPooled(block, realSize);
    outRealSize = realSize;
    return block;
}

void MemoryRecycler::Recycle(void* inBlock, std::size_t inSize) {
    if (!inBlock) return;
    std::size_t realSize;
    try {
        realSize = RealSizeFor(inSize);
    } catch (const std::bad_alloc&) {
        return;  // no block of that size was ever handed out
    }
    ClosePooled(inBlock, realSize);
    if (!ThePool().Put(inBlock, realSize)) UnmapBlock(inBlock, realSize);
}

void MemoryRecycler::PurgeBytes(std::size_t inBytes) {
    Purge(inBytes);
}

void MemoryRecycler::SetPoolLimit(std::size_t inBytes) {
    ThePool().SetLimit(inBytes);
    Purge(inBytes);
}

std::size_t MemoryRecycler::GetPoolLimit() {
    return ThePool().Limit();
}

std::size_t MemoryRecycler::GetCurrentPoolSize() {
    return ThePool().PooledBytes();
}

RecycledMemory::RecycledMemory(std::size_t inSize) : mData(nullptr), mSize(inSize), mRealSize(0) {
    mData = MemoryRecycler::Allocate(inSize, mRealSize);
}

RecycledMemory::~RecycledMemory() {
    MemoryRecycler::Recycle(mData, mRealSize);
}

}} // namespace nuvacore::utility
