#include "nuvacore/memory/SmallBlockAllocator.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/smart_ptr/allocate_shared_array.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "Fixtures/Sanitizers.h"

using nuvacore::SmallBlockAllocator;

namespace {

using Snapshot = SmallBlockAllocator::Metrics::Snapshot;

Snapshot TakeSnapshot() {
    Snapshot snapshot;
    EXPECT_TRUE(SmallBlockAllocator::Metrics::GetSnapshot(snapshot));
    return snapshot;
}

// Fills a block with a pattern derived from its address and size, so that a
// block handed out twice or overlapping another shows up as a broken pattern.
void Stamp(void* inBlock, std::size_t inSize) {
    auto* bytes = static_cast<unsigned char*>(inBlock);
    const auto seed = static_cast<unsigned char>(reinterpret_cast<std::uintptr_t>(inBlock) >> 4);
    for (std::size_t i = 0; i < inSize; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
}

bool StampIntact(const void* inBlock, std::size_t inSize) {
    const auto* bytes = static_cast<const unsigned char*>(inBlock);
    const auto seed = static_cast<unsigned char>(reinterpret_cast<std::uintptr_t>(inBlock) >> 4);
    for (std::size_t i = 0; i < inSize; ++i)
        if (bytes[i] != static_cast<unsigned char>(seed + i)) return false;
    return true;
}

} // namespace

TEST(SmallBlockAllocator, BlocksAreAlignedDistinctAndHoldTheirBytes) {
    // Every size of the small range (and a few above it), 0 included.
    std::vector<std::pair<void*, std::size_t>> blocks;
    std::set<void*> seen;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size = 0; size <= SmallBlockAllocator::kMaxSmallBlockSize + 64; ++size) {
            void* block = SmallBlockAllocator::Allocate(size);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
            EXPECT_TRUE(seen.insert(block).second) << "block handed out twice, size " << size;
            Stamp(block, size);
            blocks.emplace_back(block, size);
        }
    }
    for (auto& [block, size] : blocks) {
        EXPECT_TRUE(StampIntact(block, size)) << size;
        SmallBlockAllocator::Dispose(block, size);
    }
}

TEST(SmallBlockAllocator, DisposedBlocksAreReusedAndNullIsIgnored) {
    SmallBlockAllocator::Dispose(nullptr, 24);
    SmallBlockAllocator::Dispose(nullptr, 100000);
    void* first = SmallBlockAllocator::Allocate(24);
    SmallBlockAllocator::Dispose(first, 24);
    // Same class (17..32 bytes), same thread: the cache hands the block back.
    void* second = SmallBlockAllocator::Allocate(30);
    EXPECT_EQ(first, second);
    SmallBlockAllocator::Dispose(second, 30);
}

TEST(SmallBlockAllocator, LargeSizesGoToTheSystemAndExhaustionAnswersNull) {
    void* large = SmallBlockAllocator::Allocate(1 << 20);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large) % 16, 0u);
    std::memset(large, 0xAB, 1 << 20);
    SmallBlockAllocator::Dispose(large, 1 << 20);
    EXPECT_EQ(SmallBlockAllocator::Allocate(~std::size_t(0) - 4096), nullptr);
    EXPECT_EQ(SmallBlockAllocator::Allocate(~std::size_t(0)), nullptr);
}

TEST(SmallBlockAllocator, MetricsFollowAllocationsAndDisposals) {
    constexpr int kBlocks = 3000;
    const Snapshot before = TakeSnapshot();
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(SmallBlockAllocator::Allocate(40));  // class of 48
    void* big = SmallBlockAllocator::Allocate(10000);
    const Snapshot during = TakeSnapshot();

    EXPECT_EQ(during.smallBlockAllocationsNumber.current - before.smallBlockAllocationsNumber.current,
              std::uint64_t(kBlocks));
    EXPECT_EQ(during.smallBlockAllocationsNumber.total - before.smallBlockAllocationsNumber.total,
              std::uint64_t(kBlocks));
    EXPECT_EQ(during.smallBlockAllocationsBytes.current - before.smallBlockAllocationsBytes.current,
              std::uint64_t(kBlocks) * 48);
    EXPECT_GE(during.smallBlockAllocationsNumber.peak, during.smallBlockAllocationsNumber.current);
    EXPECT_EQ(during.systemAllocationsNumber.current - before.systemAllocationsNumber.current, 1u);
    EXPECT_EQ(during.systemAllocationsBytes.current - before.systemAllocationsBytes.current, 10000u);
    EXPECT_EQ(during.systemAllocationsBytes.total - before.systemAllocationsBytes.total, 10000u);
    EXPECT_GE(during.masterBlockAllocationsNumber.current, 1u);
    // 3000 blocks of 48 bytes need at least three 64 KiB clusters.
    EXPECT_GE(during.clusterAllocationsNumber.total, before.clusterAllocationsNumber.total + 2);
    EXPECT_EQ(during.clusterAllocationsNumber.current, during.clusterAllocationsNumber.total);

    for (void* block : blocks) SmallBlockAllocator::Dispose(block, 40);
    SmallBlockAllocator::Dispose(big, 10000);
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(after.smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current);
    EXPECT_EQ(after.systemAllocationsNumber.current, before.systemAllocationsNumber.current);
    EXPECT_EQ(after.smallBlockAllocationsNumber.total, during.smallBlockAllocationsNumber.total);
    // The peak remembers the 3000 blocks after they are gone.
    EXPECT_GE(after.smallBlockAllocationsNumber.peak, before.smallBlockAllocationsNumber.current + kBlocks);
    EXPECT_GE(after.smallBlockAllocationsBytes.peak, before.smallBlockAllocationsBytes.current + kBlocks * 48);
}

TEST(SmallBlockAllocator, PeakSeesAShortLivedMaximumOnAnotherThread) {
    // The snapshot is taken only after the thread freed everything and ended,
    // so the peak must have been recorded while the blocks were live.
    const Snapshot before = TakeSnapshot();
    constexpr int kBlocks = 20000;
    std::thread([] {
        std::vector<void*> blocks;
        for (int i = 0; i < kBlocks; ++i) blocks.push_back(SmallBlockAllocator::Allocate(8));
        for (void* block : blocks) SmallBlockAllocator::Dispose(block, 8);
    }).join();
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(after.smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current);
    // Within the per-thread slack of two batches (2 x 256 blocks).
    EXPECT_GE(after.smallBlockAllocationsNumber.peak + 512, before.smallBlockAllocationsNumber.current + kBlocks);
}

TEST(SmallBlockAllocator, ManyThreadsKeepTheirBlocksIntact) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    const Snapshot before = TakeSnapshot();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::vector<std::pair<void*, std::size_t>> live;
            std::uint32_t random = 12345u + static_cast<std::uint32_t>(t);
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < 300; ++i) {
                    random = random * 1664525u + 1013904223u;
                    const std::size_t size = (random >> 8) % 600;  // small and system sizes
                    void* block = SmallBlockAllocator::Allocate(size);
                    if (!block) {
                        ++failures;
                        continue;
                    }
                    Stamp(block, size);
                    live.emplace_back(block, size);
                }
                // Free a random half, keep the rest for later rounds.
                std::size_t kept = 0;
                for (auto& entry : live) {
                    random = random * 1664525u + 1013904223u;
                    if (random & 0x100) {
                        if (!StampIntact(entry.first, entry.second)) ++failures;
                        SmallBlockAllocator::Dispose(entry.first, entry.second);
                    } else {
                        live[kept++] = entry;
                    }
                }
                live.resize(kept);
            }
            for (auto& [block, size] : live) {
                if (!StampIntact(block, size)) ++failures;
                SmallBlockAllocator::Dispose(block, size);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(after.smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current);
    EXPECT_EQ(after.smallBlockAllocationsBytes.current, before.smallBlockAllocationsBytes.current);
    EXPECT_EQ(after.systemAllocationsNumber.current, before.systemAllocationsNumber.current);
    EXPECT_EQ(after.systemAllocationsBytes.current, before.systemAllocationsBytes.current);
}

TEST(SmallBlockAllocator, BlocksFreedOnOtherThreadsAreReusedSafely) {
    // Producers allocate and stamp, consumers check and dispose of: every
    // block crosses threads, and the consumers' caches flow back to the
    // producers through the shared pool.
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<void*, std::size_t>> queue;
    int producersLeft = kProducers;
    std::atomic<int> failures{0};
    std::set<void*> outstanding;  // guarded by mutex: a block must never be handed out twice

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                const std::size_t size = (i % 2) ? 24 : 4 + (p * 7 + i) % 60;
                void* block = SmallBlockAllocator::Allocate(size);
                if (!block) {
                    ++failures;
                    continue;
                }
                Stamp(block, size);
                std::lock_guard<std::mutex> lock(mutex);
                if (!outstanding.insert(block).second) ++failures;
                queue.emplace_back(block, size);
                ready.notify_one();
            }
            std::lock_guard<std::mutex> lock(mutex);
            --producersLeft;
            ready.notify_all();
        });
    }
    for (int c = 0; c < 3; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                std::pair<void*, std::size_t> item;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ready.wait(lock, [&] { return !queue.empty() || producersLeft == 0; });
                    if (queue.empty()) return;
                    item = queue.front();
                    queue.pop_front();
                    outstanding.erase(item.first);
                }
                if (!StampIntact(item.first, item.second)) ++failures;
                SmallBlockAllocator::Dispose(item.first, item.second);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(queue.empty());
}

TEST(SmallBlockAllocator, AThreadThatOnlyDisposesPassesItsSurplusOn) {
    // A live thread that disposes of blocks it never allocated keeps no more
    // than its cache limit (about 64 KiB of a class) and passes the rest to
    // the shared pool, so the allocating thread gets them back round after
    // round instead of taking new clusters.
    constexpr std::size_t kSize = 152;  // the class of 160 bytes, which the other tests leave alone
    constexpr int kBlocks = 5000;       // about 800 KiB, a dozen clusters
    constexpr int kRounds = 4;
    std::vector<void*> blocks(kBlocks);
    std::mutex mutex;
    std::condition_variable changed;
    int handedOver = 0, disposed = 0;
    std::atomic<int> broken{0};
    std::thread disposer([&] {
        for (int round = 1; round <= kRounds; ++round) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return handedOver == round; });
            for (void* block : blocks) {
                if (!StampIntact(block, kSize)) ++broken;
                SmallBlockAllocator::Dispose(block, kSize);
            }
            disposed = round;
            changed.notify_all();
        }
    });
    const Snapshot before = TakeSnapshot();
    std::uint64_t warmClusters = 0;
    for (int round = 1; round <= kRounds; ++round) {
        for (void*& block : blocks) {
            block = SmallBlockAllocator::Allocate(kSize);
            ASSERT_NE(block, nullptr);
            Stamp(block, kSize);
        }
        if (round == 2) warmClusters = TakeSnapshot().clusterAllocationsNumber.total;
        std::unique_lock<std::mutex> lock(mutex);
        handedOver = round;
        changed.notify_all();
        changed.wait(lock, [&] { return disposed == round; });
    }
    disposer.join();
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(broken.load(), 0);
    // The disposer's cache fills up in the first rounds; after that nothing new.
    EXPECT_EQ(after.clusterAllocationsNumber.total, warmClusters);
    EXPECT_EQ(after.smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current);
    EXPECT_EQ(after.smallBlockAllocationsNumber.total - before.smallBlockAllocationsNumber.total,
              std::uint64_t(kRounds) * kBlocks);
    EXPECT_GE(after.smallBlockAllocationsBytes.peak, before.smallBlockAllocationsBytes.current + kBlocks * 160);
}

TEST(SmallBlockAllocator, SizeZeroBlocksAreCountedAndReused) {
    const Snapshot before = TakeSnapshot();
    void* first = SmallBlockAllocator::Allocate(0);
    ASSERT_NE(first, nullptr);
    const Snapshot during = TakeSnapshot();
    EXPECT_EQ(during.smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current + 1);
    EXPECT_EQ(during.smallBlockAllocationsBytes.current, before.smallBlockAllocationsBytes.current + 16);
    SmallBlockAllocator::Dispose(first, 0);
    EXPECT_EQ(TakeSnapshot().smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current);
    // Sizes 0 to 16 share a class.
    void* second = SmallBlockAllocator::Allocate(16);
    EXPECT_EQ(second, first);
    SmallBlockAllocator::Dispose(second, 16);
}

TEST(SmallBlockAllocator, BlocksCachedByEndedThreadsAreNotLost) {
    // Each short-lived thread ends with blocks in its cache. Later threads
    // adopt those caches, and a thread whose pool runs dry reclaims their
    // blocks before it takes new memory: neither makes the process grow.
    constexpr std::size_t kSize = 200;  // a size class the other tests hardly use
    constexpr int kBlocks = 2000;
    auto churn = [] {
        for (int t = 0; t < 50; ++t) {
            std::thread([] {
                std::vector<void*> blocks;
                for (int i = 0; i < kBlocks; ++i) blocks.push_back(SmallBlockAllocator::Allocate(kSize));
                for (void* block : blocks) SmallBlockAllocator::Dispose(block, kSize);
            }).join();
        }
    };
    churn();
    const Snapshot warm = TakeSnapshot();
    churn();
    EXPECT_EQ(TakeSnapshot().clusterAllocationsNumber.total, warm.clusterAllocationsNumber.total);

}

TEST(SmallBlockAllocator, ThreadsReclaimWhatEndedThreadsCached) {
    // Eight threads end at once, each with a full cache of 400-byte blocks
    // (more than a cluster holds); this thread then needs all the blocks they
    // had and must get them back instead of taking new memory.
    constexpr std::size_t kSize = 400;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1000;
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&holding] {
            std::vector<void*> blocks;
            for (int i = 0; i < kPerThread; ++i) blocks.push_back(SmallBlockAllocator::Allocate(kSize));
            ++holding;  // all hold their blocks at the same time
            while (holding.load() < kThreads) std::this_thread::yield();
            for (void* block : blocks) SmallBlockAllocator::Dispose(block, kSize);
        });
    }
    for (auto& thread : threads) thread.join();
    const Snapshot ended = TakeSnapshot();

    std::vector<void*> blocks;
    for (int i = 0; i < kThreads * kPerThread; ++i) blocks.push_back(SmallBlockAllocator::Allocate(kSize));
    // At most the one cluster that rounding may call for.
    EXPECT_LE(TakeSnapshot().clusterAllocationsNumber.total, ended.clusterAllocationsNumber.total + 1);
    for (void* block : blocks) SmallBlockAllocator::Dispose(block, kSize);
}

// Runs from a thread-exit key destructor made after the allocator's own, so
// after the ending thread's cache has been handed back.
void LateThreadExitWork(void* inBlock) {
    SmallBlockAllocator::Dispose(inBlock, 40);
    void* late = SmallBlockAllocator::Allocate(40);
    Stamp(late, 40);
    SmallBlockAllocator::Dispose(late, 40);
}

TEST(SmallBlockAllocator, ThreadExitCodeMayStillAllocateAndDispose) {
    // A thread_local object whose destructor frees a block and allocates a
    // new one runs while the thread is ending; so does a key destructor that
    // runs after the thread's cache is gone.
    pthread_key_t lateKey;
    SmallBlockAllocator::Dispose(SmallBlockAllocator::Allocate(1), 1);  // the allocator's key exists
    ASSERT_EQ(pthread_key_create(&lateKey, LateThreadExitWork), 0);
    struct Holder {
        void* block = SmallBlockAllocator::Allocate(24);
        ~Holder() {
            SmallBlockAllocator::Dispose(block, 24);
            void* late = SmallBlockAllocator::Allocate(24);
            Stamp(late, 24);
            SmallBlockAllocator::Dispose(late, 24);
        }
    };
    const Snapshot before = TakeSnapshot();
    for (int i = 0; i < 10; ++i) {
        std::thread([lateKey] {
            thread_local Holder holder;
            Stamp(holder.block, 24);
            pthread_setspecific(lateKey, SmallBlockAllocator::Allocate(40));
        }).join();
    }
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(after.smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current);
    EXPECT_EQ(after.smallBlockAllocationsBytes.current, before.smallBlockAllocationsBytes.current);
    pthread_key_delete(lateKey);
}

TEST(SmallBlockStlAllocator, ServesContainersAndAllocateShared) {
    std::vector<int, nuvacore::SmallBlockStlAllocator<int>> numbers;
    for (int i = 0; i < 1000; ++i) numbers.push_back(i);  // grows past the small range
    EXPECT_EQ(numbers[999], 999);

    std::map<int, int, std::less<int>, nuvacore::SmallBlockStlAllocator<std::pair<const int, int>>> tree;
    for (int i = 0; i < 100; ++i) tree[i] = -i;
    EXPECT_EQ(tree.size(), 100u);

    const Snapshot before = TakeSnapshot();
    {
        auto shared = boost::allocate_shared<std::uint64_t>(nuvacore::SmallBlockStlAllocator<std::uint64_t>(), 42u);
        EXPECT_EQ(*shared, 42u);
        const Snapshot during = TakeSnapshot();
        EXPECT_EQ(during.smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current + 1);
    }
    EXPECT_EQ(TakeSnapshot().smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current);

    nuvacore::SmallBlockStlAllocator<char> allocator;
    EXPECT_THROW(allocator.allocate(~std::size_t(0)), std::bad_alloc);
}

// Under AddressSanitizer free blocks and the bytes past a block's size are
// poisoned, so misuse is caught where it happens.
TEST(SmallBlockAllocatorDeathTest, MisuseIsCaughtUnderAddressSanitizer) {
    if (!TestSanitizers::kAddress) GTEST_SKIP() << "only an AddressSanitizer build poisons blocks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(SmallBlockAllocator::Allocate(24));
            SmallBlockAllocator::Dispose(const_cast<char*>(block), 24);
            block[4] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(SmallBlockAllocator::Allocate(24));
            block[24] = 1;  // the block is 32 bytes, but only 24 were asked for
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            void* block = SmallBlockAllocator::Allocate(40);
            SmallBlockAllocator::Dispose(block, 40);
            SmallBlockAllocator::Dispose(block, 40);
        },
        "disposed of twice");
}
