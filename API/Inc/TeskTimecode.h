// Timecode: a time on a media timeline with its frame rate, display and style,
// formatted, parsed, stepped by fields and conformed to other rates; and the
// frame-rate constants. The arithmetic is the media-types library's
// (nuvamediatypes/TimeDisplay.h), which also documents the displays.
//
// Usage:
//   #include "TeskStringConversions.h"
//   Timecode timecode(TickTime(0), kFrameRate_VideoNTSC, nuvamediatypes::kTimeDisplay_2997DropTimecode);
//   Timecode pal;
//   if (ResultSucceeded(timecode.SetTime(MakeString("00:59:59;29"))) &&
//       ResultSucceeded(timecode.IncrementHMSF(0, 0, 0, 1)) &&   // one frame on: 01:00:00;00
//       ResultSucceeded(Timecode::ConformTimecode(timecode, kFrameRate_VideoPAL,
//                                                 nuvamediatypes::kTimeDisplay_25Timecode, pal)))
//       std::printf("%s\n", MakeStdString(pal.GetString()).c_str());
#pragma once

#include "TeskResult.h"
#include "TeskTypes.h"
#include "nuvamediatypes/TickTime.h"
#include "nuvamediatypes/TimeDisplay.h"

namespace Tesk {

//@{
// The media-types library's time, frame rate and display, under the names used here.
using TickTime = nuvamediatypes::TickTime;
using FrameRate = nuvamediatypes::FrameRate;
using TimeDisplay = nuvamediatypes::TimeDisplay;
//@}

// The display of a new Timecode (29.97 drop-frame timecode).
constexpr TimeDisplay kTimeDisplay_Default = nuvamediatypes::kTimeDisplay_2997DropTimecode;
// Feet and frames at 16 frames a foot; every other display counts 40 a foot when stepping by feet.
constexpr TimeDisplay kTimeDisplay_FeetFrames16 = nuvamediatypes::kTimeDisplay_FeetFrames35mm;

// A time shown as timecode at a frame rate in a display; see TeskTimecode.h.
class TESK_API Timecode {
public:
    // How the text of a timecode looks; GetOptions gives the option bits of the
    // media-types library that formatting passes.
    struct Style {
        // 1: every field at full width; 0: leading zero fields left out (option 1).
        UInt32 mFullWidth = 1;
        // ':' before the frames of drop-frame timecode too (option 2).
        bool mColonBeforeFrames = false;
        // Negative times with a '-' (option 4); GetHMSF and ConformTimecode then
        // keep them negative instead of reading them on a 24-hour clock.
        bool mSignedNegative = false;
        // Strict SMPTE text (option 8), for formatting and for SetTime(String).
        bool mStrict = false;

        // (mFullWidth = 0 ? 1 : 0) | (mColonBeforeFrames ? 2 : 0) | (mSignedNegative ? 4 : 0) | (mStrict ? 8 : 0).
        constexpr UInt32 GetOptions() const {
            return (mFullWidth == 0 ? 1u : 0u) | (mColonBeforeFrames ? 2u : 0u) | (mSignedNegative ? 4u : 0u) |
                   (mStrict ? 8u : 0u);
        }
        //@{
        // Equal when every field is.
        friend constexpr bool operator==(const Style& inA, const Style& inB) {
            return inA.mFullWidth == inB.mFullWidth && inA.mColonBeforeFrames == inB.mColonBeforeFrames &&
                   inA.mSignedNegative == inB.mSignedNegative && inA.mStrict == inB.mStrict;
        }
        friend constexpr bool operator!=(const Style& inA, const Style& inB) { return !(inA == inB); }
        //@}
    };

    // Time 0 at 29.97 frames a second (kFrameRate_VideoNTSC), display 102, default style.
    Timecode();
    //@{
    // The given time, rate and display, with the default style or inStyle.
    Timecode(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay);
    Timecode(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay, const Style& inStyle);
    //@}
    //@{
    // Copies time, rate, display and style.
    Timecode(const Timecode& inOther);
    Timecode& operator=(const Timecode& inOther);
    //@}
    ~Timecode();

    //@{
    // The time, in ticks of the media-types library.
    void SetTime(const TickTime& inTime);
    TickTime GetTime() const;
    //@}
    // Sets the time that inText denotes in the display and rate (strict text
    // only when the style says so). Returns kSuccess, or kBareFailure with the
    // time unchanged when the text is not a timecode of the display.
    [[nodiscard]] Result SetTime(const String& inText);
    // The frame rate.
    FrameRate GetFrameRate() const;
    //@{
    // The display (and, when setting, the rate); the time is kept.
    void SetFormat(TimeDisplay inDisplay, const FrameRate& inRate);
    TimeDisplay GetFormat() const;
    //@}
    //@{
    // The style of the text.
    void SetStyle(const Style& inStyle);
    Style GetStyle() const;
    //@}

    // The text of the time in the display, with the style's options; empty when
    // the display cannot show it (an unknown display, or one that needs a rate
    // when the rate is not valid).
    String GetString() const;
    // The time inText denotes (strict text only when inStrict); kTime_Invalid when it denotes none.
    static TickTime StringToTime(const String& inText, const FrameRate& inRate, TimeDisplay inDisplay, bool inStrict);

    // The time's hours, minutes, seconds and frames. A negative time gives
    // 23 - hours when the style does not sign negative times (below zero for a
    // time more than a day before zero). Returns
    // kBareFailure, with the outputs unchanged, when the display is not an
    // hours-minutes-seconds-frames display or the time cannot be split.
    [[nodiscard]] Result GetHMSF(int& outHours, int& outMinutes, int& outSeconds, long long& outFrames) const;
    // Adds the span of the fields (negative when any is below zero, of the
    // magnitudes of all four). Returns kBareFailure, time unchanged, when the
    // span cannot be made at the timecode's rate and display.
    [[nodiscard]] Result IncrementHMSF(int inHours, int inMinutes, int inSeconds, int inFrames);
    // Adds inFeet x (16 at display 112, else 40) + inFrames frames of the rate.
    // Returns kBareFailure, time unchanged, when the rate is not valid or the time would not fit.
    [[nodiscard]] Result IncrementFeetFrames(int inFeet, int inFrames);

    // outResult becomes inSource's hours, minutes and seconds at inRate in
    // inDisplay, its frames scaled by the rates the two displays count in
    // (rounded half up), with the source's style; a negative source reads as
    // 23 - hours, as in GetHMSF, unless the style signs negative times (then it
    // stays negative). Answers kSuccess with an exact copy when rate and display
    // are the source's own; otherwise kBareFailure with a copy of inSource when
    // either display is not an HMSF display, either rate is not valid (no rate),
    // or the result would not fit.
    [[nodiscard]] static Result ConformTimecode(const Timecode& inSource, const FrameRate& inRate, const TimeDisplay& inDisplay,
                                  Timecode& outResult);

private:
    class PrivateImpl;
    PrivateImpl* mImpl;
};

//@{
// The frame rates of the suite, copied from the media-types library's constants.
TESK_API extern const FrameRate kFrameRate_Video10;
TESK_API extern const FrameRate kFrameRate_Video12;
TESK_API extern const FrameRate kFrameRate_Video12_5;
TESK_API extern const FrameRate kFrameRate_Video15;
TESK_API extern const FrameRate kFrameRate_23976;
TESK_API extern const FrameRate kFrameRate_Film24;
TESK_API extern const FrameRate kFrameRate_VideoPAL;
TESK_API extern const FrameRate kFrameRate_VideoNTSC;
TESK_API extern const FrameRate kFrameRate_Video30;
TESK_API extern const FrameRate kFrameRate_VideoPAL_HD;
TESK_API extern const FrameRate kFrameRate_VideoNTSC_HD;
TESK_API extern const FrameRate kFrameRate_Video60;
TESK_API extern const FrameRate kFrameRate_Video100;
TESK_API extern const FrameRate kFrameRate_Video1000;
TESK_API extern const FrameRate kFrameRate_Audio8000;
TESK_API extern const FrameRate kFrameRate_Audio11025;
TESK_API extern const FrameRate kFrameRate_Audio22050;
TESK_API extern const FrameRate kFrameRate_Audio32000;
TESK_API extern const FrameRate kFrameRate_Audio44100;
TESK_API extern const FrameRate kFrameRate_Audio48000;
TESK_API extern const FrameRate kFrameRate_Audio88200;
TESK_API extern const FrameRate kFrameRate_Audio96000;
TESK_API extern const FrameRate kFrameRate_Audio192000;
//@}
// No rate (the largest tick count).
TESK_API extern const FrameRate kFrameRate_Zero;

} // namespace Tesk
