// Display formats of media time, and timecode text (SMPTE ST 12-1 forms) in
// both directions. Every figure is exact integer arithmetic on ticks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nuvacore/UTF16String.h"
#include "nuvamediatypes/Config.h"
#include "nuvamediatypes/Flags.h"
#include "nuvamediatypes/TickTime.h"

namespace nuvamediatypes {

// How a time is shown. A timecode display with its own rate (100 to 109)
// counts frames at that rate, whatever rate is passed with it; the others
// (110 to 114) count frames of the rate passed with them and need a valid one.
enum TimeDisplay : std::int32_t {
    kTimeDisplay_24Timecode = 100,          // hh:mm:ss:ff, 24 fps
    kTimeDisplay_25Timecode = 101,          // hh:mm:ss:ff, 25 fps
    kTimeDisplay_2997DropTimecode = 102,    // hh:mm:ss;ff, 30000/1001 fps drop-frame (default of a new timecode)
    kTimeDisplay_2997NonDropTimecode = 103, // hh:mm:ss:ff, 30000/1001 fps counted 30 a second
    kTimeDisplay_30Timecode = 104,          // hh:mm:ss:ff, 30 fps
    kTimeDisplay_50Timecode = 105,          // hh:mm:ss:ff, 50 fps
    kTimeDisplay_5994DropTimecode = 106,    // hh:mm:ss;ff, 60000/1001 fps drop-frame
    kTimeDisplay_5994NonDropTimecode = 107, // hh:mm:ss:ff, 60000/1001 fps counted 60 a second
    kTimeDisplay_60Timecode = 108,          // hh:mm:ss:ff, 60 fps
    kTimeDisplay_23976Timecode = 109,       // hh:mm:ss:ff, 24000/1001 fps counted 24 a second
    kTimeDisplay_Frames = 110,              // a plain frame count: 1234
    kTimeDisplay_FeetFrames16mm = 111,      // feet+frames at 40 frames a foot: 12+08
    kTimeDisplay_FeetFrames35mm = 112,      // feet+frames at 16 frames a foot: 12+08
    kTimeDisplay_AudioSamples = 113,        // hh:mm:ss:sssss, samples of the rate passed (an audio rate)
    kTimeDisplay_Timecode = 114             // hh:mm:ss:ff of the rate passed, non-drop, ceil(fps) frames a second
};

// Option bits of formatting and parsing.
enum TimecodeOptions : unsigned int {
    // Formatting leaves out leading fields that are zero (hours, then minutes)
    // and the leading zero of the first field shown: "1:00" for one second.
    kTimecodeOption_Compact = 1,
    // Formatting writes ':' before the frames of drop-frame timecode too, not ';'.
    kTimecodeOption_ColonBeforeFrames = 2,
    // Formatting shows a negative time with a leading '-'. Without it a negative
    // time of an hours-minutes-seconds-frames display is shown as the 24-hour
    // clock shows it (one frame before zero is 23:59:59;29 at 29.97 drop-frame);
    // the other displays always use '-'.
    kTimecodeOption_Signed = 4,
    // Strict SMPTE form. Formatting writes every field at full width with the
    // standard separators (overrides 1 and 2); parsing accepts only that form:
    // hh:mm:ss:ff (';' or ':' before drop-frame frames), hours of two or more
    // digits, an optional leading '-'.
    kTimecodeOption_Strict = 8
};
using TimecodeFlags = Flags<unsigned int>;

// Room for the longest text of any display (with its terminating zero).
constexpr std::size_t kTimecodeTextCapacity = 48;

// True for the displays shown as hours, minutes, seconds and frames (100 to
// 109 and 114); the audio-sample display 113 counts as one when
// inIncludeAudioSamples is true. False for any other value.
NUVAMEDIATYPES_API bool IsHMSFTimeDisplay(TimeDisplay inDisplay, bool inIncludeAudioSamples);
// True for the values of the TimeDisplay table.
NUVAMEDIATYPES_API bool IsKnownTimeDisplay(TimeDisplay inDisplay);
// True for the drop-frame displays (102 and 106).
NUVAMEDIATYPES_API bool IsDropFrameTimeDisplay(TimeDisplay inDisplay);
// The frame rate a display counts in: its own for 100 to 109, else inRate.
NUVAMEDIATYPES_API FrameRate GetTimeDisplayFrameRate(TimeDisplay inDisplay, const FrameRate& inRate);
// The timecode display with its own rate equal to inRate (the drop-frame one
// for 29.97 and 59.94 when inDropFrame), or kTimeDisplay_Timecode for any other rate.
NUVAMEDIATYPES_API TimeDisplay GetTimecodeDisplayForRate(const FrameRate& inRate, bool inDropFrame);

// The text of inTime in inDisplay (time truncated toward the frame that holds
// it); empty when the display is unknown, needs a rate and inRate is not
// valid, or the time is kTime_Invalid.
NUVAMEDIATYPES_API nuvacore::UTF16String TimeToTimecode(const TickTime& inTime, const FrameRate& inRate,
                                                        TimeDisplay inDisplay, TimecodeFlags inOptions);
// The same text as ASCII into outText (zero-terminated); returns its length,
// 0 (outText[0] = 0 when inCapacity allows) on the failures above or when
// inCapacity is below kTimecodeTextCapacity.
NUVAMEDIATYPES_API std::size_t TimeToTimecodeText(const TickTime& inTime, const FrameRate& inRate,
                                                  TimeDisplay inDisplay, TimecodeFlags inOptions, char* outText,
                                                  std::size_t inCapacity);

// The time that inText denotes in inDisplay, or kTime_Invalid when the text is
// not one of the accepted forms (see README), names a drop-frame label that
// does not exist, has a field out of range, or lies beyond kTime_Max; also for
// an unknown display or a display that needs a rate without a valid inRate.
// Only kTimecodeOption_Strict changes what is accepted.
NUVAMEDIATYPES_API TickTime TimecodeToTime(const nuvacore::UTF16String& inText, const FrameRate& inRate,
                                           TimeDisplay inDisplay, TimecodeFlags inOptions);
// The same for ASCII (or UTF-8) text of inLength bytes; false, with outTime
// unchanged, where TimecodeToTime answers kTime_Invalid.
NUVAMEDIATYPES_API bool TimecodeTextToTime(const char* inText, std::size_t inLength, const FrameRate& inRate,
                                           TimeDisplay inDisplay, TimecodeFlags inOptions, TickTime& outTime);

// Splits inTime (truncated toward the frame that holds it) into hours, minutes,
// seconds and frames of its magnitude, and whether it is negative. A display
// that is not an HMSF display is split as kTimeDisplay_Timecode at inRate.
// Hours are not wrapped at 24. Returns false, with every output 0, where
// TimeToTimecode answers empty.
NUVAMEDIATYPES_API bool TimeToHMSF(unsigned int& outHours, unsigned int& outMinutes, unsigned int& outSeconds,
                                   std::uint64_t& outFrames, bool& outNegative, const TickTime& inTime,
                                   const FrameRate& inRate, TimeDisplay inDisplay);
// The time of the given fields (negated when inNegative), split as TimeToHMSF
// splits; fields need not be in range (90 seconds is a minute and a half;
// drop-frame labels count as the 24-hour clock counts them, a dropped label
// being the frame after it). kTime_Invalid where TimeToHMSF fails or when the
// time would not fit.
NUVAMEDIATYPES_API TickTime HMSFToTime(unsigned int inHours, unsigned int inMinutes, unsigned int inSeconds,
                                       std::uint64_t inFrames, bool inNegative, const FrameRate& inRate,
                                       TimeDisplay inDisplay);

} // namespace nuvamediatypes
