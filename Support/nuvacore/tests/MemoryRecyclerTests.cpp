/*
 * Exercises a process-wide pool of page-aligned memory blocks through its static functions.
 * Allocate reports the rounded size it really gave, Recycle puts a block back under that size, and
 * a byte limit or an explicit purge bounds what is kept. The pool outlives each test, so the
 * fixture empties it before and after; the exact pool sizes asserted hold only from that start.
 * Later tests check an owning object that recycles its block on destruction, and use from several
 * threads at once.
 */
#include "nuvacore/utility/MemoryRecycler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/smart_ptr/make_shared_object.hpp>

#include "nuvacore/memory/SmallBlockAllocator.h"

using nuvacore::utility::MemoryRecycler;
using nuvacore::utility::RecycledMemory;

namespace {

// 81920 and 114688, used as literals below, are whole multiples of both 4 KiB and 16 KiB pages.
const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Starts every test with an empty pool and the default limit.
class MemoryRecyclerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // PurgeBytes takes the bytes that may stay, so 0 empties the pool. A limit left lowered by one
    // test would make Recycle drop blocks in the next.
    static void Reset() {
        MemoryRecycler::SetPoolLimit(MemoryRecycler::kDefaultPoolLimit);
        MemoryRecycler::PurgeBytes(0);
    }
};

} // namespace

TEST_F(MemoryRecyclerTest, RealSizesArePageMultiplesWithinAQuarterAbove) {
    struct Case {
        std::size_t asked;
        std::size_t real;
    };
    // Larger sizes round up in quarters of the power of two below them: 100000 lies between 65536
    // and 131072, the quarter is 16384, and 65536 + 3 * 16384 = 114688 is the first step that
    // holds it.
    const Case cases[] = {
        {0, kPage},
        {1, kPage},
        {kPage, kPage},
        {kPage + 1, 2 * kPage},
        {1000, kPage},
        {65536, 65536},
        {65537, 81920},          // 64 KiB * 1.25
        {100000, 114688},        // 64 KiB * 1.75
        {2097152, 2097152},      // 2 MiB
        {2097153, 2621440},      // 2 MiB * 1.25
        {5000000, 5242880},      // 4 MiB * 1.25
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MemoryRecycler::RealSizeFor(c.asked), c.real) << c.asked;
        // A real size is its own real size, so recycling with it finds the same stack.
        EXPECT_EQ(MemoryRecycler::RealSizeFor(c.real), c.real) << c.asked;
    }
    // Rounding up from near the top of size_t would wrap to a small size, so it must throw
    // instead.
    EXPECT_THROW(MemoryRecycler::RealSizeFor(~std::size_t(0)), std::bad_alloc);
    std::size_t real = 0;
    EXPECT_THROW(MemoryRecycler::Allocate(~std::size_t(0) - 10, real), std::bad_alloc);
}

TEST_F(MemoryRecyclerTest, BlocksAreReusedThroughThePool) {
    std::size_t real = 0;
    void* block = MemoryRecycler::Allocate(100000, real);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(real, 114688u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kPage, 0u);
    std::memset(block, 0x5A, real);  // the whole real size is usable
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 0u);

    MemoryRecycler::Recycle(block, real);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), real);

    // Any size of the same step gets the pooled block back.
    std::size_t again = 0;
    // 100000 and 110000 both lie above 98304 and below 114688, so they share a step.
    void* reused = MemoryRecycler::Allocate(110000, again);
    EXPECT_EQ(reused, block);
    EXPECT_EQ(again, real);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 0u);

    // A different size does not take it.
    MemoryRecycler::Recycle(reused, again);
    std::size_t otherReal = 0;
    void* other = MemoryRecycler::Allocate(4 * kPage, otherReal);
    EXPECT_NE(other, reused);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), real);
    MemoryRecycler::Recycle(other, otherReal);
    // Null adds nothing: the total below counts two blocks, not 4096 bytes more.
    MemoryRecycler::Recycle(nullptr, 4096);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), real + otherReal);
}

TEST_F(MemoryRecyclerTest, RecyclingWithTheAskedSizeFindsTheRealSize) {
    std::size_t real = 0;
    void* block = MemoryRecycler::Allocate(70000, real);
    // 70000 rounds to 81920; the pool must count that, not the size passed here.
    MemoryRecycler::Recycle(block, 70000);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), real);
}

TEST_F(MemoryRecyclerTest, PurgeAndLimitBoundThePool) {
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (std::size_t size : {kPage, 2 * kPage, 16 * kPage, 64 * kPage}) {
        std::size_t real = 0;
        blocks.emplace_back(MemoryRecycler::Allocate(size, real), real);
    }
    for (auto& [block, real] : blocks) MemoryRecycler::Recycle(block, real);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 83 * kPage);

    // The largest go first, until at most the asked bytes stay.
    MemoryRecycler::PurgeBytes(20 * kPage);
    // Dropping the 64-page block leaves 1 + 2 + 16 = 19 pages, already under 20, so the rest
    // stays.
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 19 * kPage);
    MemoryRecycler::PurgeBytes(19 * kPage);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 19 * kPage);
    MemoryRecycler::PurgeBytes(0);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 0u);

    // A block that does not fit under the limit goes back to the system.
    MemoryRecycler::SetPoolLimit(3 * kPage);
    EXPECT_EQ(MemoryRecycler::GetPoolLimit(), 3 * kPage);
    std::size_t realA = 0, realB = 0;
    void* a = MemoryRecycler::Allocate(2 * kPage, realA);
    void* b = MemoryRecycler::Allocate(2 * kPage, realB);
    MemoryRecycler::Recycle(a, realA);
    MemoryRecycler::Recycle(b, realB);
    // The first block fits under 3 pages; the second would make 4, so it is not kept.
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 2 * kPage);

    // Lowering the limit purges down to it.
    MemoryRecycler::SetPoolLimit(kPage);
    // Blocks go whole: the 2-page block exceeds the new 1-page limit, which leaves 0 rather than
    // 1.
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 0u);
}

TEST_F(MemoryRecyclerTest, RecycledMemoryReturnsItsBlockWhenDestroyed) {
    void* data = nullptr;
    {
        RecycledMemory memory(65536);
        data = memory.Data();
        ASSERT_NE(data, nullptr);
        // The pointer to the bytes is the first member.
        EXPECT_EQ(*reinterpret_cast<void* const*>(&memory), data);
        EXPECT_EQ(memory.Size(), 65536u);
        EXPECT_EQ(memory.RealSize(), 65536u);
        std::memset(data, 1, memory.Size());
    }
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 65536u);
    // Shared the way the file block cache shares its blocks.
    auto shared = boost::allocate_shared<RecycledMemory>(
        nuvacore::SmallBlockStlAllocator<RecycledMemory>(), std::size_t(65536));
    // The pool held just this one block, so the new owner must get the same address.
    EXPECT_EQ(shared->Data(), data);
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 0u);
    shared.reset();
    EXPECT_EQ(MemoryRecycler::GetCurrentPoolSize(), 65536u);
}

TEST_F(MemoryRecyclerTest, ManyThreadsShareThePool) {
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                const std::size_t size = kPage * static_cast<std::size_t>(1 + (t + i) % 20);
                std::size_t real = 0;
                auto* block = static_cast<unsigned char*>(MemoryRecycler::Allocate(size, real));
                // Threads at the same iteration write different marks, so two of them holding one
                // block would show as a changed first or last byte.
                const auto mark = static_cast<unsigned char>(t * 31 + i);
                block[0] = mark;
                block[real - 1] = mark;
                std::this_thread::yield();
                if (block[0] != mark || block[real - 1] != mark) ++failures;
                MemoryRecycler::Recycle(block, real);
                // Purging here overlaps with other threads that are allocating and recycling.
                if (i % 50 == 0) MemoryRecycler::PurgeBytes(kPage * 40);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(MemoryRecycler::GetCurrentPoolSize(), MemoryRecycler::kDefaultPoolLimit);
}
