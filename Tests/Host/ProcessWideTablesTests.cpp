/*
 * Checks the process-wide table of bitmap names and the guarded reference, first the table's rules
 * from one thread, then both under load from eight. The tests use separate numbers, so entries
 * left by one do not disturb the other.
 */
#include "Host/ProcessWideTables.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TeskObjectPtr.h"

using namespace Tesk;

TEST(ProcessWideTablesTest, BitmapNamesAreKeptPerNumber) {
    EXPECT_EQ(BitmapTable::Value(999), "");
    BitmapTable::Register(128, "first");
    BitmapTable::Register(128, "second");
    // A null name is accepted and reads back as empty, like a number never registered.
    BitmapTable::Register(-3, nullptr);
    EXPECT_EQ(BitmapTable::Value(128), "second");
    EXPECT_EQ(BitmapTable::Value(-3), "");
}

// Modules register and look up bitmaps, and replace and read a shared module
// reference, from many threads at once (an unguarded map crashes here).
TEST(ProcessWideTablesTest, ModulesUseTheTablesFromManyThreads) {
    static const char* const kNames[] = {"alpha", "beta", "gamma", "delta"};
    GuardedReference<ObjectPtr<std::string, AtomicValue>> slot;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &slot] {
            for (int i = 0; i < 2000; ++i) {
                // Numbers stay within 1000 to 1299 and threads collide on them: thread 0 at step
                // 200 and thread 1 at step 0 both get 1200.
                const short id = static_cast<short>(1000 + (t * 2000 + i) % 300);
                BitmapTable::Register(id, kNames[i % 4]);
                // This number may not be registered yet, so empty is a valid answer.
                const std::string value = BitmapTable::Value(static_cast<short>(1000 + (id + 7) % 300));
                EXPECT_TRUE(value.empty() || value == "alpha" || value == "beta" || value == "gamma" || value == "delta");
                if (i % 3 == 0) slot.Set(ObjectPtr<std::string, AtomicValue>(new std::string(kNames[t % 4])));
                // Tested and read through one held pointer, since another thread may replace the
                // slot in between.
                const ObjectPtr<std::string, AtomicValue> held = slot.Get();
                if (held) {
                    EXPECT_FALSE(held->empty());
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    // Every thread sets the slot at step 0, so it cannot be empty after the joins.
    ASSERT_TRUE(static_cast<bool>(slot.Get()));
    slot.Set(ObjectPtr<std::string, AtomicValue>());
    EXPECT_FALSE(static_cast<bool>(slot.Get()));
}
