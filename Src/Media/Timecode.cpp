// Timecode: a time with its rate, display and style over the media-types
// library's timecode arithmetic, and the frame-rate constants.
#include "TeskTimecode.h"

#include "TeskImpl.h"

namespace Tesk {

namespace mt = nuvamediatypes;

// The whole state of a Timecode. Each Timecode owns one through a plain pointer and deletes it in
// its destructor, so two objects must never share one.
class Timecode::PrivateImpl : public Impl {
public:
    PrivateImpl(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay, const Style& inStyle)
        : mTime(inTime), mRate(inRate), mDisplay(inDisplay), mStyle(inStyle) {}

    TickTime mTime;
    FrameRate mRate;
    TimeDisplay mDisplay;
    Style mStyle;
};

namespace {

// Negates in unsigned arithmetic because the lowest int has no positive int counterpart;
// -2147483648 gives 2147483648.
unsigned int Magnitude(int inValue) {
    return inValue < 0 ? 0u - static_cast<unsigned int>(inValue) : static_cast<unsigned int>(inValue);
}

// The split of a time for GetHMSF and ConformTimecode: a negative time reads
// as 23 - hours unless the style signs negative times.
bool SplitForStyle(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay,
                   const Timecode::Style& inStyle, long long& outHours, unsigned int& outMinutes,
                   unsigned int& outSeconds, std::uint64_t& outFrames, bool& outNegative) {
    unsigned int hours = 0;
    if (!mt::TimeToHMSF(hours, outMinutes, outSeconds, outFrames, outNegative, inTime, inRate, inDisplay))
        return false;
    // The cast keeps the subtraction signed. One hour before zero reads as 22, and thirty hours
    // before zero as 23 - 30 = -7, which an unsigned result could not hold.
    outHours = outNegative && !inStyle.mSignedNegative ? 23 - static_cast<long long>(hours) : hours;
    return true;
}

} // namespace

Timecode::Timecode() : Timecode(mt::kTime_Zero, mt::kFrameRate_VideoNTSC, kTimeDisplay_Default, Style()) {}

Timecode::Timecode(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay)
    : Timecode(inTime, inRate, inDisplay, Style()) {}

Timecode::Timecode(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay, const Style& inStyle)
    : mImpl(new PrivateImpl(inTime, inRate, inDisplay, inStyle)) {}

Timecode::Timecode(const Timecode& inOther) : mImpl(new PrivateImpl(*inOther.mImpl)) {}

// The copy is made before the old state is deleted. This keeps self-assignment working, and if the
// allocation throws, the object still has its former value.
Timecode& Timecode::operator=(const Timecode& inOther) {
    PrivateImpl* copy = new PrivateImpl(*inOther.mImpl);
    delete mImpl;
    mImpl = copy;
    return *this;
}

Timecode::~Timecode() { delete mImpl; }

void Timecode::SetTime(const TickTime& inTime) { mImpl->mTime = inTime; }

TickTime Timecode::GetTime() const { return mImpl->mTime; }

// Reads the text by this object's own rate, display and strictness, so SetFormat and SetStyle must
// come first if they are to count. Text that gives no valid time leaves the old time in place.
Result Timecode::SetTime(const String& inText) {
    const TickTime time = StringToTime(inText, mImpl->mRate, mImpl->mDisplay, mImpl->mStyle.mStrict);
    if (!time.IsValid()) return kBareFailure;
    mImpl->mTime = time;
    return kSuccess;
}

FrameRate Timecode::GetFrameRate() const { return mImpl->mRate; }

// The stored time stays the same and only its reading changes. ConformTimecode does the reverse:
// it keeps the hours, minutes and seconds and computes a new time.
void Timecode::SetFormat(TimeDisplay inDisplay, const FrameRate& inRate) {
    mImpl->mDisplay = inDisplay;
    mImpl->mRate = inRate;
}

TimeDisplay Timecode::GetFormat() const { return mImpl->mDisplay; }

void Timecode::SetStyle(const Style& inStyle) { mImpl->mStyle = inStyle; }

Timecode::Style Timecode::GetStyle() const { return mImpl->mStyle; }

String Timecode::GetString() const {
    return mt::TimeToTimecode(mImpl->mTime, mImpl->mRate, mImpl->mDisplay, mImpl->mStyle.GetOptions());
}

TickTime Timecode::StringToTime(const String& inText, const FrameRate& inRate, TimeDisplay inDisplay, bool inStrict) {
    return mt::TimecodeToTime(inText, inRate, inDisplay, inStrict ? mt::kTimecodeOption_Strict : 0u);
}

// The four outputs are written only on success. With a style that signs negative times, the hours
// come back as a magnitude, and the sign has to be taken from GetTime.
Result Timecode::GetHMSF(int& outHours, int& outMinutes, int& outSeconds, long long& outFrames) const {
    if (!mt::IsHMSFTimeDisplay(mImpl->mDisplay, true)) return kBareFailure;
    long long hours = 0;
    unsigned int minutes = 0, seconds = 0;
    std::uint64_t frames = 0;
    bool negative = false;
    if (!SplitForStyle(mImpl->mTime, mImpl->mRate, mImpl->mDisplay, mImpl->mStyle, hours, minutes, seconds, frames,
                       negative))
        return kBareFailure;
    outHours = static_cast<int>(hours);
    outMinutes = static_cast<int>(minutes);
    outSeconds = static_cast<int>(seconds);
    outFrames = static_cast<long long>(frames);
    return kSuccess;
}

Result Timecode::IncrementHMSF(int inHours, int inMinutes, int inSeconds, int inFrames) {
    // One negative part makes the whole span negative, as only magnitudes are passed on: -1 hour
    // with 30 minutes moves the time back by an hour and a half, not by half an hour.
    const bool negative = inHours < 0 || inMinutes < 0 || inSeconds < 0 || inFrames < 0;
    const TickTime span = mt::HMSFToTime(Magnitude(inHours), Magnitude(inMinutes), Magnitude(inSeconds),
                                         Magnitude(inFrames), negative, mImpl->mRate, mImpl->mDisplay);
    // Both times are checked before the addition, so a failed call leaves the time unchanged.
    if (!span.IsValid() || !mImpl->mTime.IsValid()) return kBareFailure;
    mImpl->mTime += span;
    return kSuccess;
}

Result Timecode::IncrementFeetFrames(int inFeet, int inFrames) {
    // Every display other than the 16-frame one counts 40 frames to the foot. Two feet and 5
    // frames are 37 frames at 16 and 85 at 40. The wide type keeps the product from overflowing an
    // int.
    const long long perFoot = mImpl->mDisplay == kTimeDisplay_FeetFrames16 ? 16 : 40;
    return mImpl->mTime.AddFrames(inFeet * perFoot + inFrames, mImpl->mRate) ? kSuccess : kBareFailure;
}

// Rebuilds the source's reading at another rate and display. On failure outResult becomes a copy
// of the source. It is assigned only right before a return, so it may be the same object as
// inSource.
Result Timecode::ConformTimecode(const Timecode& inSource, const FrameRate& inRate, const TimeDisplay& inDisplay,
                                 Timecode& outResult) {
    const PrivateImpl& source = *inSource.mImpl;
    if (!mt::IsHMSFTimeDisplay(source.mDisplay, true) || !mt::IsHMSFTimeDisplay(inDisplay, true)) {
        outResult = inSource;
        return kBareFailure;
    }
    // Equal formats need no rebuilding, and the plain copy avoids rounding the time to a frame.
    if (source.mRate == inRate && source.mDisplay == inDisplay) {
        outResult = inSource;
        return kSuccess;
    }
    // Without a rate there are no frames to scale (the quotient of the rates would divide by zero).
    if (!source.mRate.IsValid() || !inRate.IsValid()) {
        outResult = inSource;
        return kBareFailure;
    }
    long long hours = 0;
    unsigned int minutes = 0, seconds = 0;
    std::uint64_t frames = 0;
    bool sourceNegative = false;
    // A source one hour before zero gives 22 hours in an unsigned style, and the result is then a
    // positive time. A signed style gives 1 hour with sourceNegative set, and the result stays
    // negative.
    if (!SplitForStyle(source.mTime, source.mRate, source.mDisplay, source.mStyle, hours, minutes, seconds, frames,
                       sourceNegative)) {
        outResult = inSource;
        return kBareFailure;
    }
    // The frames are those of the rate each display counts in (its own for the
    // displays with a fixed rate), scaled and rounded half up.
    const double sourceRate = mt::GetTimeDisplayFrameRate(source.mDisplay, source.mRate).GetFramesPerSecond();
    const double targetRate = mt::GetTimeDisplayFrameRate(inDisplay, inRate).GetFramesPerSecond();
    // Frame 12 going from 24 to 25 frames per second gives 12.5 + 0.5 and becomes 13 when the cast
    // drops the fraction.
    const double scaled = static_cast<double>(frames) * targetRate / sourceRate + 0.5;
    // The bound lies just under 2^64, beyond which the cast would be undefined. Being negated, the
    // test also turns away a value that is not a number.
    if (!(scaled < 1.8e19)) {
        outResult = inSource;
        return kBareFailure;
    }
    const std::uint64_t newFrames = static_cast<std::uint64_t>(scaled);
    // Hours below zero (23 - hours of a time past a day before zero) make the
    // span negative; a signed style keeps the source's own sign.
    const bool negative = hours < 0 || (source.mStyle.mSignedNegative && sourceNegative);
    const unsigned long long hourMagnitude = hours < 0 ? 0ull - static_cast<unsigned long long>(hours) : hours;
    const TickTime span = hourMagnitude > 0xFFFFFFFFull
                              ? mt::kTime_Invalid
                              : mt::HMSFToTime(static_cast<unsigned int>(hourMagnitude), minutes, seconds, newFrames,
                                               negative, inRate, inDisplay);
    if (!span.IsValid()) {
        outResult = inSource;
        return kBareFailure;
    }
    // Takes the new rate and display but the source's style, so the result prints by the same
    // rules for sign and strictness.
    Timecode conformed(mt::kTime_Zero, inRate, inDisplay, source.mStyle);
    conformed.mImpl->mTime += span;
    outResult = conformed;
    return kSuccess;
}

// Separate objects with the library's values, so rates must be compared by value and not by
// address.
const FrameRate kFrameRate_Video10 = mt::kFrameRate_Video10;
const FrameRate kFrameRate_Video12 = mt::kFrameRate_Video12;
const FrameRate kFrameRate_Video12_5 = mt::kFrameRate_Video12_5;
const FrameRate kFrameRate_Video15 = mt::kFrameRate_Video15;
const FrameRate kFrameRate_23976 = mt::kFrameRate_23976;
const FrameRate kFrameRate_Film24 = mt::kFrameRate_Film24;
const FrameRate kFrameRate_VideoPAL = mt::kFrameRate_VideoPAL;
const FrameRate kFrameRate_VideoNTSC = mt::kFrameRate_VideoNTSC;
const FrameRate kFrameRate_Video30 = mt::kFrameRate_Video30;
const FrameRate kFrameRate_VideoPAL_HD = mt::kFrameRate_VideoPAL_HD;
const FrameRate kFrameRate_VideoNTSC_HD = mt::kFrameRate_VideoNTSC_HD;
const FrameRate kFrameRate_Video60 = mt::kFrameRate_Video60;
const FrameRate kFrameRate_Video100 = mt::kFrameRate_Video100;
const FrameRate kFrameRate_Video1000 = mt::kFrameRate_Video1000;
const FrameRate kFrameRate_Audio8000 = mt::kFrameRate_Audio8000;
const FrameRate kFrameRate_Audio11025 = mt::kFrameRate_Audio11025;
const FrameRate kFrameRate_Audio22050 = mt::kFrameRate_Audio22050;
const FrameRate kFrameRate_Audio32000 = mt::kFrameRate_Audio32000;
const FrameRate kFrameRate_Audio44100 = mt::kFrameRate_Audio44100;
const FrameRate kFrameRate_Audio48000 = mt::kFrameRate_Audio48000;
const FrameRate kFrameRate_Audio88200 = mt::kFrameRate_Audio88200;
const FrameRate kFrameRate_Audio96000 = mt::kFrameRate_Audio96000;
const FrameRate kFrameRate_Audio192000 = mt::kFrameRate_Audio192000;
const FrameRate kFrameRate_Zero = mt::kFrameRate_Zero;

} // namespace Tesk
