// Media time: TickTime counts ticks (254016000000 a second, so that every
// frame and sample rate of the suite is a whole number of ticks), FrameRate
// counts ticks per frame, and the named rates.
#pragma once

#include <cstdint>
#include <limits>

namespace nuvamediatypes {

constexpr std::int64_t kTicksPerSecond = 254016000000;

// Ticks per frame. The largest 64-bit value stands for no rate (also what a
// default FrameRate holds); a rate of 0 or less is no usable rate either.
class FrameRate {
public:
    static constexpr std::int64_t kNoRate = std::numeric_limits<std::int64_t>::max();

    constexpr FrameRate() = default;
    constexpr explicit FrameRate(std::int64_t inTicksPerFrame) : mTicksPerFrame(inTicksPerFrame) {}

    constexpr std::int64_t GetTicksPerFrame() const { return mTicksPerFrame; }
    // True for a rate that frames can be counted in: more than 0 ticks a frame, and not kNoRate.
    constexpr bool IsValid() const { return mTicksPerFrame > 0 && mTicksPerFrame != kNoRate; }
    // Frames a second (254016000000 / ticks per frame); 0.0 for a rate that is not valid.
    constexpr double GetFramesPerSecond() const {
        return IsValid() ? static_cast<double>(kTicksPerSecond) / static_cast<double>(mTicksPerFrame) : 0.0;
    }

    friend constexpr bool operator==(FrameRate inA, FrameRate inB) { return inA.mTicksPerFrame == inB.mTicksPerFrame; }
    friend constexpr bool operator!=(FrameRate inA, FrameRate inB) { return inA.mTicksPerFrame != inB.mTicksPerFrame; }

private:
    std::int64_t mTicksPerFrame = kNoRate;
};

// A signed count of ticks. The smallest 64-bit value is no time (kTime_Invalid):
// what parsing answers for text it rejects; arithmetic keeps it invalid.
// Sums saturate at kTime_Max and kTime_Min instead of overflowing.
class TickTime {
public:
    static constexpr std::int64_t kInvalidTicks = std::numeric_limits<std::int64_t>::min();
    static constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

    constexpr TickTime() = default;
    constexpr explicit TickTime(std::int64_t inTicks) : mTicks(inTicks) {}

    constexpr std::int64_t GetTicks() const { return mTicks; }
    constexpr bool IsValid() const { return mTicks != kInvalidTicks; }
    // The time in seconds (inexact for most times); 0.0 for an invalid time.
    constexpr double GetSeconds() const {
        return IsValid() ? static_cast<double>(mTicks) / static_cast<double>(kTicksPerSecond) : 0.0;
    }

    // Adds inOther: invalid when either is invalid, else saturated at kTime_Max / kTime_Min.
    TickTime& operator+=(const TickTime& inOther) {
        mTicks = Add(mTicks, inOther.mTicks);
        return *this;
    }
    TickTime& operator-=(const TickTime& inOther) {
        mTicks = inOther.IsValid() ? Add(mTicks, -inOther.mTicks) : kInvalidTicks;
        return *this;
    }

    // Moves the time by inFrames frames of inRate (negative moves back). Returns
    // false, leaving the time unchanged, when the time or the rate is not valid
    // or the result would not fit.
    bool AddFrames(long long inFrames, const FrameRate& inRate) {
        std::int64_t span = 0;
        std::int64_t sum = 0;
        if (!IsValid() || !inRate.IsValid() || __builtin_mul_overflow(inFrames, inRate.GetTicksPerFrame(), &span) ||
            __builtin_add_overflow(mTicks, span, &sum) || sum == kInvalidTicks)
            return false;
        mTicks = sum;
        return true;
    }

    friend TickTime operator+(TickTime inA, const TickTime& inB) { return inA += inB; }
    friend TickTime operator-(TickTime inA, const TickTime& inB) { return inA -= inB; }
    friend constexpr bool operator==(TickTime inA, TickTime inB) { return inA.mTicks == inB.mTicks; }
    friend constexpr bool operator!=(TickTime inA, TickTime inB) { return inA.mTicks != inB.mTicks; }
    friend constexpr bool operator<(TickTime inA, TickTime inB) { return inA.mTicks < inB.mTicks; }
    friend constexpr bool operator>(TickTime inA, TickTime inB) { return inA.mTicks > inB.mTicks; }
    friend constexpr bool operator<=(TickTime inA, TickTime inB) { return inA.mTicks <= inB.mTicks; }
    friend constexpr bool operator>=(TickTime inA, TickTime inB) { return inA.mTicks >= inB.mTicks; }

private:
    static std::int64_t Add(std::int64_t inA, std::int64_t inB) {
        if (inA == kInvalidTicks || inB == kInvalidTicks) return kInvalidTicks;
        std::int64_t sum = 0;
        if (__builtin_add_overflow(inA, inB, &sum) || sum == kInvalidTicks) return inB > 0 ? kMaxTicks : -kMaxTicks;
        return sum;
    }

    std::int64_t mTicks = 0;
};

constexpr TickTime kTime_Zero{0};
constexpr TickTime kTime_Invalid{TickTime::kInvalidTicks};
constexpr TickTime kTime_Max{TickTime::kMaxTicks};
constexpr TickTime kTime_Min{-TickTime::kMaxTicks};
constexpr TickTime kTime_OneSecond{kTicksPerSecond};

// The named rates, each an exact number of ticks per frame (or per sample).
constexpr FrameRate kFrameRate_Video10{kTicksPerSecond / 10};
constexpr FrameRate kFrameRate_Video12{kTicksPerSecond / 12};
constexpr FrameRate kFrameRate_Video12_5{kTicksPerSecond * 2 / 25};
constexpr FrameRate kFrameRate_Video15{kTicksPerSecond / 15};
constexpr FrameRate kFrameRate_23976{kTicksPerSecond * 1001 / 24000};
constexpr FrameRate kFrameRate_Film24{kTicksPerSecond / 24};
constexpr FrameRate kFrameRate_VideoPAL{kTicksPerSecond / 25};
constexpr FrameRate kFrameRate_VideoNTSC{kTicksPerSecond * 1001 / 30000};
constexpr FrameRate kFrameRate_Video30{kTicksPerSecond / 30};
constexpr FrameRate kFrameRate_VideoPAL_HD{kTicksPerSecond / 50};
constexpr FrameRate kFrameRate_VideoNTSC_HD{kTicksPerSecond * 1001 / 60000};
constexpr FrameRate kFrameRate_Video60{kTicksPerSecond / 60};
constexpr FrameRate kFrameRate_Video100{kTicksPerSecond / 100};
constexpr FrameRate kFrameRate_Video1000{kTicksPerSecond / 1000};
constexpr FrameRate kFrameRate_Audio8000{kTicksPerSecond / 8000};
constexpr FrameRate kFrameRate_Audio11025{kTicksPerSecond / 11025};
constexpr FrameRate kFrameRate_Audio22050{kTicksPerSecond / 22050};
constexpr FrameRate kFrameRate_Audio32000{kTicksPerSecond / 32000};
constexpr FrameRate kFrameRate_Audio44100{kTicksPerSecond / 44100};
constexpr FrameRate kFrameRate_Audio48000{kTicksPerSecond / 48000};
constexpr FrameRate kFrameRate_Audio88200{kTicksPerSecond / 88200};
constexpr FrameRate kFrameRate_Audio96000{kTicksPerSecond / 96000};
constexpr FrameRate kFrameRate_Audio192000{kTicksPerSecond / 192000};
// No rate: 0 frames a second, the largest tick count (FrameRate::kNoRate).
constexpr FrameRate kFrameRate_Zero{FrameRate::kNoRate};

} // namespace nuvamediatypes
