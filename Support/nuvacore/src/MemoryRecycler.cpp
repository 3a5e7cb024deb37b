// The pool of large blocks: per real size a stack of pooled blocks, under one
// mutex, and in front of it one slot per thread that keeps the block the
// thread recycled last. Blocks are mapped and unmapped outside the locks.
//
// A thread that takes and gives back buffers of one size in turn thus finds
// its block in its own slot and touches no shared state: under the one mutex,
// 4 threads doing so spent most of their time waiting for each other.
//
// The limit counts the slots through credits: a slot may hold a block of up
// to its credit, and the shared part plus every slot's credit never exceeds
// the limit. A slot gets (or widens) its credit under the mutex, when it
// keeps a block larger than its credit; it keeps the credit while the block
// is out, so that taking and giving back the same block needs no mutex. When
// a block does not fit under the limit, the credits of empty slots are given
// up before it is refused. Purging first moves every slot's block to the
// shared part (and gives up the credits), then purges as before, so the
// largest blocks still go first. A slot of an ended thread keeps its block
// (still pooled, still purged) until a new thread takes the slot over.

#include "nuvacore/utility/MemoryRecycler.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "Sanitizers.h"
#include "nuvacore/threads/SpinPause.h"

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

// Guards one thread's slot: its owner takes it twice per buffer, anyone else
// only to purge, to count or to give up a credit, so it is almost never
// contended.
class SlotLock {
public:
    void lock() {
        while (mLocked.exchange(true, std::memory_order_acquire))
            while (mLocked.load(std::memory_order_relaxed)) threads::SpinPause();
    }
    void unlock() { mLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> mLocked{false};
};

// One thread's slot, on a cache line of its own.
struct alignas(64) Slot {
    SlotLock lock;
    void* block = nullptr;    // pooled, or null
    std::size_t size = 0;     // block's real size
    std::size_t credit = 0;   // how large a block the slot may keep; changed under the pool mutex
    bool taken = false;       // a live thread owns it; changed under the pool mutex
    Slot* next = nullptr;     // every slot ever made (never freed)
};

class Pool {
public:
    // A block of the real size from the shared part, or null.
    void* Take(std::size_t inRealSize) {
        std::lock_guard<std::mutex> lock(mMutex);
        return TakeLocked(inRealSize);
    }

    // Keeps a block in the calling thread's slot ioSlot, which holds none, or
    // else in the shared part; false when the block does not fit under the
    // limit (or no room could be made for its entry): the caller then unmaps it.
    bool Put(void* inBlock, std::size_t inRealSize, Slot* ioSlot) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (ioSlot) {
            std::lock_guard<SlotLock> slotLock(ioSlot->lock);
            if (!ioSlot->block && Grant(*ioSlot, inRealSize)) {
                ioSlot->block = inBlock;
                ioSlot->size = inRealSize;
                return true;
            }
        }
        if (!Fits(inRealSize)) {
            GiveUpIdleCredits();
            if (!Fits(inRealSize)) return false;
        }
        try {
            mBlocks[inRealSize].push_back(inBlock);
        } catch (...) {
            return false;
        }
        mPooledBytes += inRealSize;
        return true;
    }

    // A slot for a new thread: one an ended thread left, or a new one; null
    // when none can be made.
    Slot* TakeSlot() {
        std::lock_guard<std::mutex> lock(mMutex);
        for (Slot* slot = mSlots; slot; slot = slot->next)
            if (!slot->taken) {
                slot->taken = true;
                return slot;
            }
        Slot* slot = new (std::nothrow) Slot;
        if (!slot) return nullptr;
        slot->taken = true;
        slot->next = mSlots;
        mSlots = slot;
        return slot;
    }
    // An ended thread's slot, block and credit included, for the next thread.
    void LeaveSlot(Slot* ioSlot) {
        std::lock_guard<std::mutex> lock(mMutex);
        ioSlot->taken = false;
    }

    // Removes pooled blocks, largest first, until at most inBytes stay.
    BlockList TakeForPurge(std::size_t inBytes) {
        BlockList released;
        std::lock_guard<std::mutex> lock(mMutex);
        // The slots' blocks join the shared part, so that all are purged in one order.
        for (Slot* slot = mSlots; slot; slot = slot->next) {
            std::lock_guard<SlotLock> slotLock(slot->lock);
            if (slot->block) {
                try {
                    mBlocks[slot->size].push_back(slot->block);
                } catch (...) {
                    continue;  // it stays in the slot, still pooled and under its credit
                }
                mPooledBytes += slot->size;
                slot->block = nullptr;
            }
            mCredits -= slot->credit;
            slot->credit = 0;
        }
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
        std::size_t bytes = mPooledBytes;
        for (Slot* slot = mSlots; slot; slot = slot->next) {
            std::lock_guard<SlotLock> slotLock(slot->lock);
            if (slot->block) bytes += slot->size;
        }
        return bytes;
    }

private:
    void* TakeLocked(std::size_t inRealSize) {
        auto found = mBlocks.find(inRealSize);
        if (found == mBlocks.end() || found->second.empty()) return nullptr;
        void* block = found->second.back();
        found->second.pop_back();
        mPooledBytes -= inRealSize;
        return block;
    }
    // Whether inBytes more fit in the shared part under the limit.
    bool Fits(std::size_t inBytes) const {
        const std::size_t used = mPooledBytes + mCredits;
        return inBytes <= mLimit && used <= mLimit - inBytes;
    }
    // Widens the slot's credit (both locks held) to inSize if the limit allows.
    bool Grant(Slot& ioSlot, std::size_t inSize) {
        if (ioSlot.credit >= inSize) return true;
        const std::size_t more = inSize - ioSlot.credit;
        if (!Fits(more)) {
            GiveUpIdleCredits(&ioSlot);
            if (!Fits(more)) return false;
        }
        ioSlot.credit = inSize;
        mCredits += more;
        return true;
    }
    // Gives up the credits of the slots that hold no block (but inKeep's).
    void GiveUpIdleCredits(Slot* inKeep = nullptr) {
        for (Slot* slot = mSlots; slot; slot = slot->next) {
            if (slot == inKeep) continue;
            std::lock_guard<SlotLock> slotLock(slot->lock);
            if (slot->block) continue;
            mCredits -= slot->credit;
            slot->credit = 0;
        }
    }

    std::mutex mMutex;
    std::map<std::size_t, std::vector<void*>> mBlocks;
    std::size_t mPooledBytes = 0;  // in the shared part
    std::size_t mCredits = 0;      // the sum of the slots' credits
    std::size_t mLimit = MemoryRecycler::kDefaultPoolLimit;
    Slot* mSlots = nullptr;
};

// Never destroyed: blocks may be recycled by destructors that run at exit.
Pool& ThePool() {
    static Pool* sPool = new Pool;
    return *sPool;
}

void Purge(std::size_t inBytes) {
    for (auto& [block, size] : ThePool().TakeForPurge(inBytes)) UnmapBlock(block, size);
}

// ---------------------------------------------------------------- thread slots
// Sentinels: a thread that has not asked for its slot yet, and one that has
// none (it is ending, or none could be had).
Slot sUnstartedSlot;
Slot sNoSlot;
thread_local Slot* tSlot __attribute__((tls_model("initial-exec"))) = &sUnstartedSlot;

void ThreadEnded(void* inSlot) {
    tSlot = &sNoSlot;
    ThePool().LeaveSlot(static_cast<Slot*>(inSlot));
}

struct SlotKey {
    pthread_key_t key;
    bool made;
    SlotKey() : made(pthread_key_create(&key, ThreadEnded) == 0) {}
};

// The calling thread's slot, or null when it has none.
Slot* ThreadSlot() {
    Slot* slot = tSlot;
    if (__builtin_expect(slot != &sUnstartedSlot, 1)) return slot == &sNoSlot ? nullptr : slot;
    static SlotKey* sKey = new SlotKey;  // never destroyed: threads may end during exit
    tSlot = &sNoSlot;
    if (!sKey->made) return nullptr;
    slot = ThePool().TakeSlot();
    if (!slot) return nullptr;
    if (pthread_setspecific(sKey->key, slot) != 0) {
        ThePool().LeaveSlot(slot);
        return nullptr;
    }
    return tSlot = slot;
}

// The block of the real size from the thread's slot, or null.
void* TakeFromSlot(std::size_t inRealSize) {
    Slot* slot = ThreadSlot();
    if (!slot) return nullptr;
    std::lock_guard<SlotLock> lock(slot->lock);
    if (!slot->block || slot->size != inRealSize) return nullptr;
    void* block = slot->block;
    slot->block = nullptr;
    return block;
}

// Keeps the block in the thread's slot if it is empty and its credit covers
// the block, without the pool mutex; false otherwise.
bool PutInSlot(void* inBlock, std::size_t inRealSize, Slot*& outSlot) {
    outSlot = ThreadSlot();
    if (!outSlot) return false;
    std::lock_guard<SlotLock> lock(outSlot->lock);
    if (outSlot->block || outSlot->credit < inRealSize) return false;
    outSlot->block = inBlock;
    outSlot->size = inRealSize;
    return true;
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
    // Both steps are powers of two (pages are), so rounding up is a mask
    // rather than a division, which took most of a pooled round trip.
    return (inSize + step - 1) & ~(step - 1);
}

void* MemoryRecycler::Allocate(std::size_t inSize, std::size_t& outRealSize) {
    const std::size_t realSize = RealSizeFor(inSize);
    void* block = TakeFromSlot(realSize);
    if (!block) block = ThePool().Take(realSize);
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
    Slot* slot = nullptr;
    if (PutInSlot(inBlock, realSize, slot)) return;
    if (!ThePool().Put(inBlock, realSize, slot)) UnmapBlock(inBlock, realSize);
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
