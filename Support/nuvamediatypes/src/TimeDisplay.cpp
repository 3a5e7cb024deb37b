// Timecode text in both directions, the hours-minutes-seconds-frames split and
// the table of displays, all in exact integer arithmetic on ticks.
#include "nuvamediatypes/TimeDisplay.h"

#include <cstring>

namespace nuvamediatypes {

namespace {

// A 128-bit integer for products that overrun 64 bits: a parsed hours field may hold 19 digits and
// is still multiplied by 3600 and by the labels a second before the range check.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kDayLabelsPerBase = 24 * 60 * 60;

// How a display counts: the clock displays (hours, minutes, seconds, frames)
// with their labels a second and the labels dropped each minute, the plain
// frame count, and feet and frames.
struct Counting {
    enum Kind { kClock, kFrames, kFeet } kind = kClock;
    std::int64_t ticksPerFrame = 0;
    std::uint64_t base = 0;   // frame labels a second (clock)
    unsigned drop = 0;        // labels dropped each minute but every tenth (clock)
    unsigned perFoot = 0;     // frames a foot (feet)
    unsigned frameDigits = 2; // width of the frames field (clock)
};

struct FixedDisplay {
    TimeDisplay display;
    FrameRate rate;
    unsigned base;
    unsigned drop;
};

// The base is the count of labels, not the true rate: 29.97 appears with 30 labels both with and
// without a drop. FindFixed relies on one row for each display, and GetTimecodeDisplayForRate
// returns the first row that fits.
constexpr FixedDisplay kFixedDisplays[] = {
    {kTimeDisplay_24Timecode, kFrameRate_Film24, 24, 0},
    {kTimeDisplay_25Timecode, kFrameRate_VideoPAL, 25, 0},
    {kTimeDisplay_2997DropTimecode, kFrameRate_VideoNTSC, 30, 2},
    {kTimeDisplay_2997NonDropTimecode, kFrameRate_VideoNTSC, 30, 0},
    {kTimeDisplay_30Timecode, kFrameRate_Video30, 30, 0},
    {kTimeDisplay_50Timecode, kFrameRate_VideoPAL_HD, 50, 0},
    {kTimeDisplay_5994DropTimecode, kFrameRate_VideoNTSC_HD, 60, 4},
    {kTimeDisplay_5994NonDropTimecode, kFrameRate_VideoNTSC_HD, 60, 0},
    {kTimeDisplay_60Timecode, kFrameRate_Video60, 60, 0},
    {kTimeDisplay_23976Timecode, kFrameRate_23976, 24, 0},
};

const FixedDisplay* FindFixed(TimeDisplay inDisplay) {
    for (const FixedDisplay& fixed : kFixedDisplays)
        if (fixed.display == inDisplay) return &fixed;
    return nullptr;
}

unsigned DigitCount(std::uint64_t inValue) {
    unsigned digits = 1;
    while (inValue >= 10) inValue /= 10, ++digits;
    return digits;
}

// The counting of inDisplay; with inAsClock, displays that are not clocks
// count as kTimeDisplay_Timecode. False for an unknown display or a missing rate.
bool Resolve(TimeDisplay inDisplay, const FrameRate& inRate, bool inAsClock, Counting& outCounting) {
    // A display with its own rate is settled before inRate is looked at, so it resolves even when
    // the rate passed is missing or invalid.
    if (const FixedDisplay* fixed = FindFixed(inDisplay)) {
        outCounting = Counting{Counting::kClock, fixed->rate.GetTicksPerFrame(), fixed->base, fixed->drop, 0, 2};
        return true;
    }
    // An invalid rate stops here, which keeps zero and negative frame lengths out of the divisions
    // below and in Split. outCounting is left as it was.
    if (!IsKnownTimeDisplay(inDisplay) || !inRate.IsValid()) return false;
    Counting counting;
    counting.ticksPerFrame = inRate.GetTicksPerFrame();
    if (inAsClock || inDisplay == kTimeDisplay_Timecode || inDisplay == kTimeDisplay_AudioSamples) {
        const std::uint64_t perFrame = static_cast<std::uint64_t>(counting.ticksPerFrame);
        // Rounds up, so that a rate with a broken number of frames a second still has a label for
        // each frame: 12.5 counts 13 labels, and its frame 13 reads 00:00:01:00.
        counting.base = (static_cast<std::uint64_t>(kTicksPerSecond) + perFrame - 1) / perFrame;
        // The width comes from the largest label, base - 1: 48000 samples end at 47999 and need
        // five digits, a base of 1000 ends at 999 and needs three. Timecode keeps at least two
        // digits, audio samples do not.
        const unsigned digits = DigitCount(counting.base - 1);
        counting.frameDigits = inDisplay == kTimeDisplay_AudioSamples ? digits : (digits < 2 ? 2 : digits);
    } else if (inDisplay == kTimeDisplay_Frames) {
        counting.kind = Counting::kFrames;
    } else {
        counting.kind = Counting::kFeet;
        // Only the two film displays reach this branch, so whatever is not 35mm has 40 frames a
        // foot.
        counting.perFoot = inDisplay == kTimeDisplay_FeetFrames35mm ? 16 : 40;
    }
    outCounting = counting;
    return true;
}

// Frame number to the number of its label (labels counted from 00:00:00:00).
std::uint64_t FrameToLabel(std::uint64_t inFrame, const Counting& inCounting) {
    if (inCounting.drop == 0) return inFrame;
    const std::uint64_t drop = inCounting.drop;
    // At 29.97 a dropping minute has 1800 - 2 = 1798 frames, and ten minutes have 18000 - 18 =
    // 17982, because the first minute of the ten keeps its labels.
    const std::uint64_t perMinute = 60 * inCounting.base - drop;
    const std::uint64_t perTenMinutes = 600 * inCounting.base - 9 * drop;
    const std::uint64_t tens = inFrame / perTenMinutes;
    const std::uint64_t within = inFrame % perTenMinutes;
    // The first minute of the ten is longer by drop frames, hence the subtraction before dividing.
    // Frame 1799 gives 1797 / 1798 = 0 and frame 1800 gives 1798 / 1798 = 1, so its label is 1802,
    // or 00:01:00;02. The test against drop keeps the unsigned difference from wrapping.
    const std::uint64_t minutes = within >= drop ? (within - drop) / perMinute : 0;
    return inFrame + 9 * drop * tens + drop * minutes;
}

// Label number to the frame it names; a dropped label names the next frame.
Wide LabelToFrame(Wide inLabel, const Counting& inCounting) {
    if (inCounting.drop == 0) return inLabel;
    const Wide minutes = inLabel / (60 * inCounting.base);
    // minutes - minutes / 10 counts the minute starts so far that dropped labels. Label 1802 at
    // 29.97 lies in minute 1 and becomes 1802 - 2 = 1800, the inverse of FrameToLabel.
    return inLabel - static_cast<Wide>(inCounting.drop) * (minutes - minutes / 10);
}

// A frame count times the frame length, as ticks; false beyond kTime_Max.
bool FramesToTicks(Wide inFrames, bool inNegative, const Counting& inCounting, TickTime& outTime) {
    const Wide limit = static_cast<Wide>(TickTime::kMaxTicks);
    const Wide perFrame = static_cast<Wide>(inCounting.ticksPerFrame);
    // Compares by division, before multiplying, so the product below fits a signed 64-bit value.
    // One limit serves both signs because the valid times are symmetric about zero. On failure
    // outTime keeps its value, which the callers rely on.
    if (inFrames > limit / perFrame) return false;
    const std::int64_t ticks = static_cast<std::int64_t>(inFrames * perFrame);
    outTime = TickTime(inNegative ? -ticks : ticks);
    return true;
}

struct Fields {
    bool negative = false;
    std::uint64_t frames = 0; // the frame count (kFrames, kFeet) or the frames field (kClock)
    std::uint64_t hours = 0, minutes = 0, seconds = 0;
};

// The frame that holds inTime (rounded toward minus infinity) split by inCounting;
// with inClockWraps a negative clock time becomes its place on the 24-hour clock.
bool Split(const TickTime& inTime, const Counting& inCounting, bool inClockWraps, Fields& outFields) {
    if (!inTime.IsValid()) return false;
    const std::int64_t ticks = inTime.GetTicks();
    std::int64_t frame = ticks / inCounting.ticksPerFrame;
    // Division truncates toward zero, so a negative time inside a frame needs one step down: half
    // a frame before zero divides to 0 and becomes frame -1.
    if (ticks % inCounting.ticksPerFrame != 0 && ticks < 0) --frame;
    // Filled locally and copied at the end, so outFields changes only on success.
    Fields fields;
    if (frame < 0 && inCounting.kind == Counting::kClock && inClockWraps) {
        // The length of the day in frames, not labels: at 29.97 drop-frame, 2592000 labels less 2
        // for each of 1296 dropping minutes is 2589408 frames.
        const Wide day = LabelToFrame(static_cast<Wide>(kDayLabelsPerBase) * inCounting.base, inCounting);
        // Counts the frames back from midnight, less whole days. Frame -1 at 25 a second gives
        // 2160000 - 1 = 2159999, or 23:59:59:24. An exact multiple of a day must give 0, since day
        // - 0 would read 24:00:00:00.
        const Wide back = static_cast<Wide>(0 - static_cast<std::uint64_t>(frame)) % day;
        frame = static_cast<std::int64_t>(back == 0 ? 0 : day - back);
    }
    fields.negative = frame < 0;
    // Negating in unsigned arithmetic cannot overflow. From here the fields describe the magnitude
    // alone and the sign travels in negative.
    const std::uint64_t magnitude = fields.negative ? 0 - static_cast<std::uint64_t>(frame) : static_cast<std::uint64_t>(frame);
    if (inCounting.kind != Counting::kClock) {
        fields.frames = magnitude;
    } else {
        const std::uint64_t label = FrameToLabel(magnitude, inCounting);
        const std::uint64_t seconds = label / inCounting.base;
        fields.frames = label % inCounting.base;
        fields.seconds = seconds % 60;
        fields.minutes = seconds / 60 % 60;
        // Hours are not reduced modulo 24, so a positive time of 25 hours reads 25:00:00:00.
        fields.hours = seconds / 3600;
    }
    outFields = fields;
    return true;
}

// Writes inValue with at least inWidth digits at ioAt.
void PutNumber(char*& ioAt, std::uint64_t inValue, unsigned inWidth) {
    // Collects the digits from the lowest up and then copies them out in reverse. The largest
    // 64-bit value has 20 digits, so 24 places hold it.
    char digits[24];
    unsigned count = 0;
    // The loop tests at its end so that zero still produces one digit.
    do {
        digits[count++] = static_cast<char>('0' + inValue % 10);
        inValue /= 10;
    } while (inValue != 0);
    while (count < inWidth) digits[count++] = '0';
    while (count > 0) *ioAt++ = digits[--count];
}

// Writes without looking at a capacity, so the caller must provide kTimecodeTextCapacity
// characters. The returned length leaves out the terminator.
std::size_t Format(const Fields& inFields, const Counting& inCounting, TimecodeFlags inOptions, char* outText) {
    char* at = outText;
    if (inFields.negative) *at++ = '-';
    switch (inCounting.kind) {
    case Counting::kFrames:
        PutNumber(at, inFields.frames, 1);
        break;
    case Counting::kFeet:
        PutNumber(at, inFields.frames / inCounting.perFoot, 1);
        *at++ = '+';
        PutNumber(at, inFields.frames % inCounting.perFoot, 2);
        break;
    case Counting::kClock: {
        // Strict overrides the compact and colon options, so that strict output keeps the full
        // fixed form that strict parsing demands.
        const bool strict = inOptions.Has(kTimecodeOption_Strict);
        const bool compact = !strict && inOptions.Has(kTimecodeOption_Compact);
        const bool colon = !strict && inOptions.Has(kTimecodeOption_ColonBeforeFrames);
        const char beforeFrames = inCounting.drop != 0 && !colon ? ';' : ':';
        // Compact text starts at the first field that is not zero (seconds at the latest), unpadded.
        const int first = !compact ? 0 : inFields.hours != 0 ? 0 : inFields.minutes != 0 ? 1 : 2;
        const std::uint64_t values[3] = {inFields.hours, inFields.minutes, inFields.seconds};
        for (int field = first; field < 3; ++field) {
            // Only the leading field of compact text loses its padding: 61 seconds at 25 frames
            // reads 1:01:00.
            PutNumber(at, values[field], compact && field == first ? 1 : 2);
            *at++ = field < 2 ? ':' : beforeFrames;
        }
        PutNumber(at, inFields.frames, inCounting.frameDigits);
        break;
    }
    }
    *at = '\0';
    return static_cast<std::size_t>(at - outText);
}

bool IsDigit(char inChar) { return inChar >= '0' && inChar <= '9'; }
bool IsSeparator(char inChar) { return inChar == ':' || inChar == ';' || inChar == '.'; }

// The digits from ioAt as a number (at most 19 digits); false when there are none or too many.
bool TakeNumber(const char*& ioAt, const char* inEnd, std::uint64_t& outValue, unsigned& outDigits) {
    std::uint64_t value = 0;
    unsigned digits = 0;
    while (ioAt < inEnd && IsDigit(*ioAt)) {
        // Nineteen digits reach at most 9999999999999999999, which fits an unsigned 64-bit value,
        // so the multiplication cannot overflow. Leading zeros count toward the limit.
        if (++digits > 19) return false;
        value = value * 10 + static_cast<unsigned>(*ioAt++ - '0');
    }
    outValue = value;
    outDigits = digits;
    return digits > 0;
}

bool ParseClock(const char* inAt, const char* inEnd, bool inNegative, const Counting& inCounting, bool inStrict,
                TickTime& outTime) {
    std::uint64_t values[4];
    unsigned widths[4];
    char separators[3];
    int count = 0;
    for (;;) {
        // Numbers and separators must alternate and the text must end on a number, so "1:00:"
        // fails here when no digit follows the last colon.
        if (count == 4 || !TakeNumber(inAt, inEnd, values[count], widths[count])) return false;
        ++count;
        if (inAt == inEnd) break;
        if (count == 4 || !IsSeparator(*inAt)) return false;
        separators[count - 1] = *inAt++;
    }
    // A lone number is a count of frames, not a label. It may exceed the base, and drop-frame does
    // not shift it: "1800" is frame 1800, the one labelled 00:01:00;02.
    if (count == 1) {
        if (inStrict) return false;
        return FramesToTicks(values[0], inNegative, inCounting, outTime);
    }
    // Strict wants four fields, hours of two digits or more and a frames field of the exact width.
    // Either ':' or ';' may stand before the frames, whatever the display.
    if (inStrict) {
        if (count != 4 || widths[0] < 2 || widths[1] != 2 || widths[2] != 2 || widths[3] != inCounting.frameDigits ||
            separators[0] != ':' || separators[1] != ':' || (separators[2] != ':' && separators[2] != ';'))
            return false;
    }
    // Right-aligned: the last field is frames, then seconds, minutes, hours.
    std::uint64_t fields[4] = {0, 0, 0, 0}; // hours, minutes, seconds, frames
    // With two values the offset is 4 - 2 = 2, so "1:00" fills seconds with 1 and frames with 0.
    for (int index = 0; index < count; ++index) fields[4 - count + index] = values[index];
    const std::uint64_t hours = fields[0], minutes = fields[1], seconds = fields[2], frames = fields[3];
    // Typed fields do not carry over: seconds of 60 are refused, even as the first field. Hours
    // are bounded only by the tick range.
    if (frames >= inCounting.base || seconds >= 60 || minutes >= 60) return false;
    // Refuses the labels that drop-frame skips, such as 00:01:00;00 and 00:01:00;01 at 29.97,
    // while 00:10:00;00 passes.
    if (inCounting.drop != 0 && minutes % 10 != 0 && seconds == 0 && frames < inCounting.drop) return false;
    const Wide label = (static_cast<Wide>(hours) * 3600 + minutes * 60 + seconds) * inCounting.base + frames;
    return FramesToTicks(LabelToFrame(label, inCounting), inNegative, inCounting, outTime);
}

bool Parse(const char* inText, std::size_t inLength, const Counting& inCounting, TimecodeFlags inOptions,
           TickTime& outTime) {
    const char* at = inText;
    const char* end = inText + inLength;
    while (at < end && (*at == ' ' || *at == '\t')) ++at;
    while (end > at && (end[-1] == ' ' || end[-1] == '\t')) --end;
    const bool strict = inOptions.Has(kTimecodeOption_Strict);
    bool negative = false;
    // One sign at most is taken, and a digit must follow it directly, because TakeNumber does not
    // skip blanks.
    if (at < end && (*at == '-' || (*at == '+' && !strict))) negative = *at++ == '-';
    std::uint64_t value = 0;
    unsigned digits = 0;
    switch (inCounting.kind) {
    case Counting::kFrames:
        if (!TakeNumber(at, end, value, digits) || at != end) return false;
        return FramesToTicks(value, negative, inCounting, outTime);
    case Counting::kFeet: {
        if (!TakeNumber(at, end, value, digits)) return false;
        // Without a '+' the number counts frames, not feet: "18" on 35mm is the same frame as
        // "1+02".
        if (at == end) return !strict && FramesToTicks(value, negative, inCounting, outTime);
        std::uint64_t frames = 0;
        // The frames must stay below a foot, so "1+16" fails on 35mm. Strict also wants exactly
        // two digits, as Format writes them.
        if (*at++ != '+' || !TakeNumber(at, end, frames, digits) || at != end || frames >= inCounting.perFoot ||
            (strict && digits != 2))
            return false;
        // Widened first, since a feet count of 19 digits times 16 or 40 overruns 64 bits.
        return FramesToTicks(static_cast<Wide>(value) * inCounting.perFoot + frames, negative, inCounting, outTime);
    }
    case Counting::kClock:
        return ParseClock(at, end, negative, inCounting, strict, outTime);
    }
    return false;
}

} // namespace

bool IsKnownTimeDisplay(TimeDisplay inDisplay) {
    // Depends on the known displays being numbered without gaps between these two enumerators. A
    // display added outside them would be refused by Resolve.
    return inDisplay >= kTimeDisplay_24Timecode && inDisplay <= kTimeDisplay_Timecode;
}

bool IsHMSFTimeDisplay(TimeDisplay inDisplay, bool inIncludeAudioSamples) {
    return FindFixed(inDisplay) != nullptr || inDisplay == kTimeDisplay_Timecode ||
           (inIncludeAudioSamples && inDisplay == kTimeDisplay_AudioSamples);
}

bool IsDropFrameTimeDisplay(TimeDisplay inDisplay) {
    const FixedDisplay* fixed = FindFixed(inDisplay);
    return fixed != nullptr && fixed->drop != 0;
}

FrameRate GetTimeDisplayFrameRate(TimeDisplay inDisplay, const FrameRate& inRate) {
    const FixedDisplay* fixed = FindFixed(inDisplay);
    return fixed != nullptr ? fixed->rate : inRate;
}

TimeDisplay GetTimecodeDisplayForRate(const FrameRate& inRate, bool inDropFrame) {
    for (const FixedDisplay& fixed : kFixedDisplays) {
        // The 30 and 60 labels of 29.97 and 59.94 come in a drop-frame and a non-drop display.
        const bool hasDropTwin = fixed.rate == kFrameRate_VideoNTSC || fixed.rate == kFrameRate_VideoNTSC_HD;
        // inDropFrame matters only for the two rates that have both forms. For 25 frames a second
        // it is ignored and the single display is returned.
        if (fixed.rate == inRate && (!hasDropTwin || (fixed.drop != 0) == inDropFrame)) return fixed.display;
    }
    return kTimeDisplay_Timecode;
}

std::size_t TimeToTimecodeText(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay,
                               TimecodeFlags inOptions, char* outText, std::size_t inCapacity) {
    // Cleared before the checks, so a failure leaves an empty string wherever there is room for
    // the terminator.
    if (outText != nullptr && inCapacity > 0) outText[0] = '\0';
    Counting counting;
    Fields fields;
    // The full capacity is required even when the text would be shorter, because Format does not
    // check bounds. Without the signed option, negative clock times wrap onto the 24-hour day.
    if (outText == nullptr || inCapacity < kTimecodeTextCapacity || !Resolve(inDisplay, inRate, false, counting) ||
        !Split(inTime, counting, !inOptions.Has(kTimecodeOption_Signed), fields))
        return 0;
    return Format(fields, counting, inOptions, outText);
}

nuvacore::UTF16String TimeToTimecode(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay,
                                     TimecodeFlags inOptions) {
    char text[kTimecodeTextCapacity];
    const std::size_t length = TimeToTimecodeText(inTime, inRate, inDisplay, inOptions, text, sizeof(text));
    return nuvacore::UTF16String(text, text + length);
}

bool TimecodeTextToTime(const char* inText, std::size_t inLength, const FrameRate& inRate, TimeDisplay inDisplay,
                        TimecodeFlags inOptions, TickTime& outTime) {
    Counting counting;
    // A null pointer is accepted with length zero. Parse then finds no digits and returns false.
    if ((inText == nullptr && inLength != 0) || !Resolve(inDisplay, inRate, false, counting)) return false;
    return Parse(inText, inLength, counting, inOptions, outTime);
}

TickTime TimecodeToTime(const nuvacore::UTF16String& inText, const FrameRate& inRate, TimeDisplay inDisplay,
                        TimecodeFlags inOptions) {
    // Every accepted form is ASCII and short; blanks around it may be many.
    std::size_t begin = 0;
    std::size_t end = inText.size();
    while (begin < end && (inText[begin] == ' ' || inText[begin] == '\t')) ++begin;
    while (end > begin && (inText[end - 1] == ' ' || inText[end - 1] == '\t')) --end;
    char text[128];
    // The limit applies after the blanks are trimmed, so long padding does not make a short
    // timecode fail.
    if (end - begin > sizeof(text)) return kTime_Invalid;
    for (std::size_t index = begin; index < end; ++index) {
        // Checked before narrowing, which could otherwise turn a foreign character into a digit:
        // 0x0130 cut to eight bits is 0x30, the character '0'.
        if (inText[index] > 0x7F) return kTime_Invalid;
        text[index - begin] = static_cast<char>(inText[index]);
    }
    // The result of the call below is not needed, because a failed parse leaves this invalid value
    // in place.
    TickTime time = kTime_Invalid;
    TimecodeTextToTime(text, end - begin, inRate, inDisplay, inOptions, time);
    return time;
}

bool TimeToHMSF(unsigned int& outHours, unsigned int& outMinutes, unsigned int& outSeconds, std::uint64_t& outFrames,
                bool& outNegative, const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay) {
    // The outputs are zeroed first, so a false return leaves zeros and not old values.
    outHours = outMinutes = outSeconds = 0;
    outFrames = 0;
    outNegative = false;
    Counting counting;
    Fields fields;
    // Resolves non-clock displays as timecode and turns wrapping off, so a negative time comes
    // back as its magnitude with outNegative set.
    if (!Resolve(inDisplay, inRate, true, counting) || !Split(inTime, counting, false, fields)) return false;
    outHours = static_cast<unsigned int>(fields.hours);
    outMinutes = static_cast<unsigned int>(fields.minutes);
    outSeconds = static_cast<unsigned int>(fields.seconds);
    outFrames = fields.frames;
    outNegative = fields.negative;
    return true;
}

TickTime HMSFToTime(unsigned int inHours, unsigned int inMinutes, unsigned int inSeconds, std::uint64_t inFrames,
                    bool inNegative, const FrameRate& inRate, TimeDisplay inDisplay) {
    Counting counting;
    if (!Resolve(inDisplay, inRate, true, counting)) return kTime_Invalid;
    // Fields are not held to their usual ranges and simply add up: 90 seconds at 25 frames is
    // label 2250, the same as one minute thirty. The wide type holds the sum even for the largest
    // inputs.
    const Wide label = (static_cast<Wide>(inHours) * 3600 + static_cast<Wide>(inMinutes) * 60 + inSeconds) *
                           counting.base + inFrames;
    TickTime time = kTime_Invalid;
    FramesToTicks(LabelToFrame(label, counting), inNegative, counting, time);
    return time;
}

} // namespace nuvamediatypes
