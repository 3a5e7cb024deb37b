/*
 * Checks Tesk::Allocator from two sides: through the blocks it hands out and through the figures
 * it reports. Block tests compare metric snapshots of nuvacore::SmallBlockAllocator taken before
 * and after. Trace tests run a dump inside a ScCaptureTrace scope, pass the text through LinesOf
 * and Parse, and compare each ParsedLine with kGroupTexts. The counters and the trace category
 * outlive a single test, so expectations are differences or lower bounds, and the tests that
 * enable the category switch it off again.
 */
#include "TeskAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/FileTestSupport.h"
#include "nuvacore/debug/Trace.h"
#include "nuvacore/memory/SmallBlockAllocator.h"
#include "nuvacore/threads/Thread.h"

namespace {

using Tesk::Allocator;

// The order is the order of the lines in one dump. Each text ends with "Current(" because Parse
// cuts its text just behind that bracket.
const char* const kGroupTexts[6] = {
    "System Allocations (number): Current(",
    "System Allocations (size, in bytes): Current(",
    "Small Block Allocations (number): Current(",
    "Small Block Allocations (size, in bytes): Current(",
    "Master Block Allocations (number): Current(",
    "Cluster Allocations (number): Current(",
};

// The lines a scope captured, without their line feeds.
std::vector<std::string> LinesOf(FileTestSupport::ScCaptureTrace& inCapture) {
    std::vector<std::string> lines = inCapture.Lines();
    // Parse accepts a line only if the figures reach its very end, so a line feed left here would
    // make it fail.
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\n') line.pop_back();
    return lines;
}

// Leaves the category "Tesk.Allocator" disabled when the test ends.
struct ScAllocatorTraceOff {
    // As a destructor this also runs when a failed ASSERT leaves the test early, so the next test
    // does not start with tracing on.
    ~ScAllocatorTraceOff() { nuvacore::debug::SetTraceCategory("Tesk.Allocator", 0); }
};

// One line of a dump, filled by Parse only when the whole line fits the pattern.
struct ParsedLine {
    std::uint32_t thread = 0;
    std::string text;
    std::uint64_t current = 0, peak = 0, total = 0;
};

// Splits "<thread> <Tesk.Allocator> <1> <text>Current(c) Peak(p) Total(t)".
bool Parse(const std::string& inLine, ParsedLine& outLine) {
    unsigned int thread = 0;
    // Stays -1 unless the scan gets past the whole prefix. The return value cannot show that: it
    // is 1 as soon as the thread number is read, even if the category behind it differs, and %n is
    // not counted. For "<7> <Tesk.Allocator> <1> System" the value becomes 25, the place of the
    // "S".
    int textStart = -1;
    if (std::sscanf(inLine.c_str(), "<%u> <Tesk.Allocator> <1> %n", &thread, &textStart) != 1 || textStart < 0)
        return false;
    const std::size_t current = inLine.find("Current(", static_cast<std::size_t>(textStart));
    if (current == std::string::npos) return false;
    // Index of the first digit behind "Current(". The second scan starts here, so its consumed
    // count is relative to this place.
    const std::size_t figures = current + std::strlen("Current(");
    unsigned long long values[3] = {};
    // Three numbers can be read although the last bracket is missing; then this stays -1, the sum
    // below is figures - 1, and the line is refused. For "5) Peak(9) Total(12)" it becomes 20,
    // which must be all that is left of the line.
    int consumed = -1;
    if (std::sscanf(inLine.c_str() + figures, "%llu) Peak(%llu) Total(%llu)%n", &values[0], &values[1], &values[2],
                    &consumed) != 3 ||
        figures + static_cast<std::size_t>(consumed) != inLine.size())
        return false;
    // The output is written only after both scans have passed, so a refused line leaves it
    // unchanged.
    outLine.thread = thread;
    outLine.text = inLine.substr(static_cast<std::size_t>(textStart), figures - static_cast<std::size_t>(textStart));
    outLine.current = values[0];
    outLine.peak = values[1];
    outLine.total = values[2];
    return true;
}

} // namespace

TEST(Allocator, BlocksAreAlignedUsableAndReturned) {
    // The lambda lets the snapshot be const although GetSnapshot fills an output argument.
    const nuvacore::SmallBlockAllocator::Metrics::Snapshot before = [] {
        nuvacore::SmallBlockAllocator::Metrics::Snapshot snapshot;
        nuvacore::SmallBlockAllocator::Metrics::GetSnapshot(snapshot);
        return snapshot;
    }();
    // Dispose takes the size along with the block, so each size is kept beside its pointer.
    std::vector<std::pair<void*, unsigned long>> blocks;
    // The sizes lie on both sides of the small block limit: the six from 0 to 512 are expected to
    // count as small blocks, 513 and 5000 as system allocations.
    for (unsigned long size : {0ul, 1ul, 4ul, 24ul, 100ul, 512ul, 513ul, 5000ul}) {
        void* block = Allocator::Allocate(size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
        // Writes the full requested size, so a block that is too short can damage its neighbour or
        // be caught by a sanitizer. For size 0 nothing is written.
        std::memset(block, 0x77, size);
        blocks.emplace_back(block, size);
    }
    for (auto& [block, size] : blocks) Allocator::Dispose(block, size);
    // Disposing null must change no counter. If it were booked as a returned 4-byte block, the
    // current number below would no longer match.
    Allocator::Dispose(nullptr, 4);

    nuvacore::SmallBlockAllocator::Metrics::Snapshot after;
    ASSERT_TRUE(nuvacore::SmallBlockAllocator::Metrics::GetSnapshot(after));
    EXPECT_EQ(after.smallBlockAllocationsNumber.current, before.smallBlockAllocationsNumber.current);
    // The total only grows, so it shows the six small requests even though their blocks are
    // already returned.
    EXPECT_EQ(after.smallBlockAllocationsNumber.total, before.smallBlockAllocationsNumber.total + 6);
    EXPECT_EQ(after.systemAllocationsNumber.total, before.systemAllocationsNumber.total + 2);
}

// There is no EXPECT here: the test passes if the blocks can be returned on a foreign thread, and
// others taken afterwards, without a crash or a sanitizer report.
TEST(Allocator, ACounterBlockCrossesThreads) {
    // The way ObjectPtr uses it: a 4-byte counter made on one thread and
    // given back by whichever thread drops the last copy.
    std::vector<void*> counters;
    for (int i = 0; i < 1000; ++i) counters.push_back(Allocator::Allocate(4));
    std::thread([&counters] {
        for (void* counter : counters) Allocator::Dispose(counter, 4);
    }).join();
    std::thread([] {
        for (int i = 0; i < 1000; ++i) Allocator::Dispose(Allocator::Allocate(4), 4);
    }).join();
}

TEST(Allocator, ExhaustionThrowsBadAlloc) {
    // The size is 4096 below the largest unsigned long, so adding up to 4096 bytes of overhead
    // does not wrap round to a small request that could succeed.
    EXPECT_THROW(Allocator::Allocate(~0ul - 4096), std::bad_alloc);
}

// The setter may be called with either value, but the getter keeps answering false.
TEST(Allocator, EmergencyMemoryModeIsAlwaysOff) {
    EXPECT_FALSE(Allocator::GetEmergencyMemoryMode());
    Allocator::SetEmergencyMemoryMode(true);
    EXPECT_FALSE(Allocator::GetEmergencyMemoryMode());
    Allocator::SetEmergencyMemoryMode(false);
    EXPECT_FALSE(Allocator::GetEmergencyMemoryMode());
}

TEST(Allocator, StatisticsTraceOnlyWhenTheCategoryIsEnabled) {
    ScAllocatorTraceOff off;
    nuvacore::debug::SetTraceCategory("Tesk.Allocator", 0);
    {
        FileTestSupport::ScCaptureTrace capture;
        Allocator::TraceAllocatorStatistics();
        EXPECT_TRUE(capture.Lines().empty());
    }

    // Some live blocks, so that the figures are known to be at least these.
    std::vector<void*> blocks;
    // These stay allocated until the end of the test, so the lower bounds below hold whatever
    // earlier tests left behind.
    for (int i = 0; i < 300; ++i) blocks.push_back(Allocator::Allocate(24));
    // Above 512 bytes, so it is booked as a system allocation and gives the first two lines their
    // minimum of 1 and 4000.
    void* large = Allocator::Allocate(4000);

    nuvacore::debug::SetTraceCategory("Tesk.Allocator", 1);
    {
        FileTestSupport::ScCaptureTrace capture;
        Allocator::TraceAllocatorStatistics();
        const std::vector<std::string> lines = LinesOf(capture);
        ASSERT_EQ(lines.size(), 6u);
        std::vector<ParsedLine> parsed(6);
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(Parse(lines[i], parsed[i])) << lines[i];
            EXPECT_EQ(parsed[i].text, kGroupTexts[i]);
            // The dump was made by the calling thread, so its lines must carry this thread's
            // number.
            EXPECT_EQ(parsed[i].thread, nuvacore::threads::GetCurrentThreadID());
            EXPECT_LE(parsed[i].current, parsed[i].peak) << lines[i];
            EXPECT_LE(parsed[i].current, parsed[i].total) << lines[i];
        }
        EXPECT_GE(parsed[0].current, 1u);
        EXPECT_GE(parsed[1].current, 4000u);
        EXPECT_GE(parsed[2].current, 300u);
        // Sizes are booked by block, not by request: 300 * 32 = 9600 bytes, where the requested
        // bytes would give only 7200.
        EXPECT_GE(parsed[3].current, 300u * 32);  // 24 bytes take a block of 32
        EXPECT_GE(parsed[4].current, 1u);
        EXPECT_GE(parsed[5].current, 1u);
    }

    // The cached answer follows a change of the configuration.
    nuvacore::debug::SetTraceCategory("Tesk.Allocator", 0);
    {
        FileTestSupport::ScCaptureTrace capture;
        Allocator::TraceAllocatorStatistics();
        EXPECT_TRUE(capture.Lines().empty());
    }
    // Level 1 is needed; a higher configured level includes it.
    nuvacore::debug::SetTraceCategory("Tesk.Allocator", 3);
    {
        FileTestSupport::ScCaptureTrace capture;
        Allocator::TraceAllocatorStatistics();
        EXPECT_EQ(capture.Lines().size(), 6u);
    }

    for (void* block : blocks) Allocator::Dispose(block, 24);
    Allocator::Dispose(large, 4000);
}

// Six threads dump at the same time. Each run of six lines in the capture must still come from one
// thread and be in the order of kGroupTexts.
TEST(Allocator, ConcurrentDumpsAreNeverInterleaved) {
    ScAllocatorTraceOff off;
    // Declared after the guard and therefore destroyed before it: the capture ends first, then the
    // category is switched off.
    FileTestSupport::ScCaptureTrace capture;
    nuvacore::debug::SetTraceCategory("Tesk.Allocator", 1);
    constexpr int kThreads = 6;
    constexpr int kDumps = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kDumps; ++i) {
                // Moves the counters while other threads are writing their dumps.
                Allocator::Dispose(Allocator::Allocate(16), 16);
                Allocator::TraceAllocatorStatistics();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const std::vector<std::string> lines = LinesOf(capture);
    // 6 threads * 25 dumps * 6 lines = 900 lines, so none may be lost or added.
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kDumps * 6));
    for (std::size_t dump = 0; dump < lines.size() / 6; ++dump) {
        ParsedLine first;
        ASSERT_TRUE(Parse(lines[dump * 6], first)) << lines[dump * 6];
        for (int i = 0; i < 6; ++i) {
            ParsedLine line;
            ASSERT_TRUE(Parse(lines[dump * 6 + i], line)) << lines[dump * 6 + i];
            EXPECT_EQ(line.text, kGroupTexts[i]) << "dump " << dump;
            EXPECT_EQ(line.thread, first.thread) << "dump " << dump;
        }
    }
}
