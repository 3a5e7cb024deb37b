/*
 * Checks an object that repeats a call on an executor, waiting its interval after each run, until
 * it is destroyed or the executor stops. The calls capture test locals by reference, so the tests
 * depend on the destructor waiting for a run in progress. Progress is awaited by polling with a
 * deadline; that nothing more runs is checked by sleeping for several intervals and comparing
 * counts.
 */
#include "nuvacore/threads/RepeatDelayFunction.h"

#include "nuvacore/threads/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace nuvacore::threads;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

AsyncExecutorPtr MakeExecutor(int inThreads = 2) {
    return CreateAsyncThreadedExecutor("Repeat test", inThreads, 3, ThreadCallback(), ThreadCallback());
}

// Tests the predicate before the deadline, so a condition that already holds costs no sleep. The
// timeout is spent in full only when the condition never comes true.
template <typename Predicate>
bool WaitUntil(Predicate inPredicate, std::chrono::milliseconds inTimeout = 20s) {
    const auto deadline = Clock::now() + inTimeout;
    while (!inPredicate()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The cast truncates, so 19.9 ms counts as 19 and fails a check for at least 20.
long long MillisecondsBetween(Clock::time_point inFrom, Clock::time_point inTo) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(inTo - inFrom).count();
}

} // namespace

TEST(RepeatDelayFunction, RunsOnTheExecutorEveryIntervalAfterEachRunUntilDestroyed) {
    auto executor = MakeExecutor();
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
    std::atomic<int> count{0};
    std::atomic<bool> allOnExecutor{true};
    // Taken before construction, so the first measured gap can't come out shorter than the real
    // one.
    const auto made = Clock::now();
    auto repeat = std::make_unique<RepeatDelayFunction>(
        executor,
        [&] {
            const auto start = Clock::now();
            if (!executor->CurrentThreadIsExecutorThread()) allOnExecutor = false;
            std::this_thread::sleep_for(5ms);
            std::lock_guard<std::mutex> lock(mutex);
            runs.emplace_back(start, Clock::now());
            // Counted only after the pair is stored, so a count of 5 means that runs holds at
            // least five entries.
            ++count;
        },
        20);
    EXPECT_TRUE(repeat->IsActive());
    EXPECT_EQ(repeat->IntervalMilliseconds(), 20u);
    ASSERT_TRUE(WaitUntil([&] { return count.load() >= 5; }));
    repeat.reset();
    const int atDestruction = count.load();
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(count.load(), atDestruction) << "no run after destruction";

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(allOnExecutor.load());
    EXPECT_GE(MillisecondsBetween(made, runs[0].first), 20);
    // Gaps run from the end of one run to the start of the next, so the 5 ms spent inside a run
    // does not count towards the 20.
    for (std::size_t index = 1; index < runs.size(); ++index)
        EXPECT_GE(MillisecondsBetween(runs[index - 1].second, runs[index].first), 20) << "run " << index;
}

TEST(RepeatDelayFunction, DestructionWaitsForARunInProgress) {
    auto executor = MakeExecutor();
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    auto repeat = std::make_unique<RepeatDelayFunction>(
        executor,
        [&] {
            // Only the first run sleeps. It sets inside before its 100 ms sleep, so the reset
            // below normally lands in the middle of it.
            if (finished) return;
            inside = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        },
        1);
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    repeat.reset();
    EXPECT_TRUE(finished.load());
}

TEST(RepeatDelayFunction, DestructionFromItsOwnRunReturnsAtOnce) {
    auto executor = MakeExecutor();
    std::unique_ptr<RepeatDelayFunction> repeat;
    std::mutex mutex;
    std::atomic<int> runs{0};
    std::atomic<bool> destroyed{false};
    {
        // Held until repeat is assigned. The call may start before make_unique's result is stored,
        // and its own lock makes it wait, so that its reset finds the object.
        std::lock_guard<std::mutex> lock(mutex);
        repeat = std::make_unique<RepeatDelayFunction>(
            executor,
            [&] {
                ++runs;
                std::lock_guard<std::mutex> inner(mutex);
                // Waiting for the current run here would deadlock. The next line still reads the
                // closure's captures, so the callable must outlive this destruction.
                repeat.reset();
                destroyed = true;
            },
            5);
    }
    ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 1);
}

TEST(RepeatDelayFunction, HoldsBackWhileThePausedExecutorHoldsBackAndEndsWhenItStops) {
    auto executor = MakeExecutor(1);
    std::atomic<int> runs{0};
    RepeatDelayFunction repeat(executor, [&] { ++runs; }, 5);
    ASSERT_TRUE(WaitUntil([&] { return runs.load() >= 1; }));
    executor->Pause();
    std::this_thread::sleep_for(20ms);
    // The 20 ms before this let a run that was under way at the pause finish before the count is
    // taken.
    const int paused = runs.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(runs.load(), paused);
    executor->Resume();
    EXPECT_TRUE(WaitUntil([&] { return runs.load() > paused; }));

    executor->Stop();
    executor->Join();
    // The repeater still exists here; stopping the executor alone makes it inactive.
    EXPECT_FALSE(repeat.IsActive());
    const int stopped = runs.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(runs.load(), stopped);
}

TEST(RepeatDelayFunction, AnExceptionFromTheCallDoesNotEndTheRepetition) {
    auto executor = MakeExecutor(1);
    std::atomic<int> runs{0};
    RepeatDelayFunction repeat(
        executor,
        [&] {
            // Counted before the throw, so reaching 3 shows that two exceptions did not stop the
            // repetition.
            ++runs;
            throw std::runtime_error("idle failed");
        },
        2);
    EXPECT_TRUE(WaitUntil([&] { return runs.load() >= 3; }));
}

TEST(RepeatDelayFunction, BadArgumentsThrowAndAStoppedExecutorNeverRunsTheCall) {
    auto executor = MakeExecutor(1);
    EXPECT_THROW(RepeatDelayFunction(AsyncExecutorPtr(), [] {}, 10), std::invalid_argument);
    EXPECT_THROW(RepeatDelayFunction(executor, RepeatDelayFunction::Call(), 10), std::invalid_argument);
    EXPECT_THROW(RepeatDelayFunction(executor, [] {}, 0), std::invalid_argument);

    // Unlike the bad arguments above, a stopped executor does not make the constructor throw; the
    // object is just inactive from the start.
    executor->Stop();
    std::atomic<int> runs{0};
    RepeatDelayFunction repeat(executor, [&] { ++runs; }, 1);
    EXPECT_FALSE(repeat.IsActive());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
}

TEST(RepeatDelayFunction, ManyMadeAndDestroyedConcurrentlyLeaveNothingBehind) {
    auto executor = MakeExecutor(4);
    std::atomic<int> runs{0};
    std::vector<std::thread> makers;
    for (int maker = 0; maker < 4; ++maker) {
        makers.emplace_back([&, maker] {
            for (int round = 0; round < 200; ++round) {
                RepeatDelayFunction repeat(executor, [&] { ++runs; }, 1 + (round + maker) % 3);
                // Nine rounds in ten destroy the object right after making it; every tenth leaves
                // 3 ms, enough for intervals of 1 to 3 ms to come due.
                if (round % 10 == 0) std::this_thread::sleep_for(3ms);
            }
        });
    }
    for (std::thread& maker : makers) maker.join();
    const int settled = runs.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), settled);
    // Shows that some calls did run, without which the equal counts above would prove nothing.
    EXPECT_GT(settled, 0);
}
