/*
 * Tests a counted pointer that holds a separately allocated counter next to the object, through
 * copies, moves, assignments, failures and threads. Test objects report their destruction to a
 * tracker, which shows when the last reference went and on which thread. Figures from the
 * small-block allocator show when a counter is taken and given back. Trackers are held by
 * reference, so each must be declared before the pointers whose objects report to it.
 */
#include "TeskObjectPtr.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/DestructionTracker.h"

#include "nuvacore/memory/SmallBlockAllocator.h"

using namespace Tesk;

namespace {

// Records how often, and on which thread, an object was destroyed.
using Tracker = fixtures::DestructionTracker;

class Plain {
public:
    explicit Plain(Tracker& ioTracker, int inValue = 0) : mTracker(ioTracker), mValue(inValue) {}
    ~Plain() { mTracker.Record(); }
    int Value() const { return mValue; }
    int Fail() const { throw std::runtime_error("plain failure"); }

private:
    Tracker& mTracker;
    int mValue;
};

// Kind gives 1 here and 2 in the derived class, so a call through a base pointer shows which
// override ran.
class Base {
public:
    virtual ~Base() = default;
    virtual int Kind() const { return 1; }
};

class Derived : public Base {
public:
    explicit Derived(Tracker& ioTracker) : mTracker(ioTracker), mPayload(new int[64]) {}
    ~Derived() override {
        delete[] mPayload;  // leaks under the sanitizer unless deleted through the virtual destructor
        mTracker.Record();
    }
    int Kind() const override { return 2; }

private:
    Tracker& mTracker;
    int* mPayload;
};

// A counter whose construction fails, as an exhausted allocator would.
class FailingCounter : public AtomicValue {
public:
    // The throw comes after the AtomicValue base is built, so the language destroys that base and
    // frees the counter's storage before the exception reaches the pointer's constructor.
    explicit FailingCounter(SInt32 inValue) : AtomicValue(inValue) { throw std::bad_alloc(); }
};

// Small blocks currently out of the allocator, or -1 when it keeps no figures.
long long SmallBlocksInUse() {
    nuvacore::SmallBlockAllocator::Metrics::Snapshot snapshot;
    // Callers test for a result of at least 0 before comparing, so the block checks are skipped
    // when there are no figures.
    if (!nuvacore::SmallBlockAllocator::Metrics::GetSnapshot(snapshot)) return -1;
    return static_cast<long long>(snapshot.smallBlockAllocationsNumber.current);
}
// Reads the running total, not the current figure: a block taken and given back between two
// readings would leave the current figure unchanged.
unsigned long long SmallBlocksEverTaken() {
    nuvacore::SmallBlockAllocator::Metrics::Snapshot snapshot;
    nuvacore::SmallBlockAllocator::Metrics::GetSnapshot(snapshot);
    return snapshot.smallBlockAllocationsNumber.total;
}

} // namespace

// The raw copy of the pointer's two words in the next test depends on this size.
static_assert(sizeof(ObjectPtr<Plain>) == 2 * sizeof(void*), "two words");

TEST(ObjectPtr, CopiesShareOneCounterAndTheLastDeletes) {
    const long long before = SmallBlocksInUse();
    Tracker tracker;
    {
        ObjectPtr<Plain> first(new Plain(tracker, 7));
        EXPECT_EQ(1, first.use_count());
        if (before >= 0) { EXPECT_EQ(before + 1, SmallBlocksInUse()); }

        // The first word is the counter, the second the object.
        void* words[2];
        // Copying the bytes bypasses the copy constructor, so the count stays at 1 while both
        // words are inspected.
        std::memcpy(words, &first, sizeof(words));
        EXPECT_EQ(first.get(), words[1]);
        EXPECT_EQ(1, static_cast<AtomicValue*>(words[0])->Read());
        {
            ObjectPtr<Plain> second = first;
            EXPECT_EQ(2, first.use_count());
            EXPECT_EQ(2, second.use_count());
            EXPECT_EQ(first, second);
            EXPECT_EQ(7, second->Value());
        }
        EXPECT_EQ(1, first.use_count());
        EXPECT_EQ(0, tracker.destroyed.load());
    }
    EXPECT_EQ(1, tracker.destroyed.load());
    if (before >= 0) { EXPECT_EQ(before, SmallBlocksInUse()) << "the 4-byte counter went back to the allocator"; }
}

TEST(ObjectPtr, EmptyPointersNeverTouchTheAllocator) {
    const unsigned long long taken = SmallBlocksEverTaken();
    {
        ObjectPtr<Plain> empty;
        // A null object gets no counter, so such a pointer behaves like a default-constructed one
        // and reports a count of 0.
        ObjectPtr<Plain> fromNull(static_cast<Plain*>(nullptr));
        ObjectPtr<Plain> copy = empty;
        copy = fromNull;
        copy.reset();
        EXPECT_FALSE(empty);
        EXPECT_EQ(nullptr, fromNull.get());
        EXPECT_EQ(0, copy.use_count());
        EXPECT_TRUE(copy == nullptr);
    }
    EXPECT_EQ(taken, SmallBlocksEverTaken());
}

TEST(ObjectPtr, AssignmentCountsTheSourceBeforeDroppingThePrevious) {
    Tracker first, second;
    ObjectPtr<Plain> a(new Plain(first, 1));
    ObjectPtr<Plain> b(new Plain(second, 2));

    // Through the alias, both sides of the assignment are the same pointer with a count of 1.
    // Dropping the old reference first would bring it to 0 and delete the object before it could
    // be counted again.
    ObjectPtr<Plain>& alias = a;
    a = alias;
    a = std::move(alias);
    ASSERT_TRUE(a);
    EXPECT_EQ(1, a.use_count());
    EXPECT_EQ(0, first.destroyed.load());

    a = b;  // the last copy of the first object goes
    EXPECT_EQ(1, first.destroyed.load());
    EXPECT_EQ(2, b.use_count());
    EXPECT_EQ(2, a->Value());

    // A move hands over the reference without counting: a and b shared the object with a count of
    // 2, and now a and moved do.
    ObjectPtr<Plain> moved = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(2, moved.use_count());
    a = nullptr;
    EXPECT_EQ(1, moved.use_count());
    // moved held the last reference to the second object, since a was cleared above, so replacing
    // it destroys that object. The replacement reports to the first tracker.
    moved.reset(new Plain(first, 3));  // the new counter first, then the old pair
    EXPECT_EQ(1, second.destroyed.load());
    EXPECT_EQ(3, moved->Value());

    ObjectPtr<Plain> other(new Plain(second, 4));
    swap(moved, other);
    EXPECT_EQ(4, moved->Value());
    EXPECT_EQ(3, other->Value());
}

TEST(ObjectPtr, VirtualDestructorRunsThroughTheBase) {
    Tracker tracker;
    {
        ObjectPtr<Base> base(new Derived(tracker));
        EXPECT_EQ(2, base->Kind());
    }
    EXPECT_EQ(1, tracker.destroyed.load());

    ObjectPtr<Derived> derived(new Derived(tracker));
    ObjectPtr<Base> shared = derived;  // one counter for both
    EXPECT_EQ(2, derived.use_count());
    derived.reset();
    // The tracker already stands at 1 from the block above, so 1 here means the second object is
    // still alive, held through the base pointer alone.
    EXPECT_EQ(1, tracker.destroyed.load());
    shared.reset();
    EXPECT_EQ(2, tracker.destroyed.load());
}

TEST(ObjectPtr, ArrowOnAnEmptyPointerThrows) {
    ObjectPtr<Plain> empty;
    EXPECT_THROW(empty->Value(), NullInterfaceException);
    // Dereferencing is checked like the arrow, whereas get() on an empty pointer just returns
    // null.
    EXPECT_THROW(*empty, NullInterfaceException);
    EXPECT_EQ(nullptr, empty.get());

    // An exception of the called operation passes through; the pointer is kept.
    Tracker tracker;
    ObjectPtr<Plain> held(new Plain(tracker));
    EXPECT_THROW(held->Fail(), std::runtime_error);
    EXPECT_EQ(1, held.use_count());
    EXPECT_EQ(0, tracker.destroyed.load());
}

TEST(ObjectPtr, FailedCounterDeletesTheObject) {
    Tracker tracker;
    const long long before = SmallBlocksInUse();
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument. The object exists before the pointer's constructor runs, and a constructor that
    // throws gets no destructor call, so the constructor itself has to delete the object.
    EXPECT_THROW((ObjectPtr<Plain, FailingCounter>(new Plain(tracker))), std::bad_alloc);
    EXPECT_EQ(1, tracker.destroyed.load());
    if (before >= 0) { EXPECT_EQ(before, SmallBlocksInUse()); }
}

TEST(ObjectPtr, ManyThreadsCopyAndDropOneObject) {
    constexpr int kThreads = 8;
    for (int trial = 0; trial < 10; ++trial) {
        Tracker tracker;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        std::set<std::thread::id> workers;
        std::mutex workersMutex;
        ObjectPtr<Plain> shared(new Plain(tracker, 5));
        for (int index = 0; index < kThreads; ++index) {
            // Each worker's copy is made here on the main thread, before that worker starts, so
            // the count already covers it. The lambda is mutable so that it can reset its copy.
            threads.emplace_back([&, mine = shared]() mutable {
                {
                    std::lock_guard<std::mutex> lock(workersMutex);
                    workers.insert(std::this_thread::get_id());
                }
                while (!go) std::this_thread::yield();
                ObjectPtr<Plain> local;
                for (int round = 0; round < 2000; ++round) {
                    // Within a round a worker's references go from 1 to 3, through local and copy,
                    // and back to 1. Eight workers thus change one counter constantly while it
                    // must never reach 0.
                    local = mine;
                    ObjectPtr<Plain> copy(local);
                    EXPECT_EQ(5, copy->Value());
                    local.reset();
                }
                mine.reset();
            });
        }
        // This has to come before go is set: the main thread's reference is gone while every
        // worker still waits, so the final drop can only happen on a worker.
        shared.reset();  // the workers' copies keep it alive
        EXPECT_EQ(0, tracker.destroyed.load());
        go = true;
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(1, tracker.destroyed.load());
        EXPECT_EQ(1u, workers.count(tracker.Thread())) << "destroyed on the worker that dropped the last copy";
    }
}

TEST(ObjectPtr, ManyThreadsShareManyObjects) {
    constexpr int kObjects = 256;
    // Sized once and never grown, because the objects keep references to these elements.
    std::vector<Tracker> trackers(kObjects);
    std::vector<ObjectPtr<Plain>> pool;
    for (int index = 0; index < kObjects; ++index) pool.emplace_back(new Plain(trackers[static_cast<size_t>(index)], index));

    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([&, index] {
            std::vector<ObjectPtr<Plain>> held;
            for (int round = 0; round < 20000; ++round) {
                // The step of 7 shares no factor with 256, so every thread visits all objects
                // within 256 rounds. For index 1 and round 40 the pick is 293 % 256 = 37, which is
                // also the value stored in that object.
                const int pick = (round * 7 + index * 13) % kObjects;
                held.push_back(pool[static_cast<size_t>(pick)]);
                // Each thread keeps its latest 16 references and drops the oldest, so counts rise
                // and fall at different times across threads.
                if (held.size() > 16) held.erase(held.begin());
                EXPECT_EQ(pick, held.back()->Value());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The threads' vectors are gone after the joins, so a count other than 1 would mean a lost or
    // surplus update.
    for (const ObjectPtr<Plain>& pointer : pool) EXPECT_EQ(1, pointer.use_count());
    pool.clear();
    for (Tracker& tracker : trackers) EXPECT_EQ(1, tracker.destroyed.load());
}
