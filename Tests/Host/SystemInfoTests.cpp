/*
 * Checks the arithmetic behind the system figures and then the answers of the machine itself. The
 * first tests hand made-up numbers and texts to the calculating and parsing functions, so their
 * results are exact on any machine. The last two ask the real system, where only relations between
 * figures can be checked, or agreement with the compiler's own processor test. The feature test
 * depends on order: its first checks hold only while nothing in the process has run
 * InitCPUFeatureDetection().
 */
#include "TeskSystemInfo.h"

#include <string>

#include <gtest/gtest.h>

#include "Host/SystemInfoFigures.h"
#include "Linux/LinuxSystemInfo.h"

using namespace Tesk;
namespace Figures = Tesk::SystemInfo::Figures;

namespace {

constexpr UInt64 kKiB = 1024;
constexpr UInt64 kGiB = kKiB * kKiB * kKiB;

// All four arguments have the same type, so the compiler won't notice a swap: total and available
// memory come first, then total and free swap.
Platform::MemoryFigures Make(UInt64 inTotal, UInt64 inAvailable, UInt64 inSwapTotal, UInt64 inSwapFree) {
    Platform::MemoryFigures figures;
    figures.mTotal = inTotal;
    figures.mAvailable = inAvailable;
    figures.mSwapTotal = inSwapTotal;
    figures.mSwapFree = inSwapFree;
    return figures;
}

// Counts the calls of the two functions below, so a test can prove that the system was not asked
// as well as that it was.
int sOSAsked = 0;
bool OSSaves() { return ++sOSAsked, true; }
bool OSDoesNotSave() { return ++sOSAsked, false; }

} // namespace

TEST(SystemInfoTest, LoadIsAPercentageOfTheProcessors) {
    struct Case { double mAverage; int mCPUs; float mExpected; };
    // The load average is divided by the processors and multiplied by 100: 2.0 on 4 gives 50. More
    // work than processors goes above 100, and a count of 0 is taken as 1, so 1.5 gives 150.
    for (const Case& c : {Case{2.0, 4, 50.0f}, Case{0.0, 8, 0.0f}, Case{3.0, 1, 300.0f}, Case{1.5, 0, 150.0f}})
        EXPECT_FLOAT_EQ(Figures::LoadPercentage(c.mAverage, c.mCPUs), c.mExpected) << c.mAverage << " on " << c.mCPUs;
}

TEST(SystemInfoTest, AVXNeedsTheOperatingSystemToSaveItsState) {
    using namespace Figures::ECXBit;
    // The counter is static and keeps its value between tests, or between repeats of this one, so
    // it starts again here.
    sOSAsked = 0;
    EXPECT_FALSE(Figures::AVXUsable(kOSXSAVE | kAVX, &OSDoesNotSave));
    EXPECT_TRUE(Figures::AVXUsable(kOSXSAVE | kAVX, &OSSaves));
    EXPECT_EQ(sOSAsked, 2);
    // Without OSXSAVE, XGETBV would fault: it is never asked.
    EXPECT_FALSE(Figures::AVXUsable(kAVX, &OSSaves));
    // With the AVX bit missing the answer is already no, so the system isn't asked here either and
    // the count stays at 2.
    EXPECT_FALSE(Figures::AVXUsable(kOSXSAVE, &OSSaves));
    EXPECT_EQ(sOSAsked, 2);
}

TEST(SystemInfoTest, MemoryInformationIsParsedFromItsLines) {
    const std::string text = "MemTotal:       16318412 kB\n"
                             "MemFree:         1204820 kB\n"
                             "MemAvailable:    9876543 kB\n"
                             "Buffers:          402312 kB\n"
                             "Cached:          7731044 kB\n"
                             "SwapCached:        10240 kB\n"
                             "SwapTotal:       2097148 kB\n"
                             "SwapFree:        2000000 kB\n"
                             "HugePages_Total:       0\n";
    const auto parsed = Linux::ParseMemoryInformation(text);
    ASSERT_FALSE(parsed.Failed());
    EXPECT_EQ(parsed.mValue.mTotal, 16318412 * kKiB);
    // The stated figure is used, not the sum for old kernels, which would be 1204820 + 402312 +
    // 7731044 = 9338176.
    EXPECT_EQ(parsed.mValue.mAvailable, 9876543 * kKiB);
    EXPECT_EQ(parsed.mValue.mSwapTotal, 2097148 * kKiB);
    EXPECT_EQ(parsed.mValue.mSwapFree, 2000000 * kKiB);
}

TEST(SystemInfoTest, MemoryInformationWithoutAvailableOrTotal) {
    // Kernels before 3.14 have no MemAvailable: free + buffers + cache.
    const auto old = Linux::ParseMemoryInformation("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\n");
    ASSERT_FALSE(old.Failed());
    EXPECT_EQ(old.mValue.mAvailable, 420 * kKiB);
    // Missing swap lines mean no swap, not a failed parse. Only a missing total makes the text
    // useless.
    EXPECT_EQ(old.mValue.mSwapTotal, 0u);

    // In the third text the number stands on the line after its name: a value must be on the same
    // line and isn't searched for further on.
    for (const char* bad : {"", "MemFree: 100 kB\n", "MemTotal:\n12 kB\n", "garbage without colons"})
        EXPECT_TRUE(Linux::ParseMemoryInformation(bad).Failed()) << bad;

    // The first number doesn't fit in 64 bits at all. The second is 2^54, which fits, but times
    // 1024 it is 2^64, one more than the largest value. Both must stop at UINT64_MAX and not wrap
    // round to something small. The last line also has no newline and still counts.
    const auto huge = Linux::ParseMemoryInformation("MemTotal: 99999999999999999999999 kB\nMemAvailable: 18014398509481984 kB");
    ASSERT_FALSE(huge.Failed());
    EXPECT_EQ(huge.mValue.mTotal, UINT64_MAX);
    EXPECT_EQ(huge.mValue.mAvailable, UINT64_MAX);
}

TEST(SystemInfoTest, AvailableFiguresNeverExceedTheirTotals) {
    struct Case { Platform::MemoryFigures mFigures; UInt64 mPhysical; UInt64 mVirtualTotal; UInt64 mVirtualAvailable; };
    // Virtual memory is RAM plus swap, and each available part is cut to its own total before the
    // two are added. In the third row 5 GiB of free swap counts as 1, so 1 + 1 = 2 GiB. The last
    // row's sums would overflow and stay at the maximum.
    const Case cases[] = {
        {Make(16 * kGiB, 6 * kGiB, 2 * kGiB, 1 * kGiB), 6 * kGiB, 18 * kGiB, 7 * kGiB},
        {Make(8 * kGiB, 9 * kGiB, 0, 0), 8 * kGiB, 8 * kGiB, 8 * kGiB},          // an estimate above the total
        {Make(8 * kGiB, 1 * kGiB, 1 * kGiB, 5 * kGiB), 1 * kGiB, 9 * kGiB, 2 * kGiB}, // free swap above its total
        {Make(UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX), UINT64_MAX, UINT64_MAX, UINT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Figures::AvailablePhysical(c.mFigures, c.mFigures.mTotal), c.mPhysical);
        EXPECT_EQ(Figures::TotalVirtual(c.mFigures), c.mVirtualTotal);
        EXPECT_EQ(Figures::AvailableVirtual(c.mFigures), c.mVirtualAvailable);
    }
}

TEST(SystemInfoTest, FeaturesAreFalseUntilDetectedThenMatchTheProcessor) {
    // These must come before InitCPUFeatureDetection(): false here means \"not detected yet\",
    // whatever the processor can do.
    EXPECT_FALSE(SystemInfo::ProcessorSupportsSSE2());
    EXPECT_FALSE(SystemInfo::ProcessorSupportsAVX());
    EXPECT_TRUE(SystemInfo::ProcessorSupportsRDTSCInstruction());
    SystemInfo::InitCPUFeatureDetection();
#if defined(__x86_64__)
    __builtin_cpu_init();
    // Every x86-64 processor has MMX, SSE and SSE2, so these are plainly expected. The later
    // extensions are compared with the compiler's test.
    EXPECT_TRUE(SystemInfo::ProcessorSupportsMMX());
    EXPECT_TRUE(SystemInfo::ProcessorSupportsSSE());
    EXPECT_TRUE(SystemInfo::ProcessorSupportsSSE2());
    EXPECT_EQ(SystemInfo::ProcessorSupportsSSE3(), __builtin_cpu_supports("sse3") != 0);
    EXPECT_EQ(SystemInfo::ProcessorSupportsMNI(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(SystemInfo::ProcessorSupportsSSE4_1(), __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(SystemInfo::ProcessorSupportsSSE4_2(), __builtin_cpu_supports("sse4.2") != 0);
    // The compiler's own test also asks whether the system saves the AVX state.
    EXPECT_EQ(SystemInfo::ProcessorSupportsAVX(), __builtin_cpu_supports("avx") != 0);
#endif
    EXPECT_FALSE(SystemInfo::ProcessorSupportsAltivec());
}

TEST(SystemInfoTest, TheMachineAnswersPlausibleFigures) {
    EXPECT_GE(SystemInfo::GetCPUCount(), 1);
    EXPECT_GE(SystemInfo::GetSystemLoad(), 0.0f);

    const UInt64 total = SystemInfo::GetTotalPhysicalMemory();
    const UInt64 available = SystemInfo::GetAvailablePhysicalMemory();
    // Stops the test here, as the comparisons below mean nothing with a total of 0.
    ASSERT_GT(total, 0u);
    EXPECT_GT(available, 0u);
    // A running system always uses some memory: the available figure is not the total.
    EXPECT_LT(available, total);

    const UInt64 virtualTotal = SystemInfo::GetTotalVirtualMemory();
    const UInt64 virtualAvailable = SystemInfo::GetAvailableVirtualMemory();
    EXPECT_GT(virtualAvailable, 0u);
    EXPECT_LE(virtualAvailable, virtualTotal);
    // RAM is part of virtual memory (within what the two sources may differ by rounding).
    EXPECT_GE(virtualTotal + 64 * kKiB * kKiB, total);
    // On a machine with more than 4 GiB, a virtual total cut to 32 bits would show up here.
    if (total > 4 * kGiB) {
        EXPECT_GT(virtualTotal, 4 * kGiB);
    }
}
