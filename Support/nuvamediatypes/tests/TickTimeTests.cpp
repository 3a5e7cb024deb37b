/*
 * Checks the arithmetic beneath the time displays: the length of a frame in whole ticks and the
 * sums on times. The rate tests compare a table of named rates with exact integer ratios and then
 * probe values that cannot serve as a rate. The time tests contrast two ways of meeting the
 * limits: the operators saturate, while AddFrames refuses and leaves the time unchanged.
 */
#include "nuvamediatypes/TickTime.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

using namespace nuvamediatypes;

namespace {

struct NamedRate {
    const char* name;
    FrameRate rate;
    std::int64_t frames; // frames (or samples) ...
    std::int64_t seconds; // ... in this many seconds
};

// Broken rates are written as whole frames over whole seconds, 12.5 as 25 in 2 and 29.97 as 30000
// in 1001, so the check needs no fraction.
const NamedRate kNamedRates[] = {
    {"10", kFrameRate_Video10, 10, 1},          {"12", kFrameRate_Video12, 12, 1},
    {"12.5", kFrameRate_Video12_5, 25, 2},      {"15", kFrameRate_Video15, 15, 1},
    {"23.976", kFrameRate_23976, 24000, 1001},  {"24", kFrameRate_Film24, 24, 1},
    {"25", kFrameRate_VideoPAL, 25, 1},         {"29.97", kFrameRate_VideoNTSC, 30000, 1001},
    {"30", kFrameRate_Video30, 30, 1},          {"50", kFrameRate_VideoPAL_HD, 50, 1},
    {"59.94", kFrameRate_VideoNTSC_HD, 60000, 1001}, {"60", kFrameRate_Video60, 60, 1},
    {"100", kFrameRate_Video100, 100, 1},       {"1000", kFrameRate_Video1000, 1000, 1},
    {"8000", kFrameRate_Audio8000, 8000, 1},    {"11025", kFrameRate_Audio11025, 11025, 1},
    {"22050", kFrameRate_Audio22050, 22050, 1}, {"32000", kFrameRate_Audio32000, 32000, 1},
    {"44100", kFrameRate_Audio44100, 44100, 1}, {"48000", kFrameRate_Audio48000, 48000, 1},
    {"88200", kFrameRate_Audio88200, 88200, 1}, {"96000", kFrameRate_Audio96000, 96000, 1},
    {"192000", kFrameRate_Audio192000, 192000, 1},
};

} // namespace

TEST(FrameRate, EveryNamedRateIsAnExactTickCount) {
    for (const NamedRate& named : kNamedRates) {
        SCOPED_TRACE(named.name);
        ASSERT_TRUE(named.rate.IsValid());
        // frames x ticks-per-frame is exactly the ticks of the seconds: no rounding anywhere.
        EXPECT_EQ(named.rate.GetTicksPerFrame() * named.frames, kTicksPerSecond * named.seconds);
        EXPECT_DOUBLE_EQ(named.rate.GetFramesPerSecond(),
                         static_cast<double>(named.frames) / static_cast<double>(named.seconds));
    }
    // Fixes absolute values as well as ratios: 8475667200 x 30000 equals 254016000000 x 1001, the
    // ticks of 1001 seconds.
    EXPECT_EQ(kFrameRate_VideoNTSC.GetTicksPerFrame(), 8475667200);
    EXPECT_EQ(kFrameRate_VideoPAL.GetTicksPerFrame(), 10160640000);
}

TEST(FrameRate, NoRateAndUnusableRates) {
    EXPECT_EQ(kFrameRate_Zero.GetTicksPerFrame(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(FrameRate(), kFrameRate_Zero);
    // Unusable rates must report 0.0 frames a second, so a caller gets neither a division by zero
    // nor a negative rate.
    for (std::int64_t ticks : {FrameRate::kNoRate, std::int64_t{0}, std::int64_t{-1},
                               std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_FALSE(FrameRate(ticks).IsValid()) << ticks;
        EXPECT_EQ(FrameRate(ticks).GetFramesPerSecond(), 0.0) << ticks;
    }
    // One tick a frame is the shortest usable frame, and the tests use it to reach the limits.
    EXPECT_TRUE(FrameRate(1).IsValid());
}

TEST(TickTime, SumsSaturateAndInvalidStaysInvalid) {
    TickTime time = kTime_Zero;
    time += kTime_OneSecond;
    EXPECT_EQ(time.GetTicks(), kTicksPerSecond);
    // Takes three seconds from one, so the sum crosses zero and ends at minus two.
    time -= TickTime(kTicksPerSecond * 3);
    EXPECT_EQ(time.GetTicks(), -2 * kTicksPerSecond);
    EXPECT_DOUBLE_EQ(time.GetSeconds(), -2.0);

    EXPECT_EQ(kTime_Max + kTime_OneSecond, kTime_Max);
    EXPECT_EQ(kTime_Min - kTime_OneSecond, kTime_Min);
    EXPECT_EQ(kTime_Min + TickTime(-1), kTime_Min); // never lands on the invalid value
    // The difference of two extremes is exact and must not be mistaken for saturation.
    EXPECT_EQ(kTime_Max - kTime_Max, kTime_Zero);

    // Invalid is tried on both sides of the sum, since a check of only the left operand would miss
    // the second case.
    EXPECT_FALSE((kTime_Invalid + kTime_OneSecond).IsValid());
    EXPECT_FALSE((kTime_OneSecond + kTime_Invalid).IsValid());
    EXPECT_FALSE((kTime_OneSecond - kTime_Invalid).IsValid());
    EXPECT_EQ(kTime_Invalid.GetSeconds(), 0.0);
}

TEST(TickTime, AddFramesIsExactAndRefusesWhatItCannotDo) {
    TickTime time = kTime_Zero;
    // 30000 frames at 29.97 last exactly 1001 seconds, and taking them back must return to zero
    // without residue.
    ASSERT_TRUE(time.AddFrames(30000, kFrameRate_VideoNTSC));
    EXPECT_EQ(time.GetTicks(), kTicksPerSecond * 1001);
    ASSERT_TRUE(time.AddFrames(-30000, kFrameRate_VideoNTSC));
    EXPECT_EQ(time, kTime_Zero);

    const TickTime before(12345);
    for (const FrameRate& rate : {kFrameRate_Zero, FrameRate(0), FrameRate(-5)}) {
        TickTime moved = before;
        EXPECT_FALSE(moved.AddFrames(1, rate));
        EXPECT_EQ(moved, before);
    }
    TickTime moved = before;
    // The largest count times 1323000 ticks a sample overruns 64 bits, so the product itself has
    // to be checked, not just the sum.
    EXPECT_FALSE(moved.AddFrames(std::numeric_limits<long long>::max(), kFrameRate_Audio192000));
    EXPECT_EQ(moved, before);
    TickTime low = kTime_Min;
    EXPECT_FALSE(low.AddFrames(-1, FrameRate(1))); // would land on the invalid value
    EXPECT_FALSE(low.AddFrames(-1, FrameRate(100)));
    EXPECT_EQ(low, kTime_Min);
    // A usable rate does not rescue an invalid starting time.
    TickTime invalid = kTime_Invalid;
    EXPECT_FALSE(invalid.AddFrames(1, kFrameRate_VideoPAL));
}
