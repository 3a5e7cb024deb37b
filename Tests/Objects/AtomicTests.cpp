/*
 * Exercises the atomic functions for integers and pointers and the AtomicValue class built for
 * counting. The single-threaded tests pin down the return values: arithmetic gives the new value,
 * exchange and nullify give the old one, and the conditional stores tell whether they stored. The
 * threaded tests then let RunOnThreads work on one shared variable and compare the outcome with a
 * result worked out beforehand. Inside the threads, failures are only tallied in std::atomic
 * counters; they are checked after the joins.
 */
#include "TeskAtomic.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace Tesk;

namespace {

// Makes pointer values that are only stored and compared, never dereferenced.
void* Address(std::uintptr_t inValue) { return reinterpret_cast<void*>(inValue); }

// Calls the body once per thread with an index from 0 to inCount - 1. All threads are joined
// before it returns, so a body may capture the caller's locals by reference.
void RunOnThreads(int inCount, const std::function<void(int)>& inBody) {
    std::vector<std::thread> threads;
    for (int index = 0; index < inCount; ++index) threads.emplace_back(inBody, index);
    for (std::thread& thread : threads) thread.join();
}

} // namespace

TEST(Atomic, IntegerOperationsReturnTheNewValueAndWrap) {
    SInt32 value = 10;
    EXPECT_EQ(11, AtomicIncrement(value));
    EXPECT_EQ(10, AtomicDecrement(value));
    EXPECT_EQ(15, AtomicAdd(value, 5));
    EXPECT_EQ(-5, AtomicSub(value, 20));
    EXPECT_EQ(-5, value);

    // Overflow wraps (and is no undefined behaviour under the sanitizers).
    SInt32 top = INT32_MAX;
    EXPECT_EQ(INT32_MIN, AtomicIncrement(top));
    EXPECT_EQ(INT32_MAX, AtomicDecrement(top));
    UInt32 zero = 0;
    EXPECT_EQ(0xFFFFFFFFu, AtomicDecrement(zero));
    EXPECT_EQ(0u, AtomicIncrement(zero));

    // The functions must accept volatile variables too.
    volatile SInt32 shared = 1;
    EXPECT_EQ(2, AtomicIncrement(shared));
    EXPECT_EQ(2, AtomicRead(shared));
}

TEST(Atomic, CompareAndSetStoresOnlyOnAMatch) {
    SInt32 value = 7;
    // The expected value comes before the new one. Here 7 is not 8, so the call fails and 9 must
    // not be stored.
    EXPECT_FALSE(AtomicCompareAndSet(value, 8, 9));
    EXPECT_EQ(7, value);
    EXPECT_TRUE(AtomicCompareAndSet(value, 7, 9));
    EXPECT_EQ(9, value);

    // The top bit is set, so the comparison has to work for values that would be negative as
    // SInt32.
    UInt32 high = 0x80000000u;
    EXPECT_TRUE(AtomicCompareAndSet(high, 0x80000000u, 1u));
    EXPECT_EQ(1u, high);
}

TEST(Atomic, PointerOperations) {
    void* pointer = nullptr;
    EXPECT_TRUE(AtomicSetPtrIfNull(pointer, Address(33)));
    EXPECT_EQ(Address(33), pointer);

    pointer = Address(35);
    EXPECT_FALSE(AtomicSetPtrIfNull(pointer, Address(33)));
    EXPECT_EQ(Address(35), pointer);

    pointer = Address(33);
    EXPECT_EQ(Address(33), AtomicExchangePtr(pointer, Address(1)));
    EXPECT_EQ(Address(1), pointer);
    EXPECT_EQ(Address(1), AtomicReadPtr(pointer));

    EXPECT_EQ(Address(1), AtomicNullifyPtr(pointer));
    EXPECT_EQ(nullptr, pointer);

    // The pointer is null after the step above, so expecting Address(2) fails and expecting null
    // succeeds.
    EXPECT_FALSE(AtomicCompareAndSetPtr(pointer, Address(2), Address(3)));
    EXPECT_TRUE(AtomicCompareAndSetPtr(pointer, nullptr, Address(3)));
    EXPECT_EQ(Address(3), pointer);

    // The form for pointers to const, typed.
    static const int sFirst = 1, sSecond = 2;
    const int* constPointer = &sFirst;
    EXPECT_EQ(&sFirst, AtomicExchangePtr(constPointer, &sSecond));
    EXPECT_EQ(&sSecond, constPointer);
    EXPECT_EQ(&sSecond, AtomicNullifyPtr(constPointer));
    EXPECT_TRUE(AtomicSetPtrIfNull(constPointer, &sFirst));
    EXPECT_EQ(&sFirst, constPointer);
}

TEST(Atomic, ReadIsStableWhileOtherThreadsRead) {
    SInt32 value = 0x10101010;
    std::atomic<int> wrongReads{0};
    std::atomic<int> failedSelfSwaps{0};
    RunOnThreads(8, [&](int) {
        for (int round = 0; round < 1000; ++round) {
            if (AtomicRead(value) != 0x10101010) ++wrongReads;
            // Swaps the value for itself, so the variable is written to but never changes. As it
            // always matches, a swap that fails now and then for no reason would be caught as
            // well.
            if (!AtomicCompareAndSet(value, 0x10101010, 0x10101010)) ++failedSelfSwaps;
        }
    });
    EXPECT_EQ(0, wrongReads.load());
    EXPECT_EQ(0, failedSelfSwaps.load());
    EXPECT_EQ(0x10101010, value);
}

TEST(Atomic, ConcurrentChangesAreNeverLost) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 100000;
    SInt32 count = 0;
    UInt32 sum = 0;
    RunOnThreads(kThreads, [&](int inIndex) {
        for (int round = 0; round < kRounds; ++round) {
            AtomicIncrement(count);
            // Each thread adds its own amount, index + 1, and takes 1 back in odd rounds, so
            // additions and subtractions of different sizes meet on the same variable.
            AtomicAdd(sum, static_cast<UInt32>(inIndex + 1));
            if (round % 2 == 1) AtomicSub(sum, 1u);
        }
    });
    EXPECT_EQ(kThreads * kRounds, count);
    UInt32 expected = 0;
    // Half of the rounds are odd, so each thread takes back 50000. Thread 0 leaves 100000 - 50000
    // = 50000, and all eight together leave 3600000 - 400000 = 3200000.
    for (int index = 0; index < kThreads; ++index) expected += static_cast<UInt32>((index + 1) * kRounds - kRounds / 2);
    EXPECT_EQ(expected, sum);

}

TEST(Atomic, SetPtrIfNullHasExactlyOneWinner) {
    // Who comes first depends on timing, so the race is run twenty times with a fresh slot.
    for (int trial = 0; trial < 20; ++trial) {
        void* slot = nullptr;
        std::atomic<int> winners{0};
        // Serves only to give each thread a distinct address that is not null.
        std::vector<int> marks(8);
        RunOnThreads(8, [&](int inIndex) {
            if (AtomicSetPtrIfNull(slot, &marks[static_cast<size_t>(inIndex)])) ++winners;
        });
        ASSERT_EQ(1, winners.load());
        EXPECT_NE(nullptr, slot);
    }
}

// One value is carried through the steps: 1, 2, 1, 0, 10, 7, and back to 0 by the matching swap. A
// default-made AtomicValue starts at 0.
TEST(Atomic, AtomicValueCounts) {
    AtomicValue value(1);
    EXPECT_EQ(1, value.Read());
    EXPECT_EQ(2, value.Increment());
    EXPECT_EQ(1, value.Decrement());
    EXPECT_EQ(0, value.Decrement());
    EXPECT_EQ(10, value.Add(10));
    EXPECT_EQ(7, value.Sub(3));
    EXPECT_FALSE(value.CompareAndSet(8, 0));
    EXPECT_TRUE(value.CompareAndSet(7, 0));
    EXPECT_EQ(0, value.Read());
    EXPECT_EQ(0, AtomicValue().Read());
}
