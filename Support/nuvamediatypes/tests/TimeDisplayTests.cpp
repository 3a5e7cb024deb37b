/*
 * Exercises timecode text and the hours-minutes-seconds-frames split in both directions. Tables of
 * fixed cases come first for formatting, parsing, refusal and the strict form, followed by round
 * trips over a whole drop-frame day and over sampled frames. Small helpers convert between
 * std::string and the UTF-16 functions, while some tests call the char functions directly to check
 * lengths, buffers and untouched outputs. Expected times are mostly built from frame numbers, so
 * comparisons are exact and use no tolerance.
 */
#include "nuvamediatypes/TimeDisplay.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace nuvamediatypes;

namespace {

// Goes through the UTF-16 form, so a formatting failure shows up here as an empty string.
std::string Text(const TickTime& inTime, const FrameRate& inRate, TimeDisplay inDisplay, unsigned inOptions = 0) {
    return nuvacore::UTF16toStdString(TimeToTimecode(inTime, inRate, inDisplay, inOptions));
}

// The first tick of the given frame. The product is not range-checked, so the frame number and
// rate must keep it within 64 bits.
TickTime Frames(std::int64_t inFrames, const FrameRate& inRate) { return TickTime(inFrames * inRate.GetTicksPerFrame()); }

// A failed parse comes back as the invalid time, which the tests examine with IsValid.
TickTime Parse(const std::string& inText, const FrameRate& inRate, TimeDisplay inDisplay, unsigned inOptions = 0) {
    return TimecodeToTime(nuvacore::UTF8to16(inText), inRate, inDisplay, inOptions);
}

// Plain unsigned copies of the options, so the tables can combine them with '|' and store them in
// one field.
constexpr unsigned kCompact = kTimecodeOption_Compact;
constexpr unsigned kColon = kTimecodeOption_ColonBeforeFrames;
constexpr unsigned kSigned = kTimecodeOption_Signed;
constexpr unsigned kStrict = kTimecodeOption_Strict;

struct FormatCase {
    TickTime time;
    FrameRate rate;
    TimeDisplay display;
    unsigned options;
    const char* text;
};

} // namespace

TEST(TimeDisplay, TheTableOfDisplays) {
    for (int value = 100; value <= 114; ++value) EXPECT_TRUE(IsKnownTimeDisplay(static_cast<TimeDisplay>(value)));
    // 99 and 115 lie just outside the known range, so an off-by-one in either bound would show.
    for (int value : {0, 99, 115, -102}) {
        const TimeDisplay display = static_cast<TimeDisplay>(value);
        EXPECT_FALSE(IsKnownTimeDisplay(display));
        EXPECT_FALSE(IsHMSFTimeDisplay(display, true));
    }
    // These ten are the displays with a rate of their own. They count as clocks without the audio
    // samples flag.
    for (int value = 100; value <= 109; ++value) EXPECT_TRUE(IsHMSFTimeDisplay(static_cast<TimeDisplay>(value), false));
    EXPECT_TRUE(IsHMSFTimeDisplay(kTimeDisplay_Timecode, false));
    EXPECT_FALSE(IsHMSFTimeDisplay(kTimeDisplay_AudioSamples, false));
    EXPECT_TRUE(IsHMSFTimeDisplay(kTimeDisplay_AudioSamples, true));
    // The flag that admits audio samples must not admit frame counts or feet as well.
    for (TimeDisplay display : {kTimeDisplay_Frames, kTimeDisplay_FeetFrames16mm, kTimeDisplay_FeetFrames35mm})
        EXPECT_FALSE(IsHMSFTimeDisplay(display, true));

    EXPECT_TRUE(IsDropFrameTimeDisplay(kTimeDisplay_2997DropTimecode));
    EXPECT_TRUE(IsDropFrameTimeDisplay(kTimeDisplay_5994DropTimecode));
    EXPECT_FALSE(IsDropFrameTimeDisplay(kTimeDisplay_2997NonDropTimecode));

    // The display's own 25 frames a second win over the rate passed, while the frame count on the
    // next line has no rate and returns the one given.
    EXPECT_EQ(GetTimeDisplayFrameRate(kTimeDisplay_25Timecode, kFrameRate_VideoNTSC), kFrameRate_VideoPAL);
    EXPECT_EQ(GetTimeDisplayFrameRate(kTimeDisplay_Frames, kFrameRate_Video15), kFrameRate_Video15);
    EXPECT_EQ(GetTimecodeDisplayForRate(kFrameRate_VideoNTSC, true), kTimeDisplay_2997DropTimecode);
    EXPECT_EQ(GetTimecodeDisplayForRate(kFrameRate_VideoNTSC, false), kTimeDisplay_2997NonDropTimecode);
    EXPECT_EQ(GetTimecodeDisplayForRate(kFrameRate_VideoNTSC_HD, true), kTimeDisplay_5994DropTimecode);
    // Asking for drop-frame at 25 frames a second still finds the one display that exists for it.
    EXPECT_EQ(GetTimecodeDisplayForRate(kFrameRate_VideoPAL, true), kTimeDisplay_25Timecode);
    EXPECT_EQ(GetTimecodeDisplayForRate(kFrameRate_23976, false), kTimeDisplay_23976Timecode);
    // 12.5 has no display of its own and falls back to general timecode, which counts at the rate
    // supplied.
    EXPECT_EQ(GetTimecodeDisplayForRate(kFrameRate_Video12_5, false), kTimeDisplay_Timecode);
}

TEST(TimeDisplay, FormatsEachDisplayAndOption) {
    // Half of 10160640000 ticks, a time strictly inside a frame, used to test rounding on both
    // sides of zero.
    const TickTime half = TickTime(kFrameRate_VideoPAL.GetTicksPerFrame() / 2);
    // The frame numbers sit on label boundaries. Ten minutes at 29.97 drop-frame is 1800 + 9 x
    // 1798 = 17982 frames and an hour is six times that, 107892; at 59.94 ten minutes is 3600 + 9
    // x 3596 = 35964. Minus 25 hours without the signed option loses one whole day and lands an
    // hour before midnight, 23:00:00:00.
    const FormatCase cases[] = {
        {kTime_Zero, kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode, 0, "00:00:00;00"},
        // Drop-frame: labels 00 and 01 are skipped each minute except every tenth.
        {Frames(1799, kFrameRate_VideoNTSC), kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode, 0, "00:00:59;29"},
        {Frames(1800, kFrameRate_VideoNTSC), kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode, 0, "00:01:00;02"},
        {Frames(17982, kFrameRate_VideoNTSC), kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode, 0, "00:10:00;00"},
        {Frames(107892, kFrameRate_VideoNTSC), kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode, 0, "01:00:00;00"},
        {Frames(1800, kFrameRate_VideoNTSC), kFrameRate_VideoNTSC, kTimeDisplay_2997NonDropTimecode, 0, "00:01:00:00"},
        {Frames(3600, kFrameRate_VideoNTSC_HD), kFrameRate_VideoNTSC_HD, kTimeDisplay_5994DropTimecode, 0, "00:01:00;04"},
        {Frames(35964, kFrameRate_VideoNTSC_HD), kFrameRate_VideoNTSC_HD, kTimeDisplay_5994DropTimecode, 0, "00:10:00;00"},
        {Frames(90001, kFrameRate_VideoPAL), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, 0, "01:00:00:01"},
        {Frames(24, kFrameRate_23976), kFrameRate_23976, kTimeDisplay_23976Timecode, 0, "00:00:01:00"},
        {Frames(59, kFrameRate_Video60), kFrameRate_Video60, kTimeDisplay_60Timecode, 0, "00:00:00:59"},
        {Frames(49, kFrameRate_VideoPAL_HD), kFrameRate_VideoPAL_HD, kTimeDisplay_50Timecode, 0, "00:00:00:49"},
        {Frames(29, kFrameRate_Video30), kFrameRate_Video30, kTimeDisplay_30Timecode, 0, "00:00:00:29"},
        {Frames(23, kFrameRate_Film24), kFrameRate_Film24, kTimeDisplay_24Timecode, 0, "00:00:00:23"},
        {TickTime(kTicksPerSecond * 3600 * 25), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, 0, "25:00:00:00"},
        // A display with its own rate ignores the rate passed with it.
        {kTime_OneSecond, kFrameRate_VideoNTSC, kTimeDisplay_25Timecode, 0, "00:00:01:00"},
        // Inside a frame: the frame that holds the time, also below zero.
        {TickTime(3 * kFrameRate_VideoPAL.GetTicksPerFrame() + half.GetTicks()), kFrameRate_VideoPAL,
         kTimeDisplay_25Timecode, 0, "00:00:00:03"},
        {TickTime(-half.GetTicks()), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kSigned, "-00:00:00:01"},
        // Options.
        {kTime_OneSecond, kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kCompact, "1:00"},
        {Frames(5, kFrameRate_VideoPAL), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kCompact, "0:05"},
        {TickTime(kTicksPerSecond * 61), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kCompact, "1:01:00"},
        {TickTime(kTicksPerSecond * 3600), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kCompact, "1:00:00:00"},
        {Frames(1800, kFrameRate_VideoNTSC), kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode, kColon, "00:01:00:02"},
        {Frames(-1, kFrameRate_VideoPAL), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kSigned, "-00:00:00:01"},
        {Frames(-1, kFrameRate_VideoPAL), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, 0, "23:59:59:24"},
        {Frames(-1, kFrameRate_VideoNTSC), kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode, 0, "23:59:59;29"},
        {TickTime(-kTicksPerSecond * 3600 * 25), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, 0, "23:00:00:00"},
        {Frames(-25, kFrameRate_VideoPAL), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kSigned | kCompact, "-1:00"},
        {Frames(5, kFrameRate_VideoNTSC), kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode,
         kCompact | kColon | kStrict, "00:00:00;05"},
        // Frame counts and feet: negative always with '-'.
        {kTime_OneSecond, kFrameRate_VideoPAL, kTimeDisplay_Frames, 0, "25"},
        {Frames(-1, kFrameRate_VideoPAL), kFrameRate_VideoPAL, kTimeDisplay_Frames, 0, "-1"},
        {Frames(18, kFrameRate_Film24), kFrameRate_Film24, kTimeDisplay_FeetFrames35mm, 0, "1+02"},
        {Frames(42, kFrameRate_Film24), kFrameRate_Film24, kTimeDisplay_FeetFrames16mm, 0, "1+02"},
        {Frames(-18, kFrameRate_Film24), kFrameRate_Film24, kTimeDisplay_FeetFrames35mm, 0, "-1+02"},
        // Audio samples and timecode at the rate passed.
        {TickTime(kTicksPerSecond * 3 / 2), kFrameRate_Audio48000, kTimeDisplay_AudioSamples, 0, "00:00:01:24000"},
        {Frames(1, kFrameRate_Audio48000), kFrameRate_Audio48000, kTimeDisplay_AudioSamples, 0, "00:00:00:00001"},
        {Frames(13, kFrameRate_Video12_5), kFrameRate_Video12_5, kTimeDisplay_Timecode, 0, "00:00:01:00"},
        {Frames(5, kFrameRate_Video1000), kFrameRate_Video1000, kTimeDisplay_Timecode, 0, "00:00:00:005"},
        {Frames(9, kFrameRate_Video10), kFrameRate_Video10, kTimeDisplay_Timecode, 0, "00:00:00:09"},
    };
    // The text, display and options are added to the message because the cases share one
    // expectation and one line number.
    for (const FormatCase& test : cases) {
        EXPECT_EQ(Text(test.time, test.rate, test.display, test.options), test.text)
            << test.text << " display " << test.display << " options " << test.options;
    }
}

TEST(TimeDisplay, FormattingFailsCleanly) {
    // Zero is a valid time and the rate is good, so only the unknown display can cause the empty
    // text.
    for (int value : {0, 99, 115}) EXPECT_EQ(Text(kTime_Zero, kFrameRate_VideoPAL, static_cast<TimeDisplay>(value)), "");
    for (TimeDisplay display : {kTimeDisplay_Frames, kTimeDisplay_FeetFrames35mm, kTimeDisplay_AudioSamples,
                                kTimeDisplay_Timecode}) {
        // These displays take the rate passed, so a missing, zero or negative one must fail before
        // it is used as a divisor.
        for (const FrameRate& rate : {kFrameRate_Zero, FrameRate(0), FrameRate(-1)})
            EXPECT_EQ(Text(kTime_OneSecond, rate, display), "") << display;
    }
    EXPECT_EQ(Text(kTime_Invalid, kFrameRate_VideoPAL, kTimeDisplay_25Timecode), "");
    // One character short of the required capacity. The buffer is filled with 'x' so that the
    // terminator written on failure can be told from leftover content.
    char small[kTimecodeTextCapacity - 1];
    std::memset(small, 'x', sizeof(small));
    // Refused although 00:00:00:00 would fit, since the function demands the full capacity and not
    // the length of this text.
    EXPECT_EQ(TimeToTimecodeText(kTime_Zero, kFrameRate_VideoPAL, kTimeDisplay_25Timecode, 0, small, sizeof(small)), 0u);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(TimeToTimecodeText(kTime_Zero, kFrameRate_VideoPAL, kTimeDisplay_25Timecode, 0, nullptr, 64), 0u);
    // The extremes fit the buffer.
    EXPECT_EQ(Text(kTime_Max, FrameRate(1), kTimeDisplay_Timecode, kSigned), "10086:10:01:019638775807");
    // At one tick a frame the magnitude is 9223372036854775807 = 16 x 576460752303423487 + 15,
    // which checks the longest feet value together with its sign.
    EXPECT_EQ(Text(kTime_Min, FrameRate(1), kTimeDisplay_FeetFrames35mm), "-576460752303423487+15");
    EXPECT_EQ(Text(kTime_Min, FrameRate(1), kTimeDisplay_Frames), "-9223372036854775807");
    // Without the signed option the lowest time wraps onto the day, so the test asks only that
    // some text is produced.
    EXPECT_FALSE(Text(kTime_Min, FrameRate(1), kTimeDisplay_Timecode).empty());
}

TEST(TimeDisplay, ParsesTheFormsEditorsType) {
    struct ParseCase {
        const char* text;
        TimeDisplay display;
        std::int64_t frames;
    };
    const ParseCase cases[] = {
        {"00:00:01:00", kTimeDisplay_25Timecode, 25},  {"1:00", kTimeDisplay_25Timecode, 25},
        {"01.00", kTimeDisplay_25Timecode, 25},        {"1;00", kTimeDisplay_25Timecode, 25},
        {" \t1:00  ", kTimeDisplay_25Timecode, 25},    {"-1:00", kTimeDisplay_25Timecode, -25},
        {"+1:00", kTimeDisplay_25Timecode, 25},        {"-0:00", kTimeDisplay_25Timecode, 0},
        {"5", kTimeDisplay_25Timecode, 5},             {"100", kTimeDisplay_25Timecode, 100},
        {"1:00:00:00", kTimeDisplay_25Timecode, 90000}, {"1.2.3.4", kTimeDisplay_25Timecode, 93079},
        {"0001:00:00:00", kTimeDisplay_25Timecode, 90000}, {"25:00:00:00", kTimeDisplay_25Timecode, 2250000},
        {"00:01:00;02", kTimeDisplay_2997DropTimecode, 1800}, {"00:01:00:02", kTimeDisplay_2997DropTimecode, 1800},
        {"00:10:00;00", kTimeDisplay_2997DropTimecode, 17982}, {"1:00:02", kTimeDisplay_2997DropTimecode, 1800},
        {"00:01:00;04", kTimeDisplay_5994DropTimecode, 3600}, {"00:01:00:00", kTimeDisplay_2997NonDropTimecode, 1800},
        {"1800", kTimeDisplay_2997DropTimecode, 1800},
        {"42", kTimeDisplay_Frames, 42},               {"-42", kTimeDisplay_Frames, -42},
        {"1+02", kTimeDisplay_FeetFrames35mm, 18},     {"1+02", kTimeDisplay_FeetFrames16mm, 42},
        {"18", kTimeDisplay_FeetFrames35mm, 18},       {"-1+2", kTimeDisplay_FeetFrames35mm, -18},
    };
    for (const ParseCase& test : cases) {
        // Film24 serves the frame and feet displays. The others replace it with their own rate, so
        // the expected ticks are built from the rate the parser uses.
        const FrameRate rate = GetTimeDisplayFrameRate(test.display, kFrameRate_Film24);
        EXPECT_EQ(Parse(test.text, rate, test.display), Frames(test.frames, rate)) << test.text;
    }
    // 24000 of the 48000 samples in a second are the half in one and a half seconds.
    EXPECT_EQ(Parse("00:00:01:24000", kFrameRate_Audio48000, kTimeDisplay_AudioSamples),
              TickTime(kTicksPerSecond * 3 / 2));
}

TEST(TimeDisplay, RejectsEverythingElse) {
    // The long numbers fail for different reasons: twenty nines exceed the digit limit, nineteen
    // nines are read but overrun the tick range, and 100000 hours is past the largest time of
    // about 10086 hours. "00:00:00:25" is refused because labels at 25 frames end at 24.
    const char* rejected[] = {
        "", " ", "-", "+", "--1", "+-1", "1:", ":1", "1::0", "1:00:", "00:00:00:25", "00:60:00:00", "00:00:60:00",
        "1:2:3:4:5", "1a", "a", "1 :00", "1: 00", "1e3", "0x10", "1/2", "1,00", "99999999999999999999",
        "99999999999999999999:00:00:00", "9999999999999999999:00:00:00", "100000:00:00:00", "1+02", "\xEF\xBC\x91:00"};
    for (const char* text : rejected) {
        EXPECT_FALSE(Parse(text, kFrameRate_VideoPAL, kTimeDisplay_25Timecode).IsValid()) << text;
        // An arbitrary valid time that must survive the call, showing that a refused text does not
        // write to the output.
        TickTime untouched(7);
        EXPECT_FALSE(TimecodeTextToTime(text, std::strlen(text), kFrameRate_VideoPAL, kTimeDisplay_25Timecode, 0,
                                        untouched))
            << text;
        EXPECT_EQ(untouched, TickTime(7));
    }
    // Labels that drop-frame timecode skips name no frame.
    for (const char* text : {"00:01:00;00", "00:01:00;01", "01:59:00;01", "1:00:00"})
        EXPECT_FALSE(Parse(text, kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode).IsValid()) << text;
    // At 59.94 four labels are dropped, so ;02 is refused here although it is the first label of
    // that minute at 29.97.
    for (const char* text : {"00:01:00;03", "00:01:00;02"})
        EXPECT_FALSE(Parse(text, kFrameRate_VideoNTSC_HD, kTimeDisplay_5994DropTimecode).IsValid()) << text;
    // The tenth minute keeps its labels, so the refusal of dropped labels must not reach it.
    EXPECT_TRUE(Parse("00:10:00;00", kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode).IsValid());

    // A foot of 35mm has 16 frames, so "1+16" must be written as "2+00" to be read.
    for (const char* text : {"1+16", "1+", "+", "1+2+3", "1-2"})
        EXPECT_FALSE(Parse(text, kFrameRate_Film24, kTimeDisplay_FeetFrames35mm).IsValid()) << text;
    for (const char* text : {"1:00", "1.5", "1+2"})
        EXPECT_FALSE(Parse(text, kFrameRate_Film24, kTimeDisplay_Frames).IsValid()) << text;
    // Beyond the largest time, in every display.
    EXPECT_FALSE(Parse("9223372036854775807", kFrameRate_Audio8000, kTimeDisplay_Frames).IsValid());
    // With one tick a frame the same number is exactly the largest time, so the limit itself is
    // accepted.
    EXPECT_TRUE(Parse("9223372036854775807", FrameRate(1), kTimeDisplay_Frames).IsValid());
    // Text in UTF-16 outside ASCII, and displays or rates that cannot count.
    nuvacore::UTF16String wide = nuvacore::UTF8to16("00:00:01:00");
    // A decimal digit in Unicode but not in ASCII, placed where a plain zero would have been
    // valid.
    wide[1] = 0x0660; // ARABIC-INDIC DIGIT ZERO
    EXPECT_FALSE(TimecodeToTime(wide, kFrameRate_VideoPAL, kTimeDisplay_25Timecode, 0).IsValid());
    // The 300 blanks exceed the 128-character buffer, so this passes only if they are trimmed
    // before the length is checked. Denying the inequality asks for the exact time, not merely a
    // valid one.
    EXPECT_FALSE(TimecodeToTime(nuvacore::UTF16String(300, ' ') + nuvacore::UTF8to16("1:00"), kFrameRate_VideoPAL,
                                kTimeDisplay_25Timecode, 0) != Frames(25, kFrameRate_VideoPAL));
    EXPECT_FALSE(Parse("1:00", kFrameRate_VideoPAL, static_cast<TimeDisplay>(99)).IsValid());
    EXPECT_FALSE(Parse("12", kFrameRate_Zero, kTimeDisplay_Frames).IsValid());
    EXPECT_FALSE(Parse("12", FrameRate(-3), kTimeDisplay_Timecode).IsValid());
}

TEST(TimeDisplay, StrictFormOnly) {
    // Strict still allows blanks around the text, a minus sign, more than two hour digits and ';'
    // before the frames of a display without drop-frame.
    for (const char* text : {"00:00:01:00", "-00:00:01:00", "00:00:01;00", "100:00:00:00", " 00:00:01:00 "})
        EXPECT_TRUE(Parse(text, kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kStrict).IsValid()) << text;
    // Each text breaks one part of the strict form, such as a field width, a separator, the plus
    // sign or the number of fields. Without the option several of them are accepted, "1:00" and
    // "25" among them.
    for (const char* text : {"1:00", "0:00:01:00", "00.00.01.00", "00:00:01:0", "+00:00:01:00", "25", "00;00;01;00",
                             "00:00:001:00"})
        EXPECT_FALSE(Parse(text, kFrameRate_VideoPAL, kTimeDisplay_25Timecode, kStrict).IsValid()) << text;
    // The width of the frames field follows the rate: labels up to 47999 need five digits, so four
    // are refused on the next line.
    EXPECT_TRUE(Parse("00:00:01:00000", kFrameRate_Audio48000, kTimeDisplay_AudioSamples, kStrict).IsValid());
    EXPECT_FALSE(Parse("00:00:01:0000", kFrameRate_Audio48000, kTimeDisplay_AudioSamples, kStrict).IsValid());
    EXPECT_TRUE(Parse("1+02", kFrameRate_Film24, kTimeDisplay_FeetFrames35mm, kStrict).IsValid());
    EXPECT_FALSE(Parse("1+2", kFrameRate_Film24, kTimeDisplay_FeetFrames35mm, kStrict).IsValid());
    // A bare frame count is accepted for feet only without the strict option.
    EXPECT_FALSE(Parse("18", kFrameRate_Film24, kTimeDisplay_FeetFrames35mm, kStrict).IsValid());
}

// Every frame of a day, through the text forms and back, at both drop-frame rates.
TEST(TimeDisplay, EveryFrameOfADayRoundTripsAtDropFrameRates) {
    for (const TimeDisplay display : {kTimeDisplay_2997DropTimecode, kTimeDisplay_5994DropTimecode}) {
        // Passing no rate is deliberate, since both displays supply their own.
        const FrameRate rate = GetTimeDisplayFrameRate(display, kFrameRate_Zero);
        const std::int64_t perFrame = rate.GetTicksPerFrame();
        // Twenty-four hours of 107892 frames make 2589408 at 29.97, and 59.94 has twice as many.
        const std::int64_t day = display == kTimeDisplay_2997DropTimecode ? 2589408 : 5178816;
        // The day is 24 hours of labels: its first frame past the end reads 24:00:00;00.
        EXPECT_EQ(Text(TickTime(day * perFrame), rate, display), "24:00:00;00");
        // The frame before the end must carry the day's last label, so the day is neither a frame
        // too long nor too short.
        EXPECT_EQ(Text(TickTime((day - 1) * perFrame), rate, display), display == kTimeDisplay_2997DropTimecode
                                                                           ? "23:59:59;29"
                                                                           : "23:59:59;59");
        char text[kTimecodeTextCapacity];
        // An empty string sorts before any label, so the first frame needs no special case.
        char previous[kTimecodeTextCapacity] = "";
        std::int64_t failures = 0;
        // Stops after ten failures, since one wrong formula could otherwise report millions of
        // frames.
        for (std::int64_t frame = 0; frame < day && failures < 10; ++frame) {
            const TickTime time(frame * perFrame);
            const std::size_t length = TimeToTimecodeText(time, rate, display, 0, text, sizeof(text));
            // Reset for each frame, so a failed parse cannot pass with the time of the frame
            // before.
            TickTime back = kTime_Invalid;
            // Each label is new (the text only grows, as fixed-width text sorts) and reads back as its frame.
            if (length != 11 || std::strcmp(previous, text) >= 0 ||
                !TimecodeTextToTime(text, length, rate, display, 0, back) || back != time) {
                ADD_FAILURE() << "frame " << frame << ": " << text << " after " << previous;
                ++failures;
            }
            // Updated after a failure too, so the next frame is compared with its direct neighbour
            // and one bad label is not reported again and again.
            std::memcpy(previous, text, sizeof(text));
        }
    }
}

// A sample of frames at every display and option combination, through the UTF-16 forms.
TEST(TimeDisplay, SampledFramesRoundTripAtEveryDisplayAndOption) {
    // The rates mix whole, broken and audio rates. At 7 ticks a frame a second has 36288000000
    // labels, which tests a frames field of eleven digits.
    const FrameRate otherRates[] = {kFrameRate_Video10, kFrameRate_Video12_5, kFrameRate_23976, kFrameRate_VideoNTSC,
                                    kFrameRate_Video1000, kFrameRate_Audio44100, kFrameRate_Audio192000, FrameRate(7)};
    for (int value = 100; value <= 114; ++value) {
        const TimeDisplay display = static_cast<TimeDisplay>(value);
        for (const FrameRate& given : otherRates) {
            // Displays with their own rate replace the given one, so for them the loop over rates
            // repeats the same work.
            const FrameRate rate = GetTimeDisplayFrameRate(display, given);
            for (unsigned options = 0; options < 16; ++options) {
                // Frame counts and feet carry a minus sign whatever the options, but clock text
                // does so only with the signed option. Without it a negative time wraps and cannot
                // read back as itself.
                const bool signedText = (options & kSigned) != 0 || !IsHMSFTimeDisplay(display, true);
                // The step gives 104 samples, from -1000003 and -22226 up through 955551, which
                // fall on varied seconds and minutes rather than on round labels. At the slowest
                // rate used, 10 frames a second, the largest time still fits in 64 bits.
                for (std::int64_t frame = -1000003; frame <= 100000007; frame += 977777) {
                    if (frame < 0 && !signedText) continue;
                    const TickTime time(frame * rate.GetTicksPerFrame());
                    const nuvacore::UTF16String text = TimeToTimecode(time, rate, display, options);
                    // Reads back with the options used for writing, so strict parsing has to
                    // accept what strict formatting wrote even when compact is set as well.
                    ASSERT_EQ(TimecodeToTime(text, rate, display, options), time)
                        << nuvacore::UTF16toStdString(text) << " display " << value << " options " << options;
                }
            }
        }
    }
}

TEST(TimeDisplay, NegativeTimesOnTheClockReadBackADayLater) {
    // Frames in a drop-frame day at 29.97, the modulus by which the formatter wraps negative
    // times.
    const std::int64_t day = 2589408;
    const FrameRate rate = kFrameRate_VideoNTSC;
    // Covers both sides of the wrap: -1 becomes 2589407, -day + 1 becomes 1, -day becomes 0 and
    // -day - 5 becomes 2589403.
    for (std::int64_t frame : {std::int64_t{-1}, std::int64_t{-1800}, -day + 1, -day, -day - 5}) {
        const TickTime time(frame * rate.GetTicksPerFrame());
        const TickTime back = TimecodeToTime(TimeToTimecode(time, rate, kTimeDisplay_2997DropTimecode, 0), rate,
                                             kTimeDisplay_2997DropTimecode, 0);
        // The remainder of a negative number is negative or zero in C++, so a day is added and the
        // remainder taken again to bring it into 0 to day - 1.
        const std::int64_t expected = ((frame % day) + day) % day;
        EXPECT_EQ(back, TickTime(expected * rate.GetTicksPerFrame())) << frame;
    }
}

TEST(TimeDisplay, HMSFSplitAndBuild) {
    // Starts from values that differ from the expected results, so an output the call forgets to
    // write is noticed.
    unsigned hours = 9, minutes = 9, seconds = 9;
    std::uint64_t frames = 9;
    bool negative = true;
    ASSERT_TRUE(TimeToHMSF(hours, minutes, seconds, frames, negative, Frames(1800, kFrameRate_VideoNTSC),
                           kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode));
    // Frame 1800 has label 1802, which is one minute and frame 2. The comparison as vectors shows
    // all four fields when it fails.
    EXPECT_EQ((std::vector<std::uint64_t>{hours, minutes, seconds, frames}), (std::vector<std::uint64_t>{0, 1, 0, 2}));
    EXPECT_FALSE(negative);

    // Negative: the magnitude, never the 24-hour clock, and hours past 24 stay.
    ASSERT_TRUE(TimeToHMSF(hours, minutes, seconds, frames, negative,
                           TickTime(-(kTicksPerSecond * 3600 * 30 + kFrameRate_VideoPAL.GetTicksPerFrame() * 3)),
                           kFrameRate_VideoPAL, kTimeDisplay_25Timecode));
    // 30 hours and 3 frames come back as a positive magnitude. A 24-hour wrap would have given a
    // different hour.
    EXPECT_EQ((std::vector<std::uint64_t>{hours, minutes, seconds, frames}), (std::vector<std::uint64_t>{30, 0, 0, 3}));
    EXPECT_TRUE(negative);

    // A display that is not a clock splits as timecode at the rate given.
    ASSERT_TRUE(TimeToHMSF(hours, minutes, seconds, frames, negative, Frames(60 * 25 + 7, kFrameRate_VideoPAL),
                           kFrameRate_VideoPAL, kTimeDisplay_FeetFrames35mm));
    // 60 x 25 + 7 frames are one minute and seven frames at the 25 passed in. The feet display
    // adds no rate of its own.
    EXPECT_EQ((std::vector<std::uint64_t>{hours, minutes, seconds, frames}), (std::vector<std::uint64_t>{0, 1, 0, 7}));

    EXPECT_FALSE(TimeToHMSF(hours, minutes, seconds, frames, negative, kTime_OneSecond, kFrameRate_Zero,
                            kTimeDisplay_Frames));
    // The earlier calls left values other than zero, so a zero sum shows that a failed call clears
    // the fields.
    EXPECT_EQ(hours + minutes + seconds + frames, 0u);
    // Here the display and rate are good and the time alone is invalid, which reaches the check
    // inside the split.
    EXPECT_FALSE(TimeToHMSF(hours, minutes, seconds, frames, negative, kTime_Invalid, kFrameRate_VideoPAL,
                            kTimeDisplay_25Timecode));

    // 90 seconds carry over into minutes, which the text parser would refuse.
    EXPECT_EQ(HMSFToTime(0, 0, 90, 0, false, kFrameRate_VideoPAL, kTimeDisplay_25Timecode),
              TickTime(kTicksPerSecond * 90));
    // Frames beyond the base carry over too: label 30 at 25 a second is frame 30, and the sign is
    // applied to the finished count.
    EXPECT_EQ(HMSFToTime(0, 0, 0, 30, true, kFrameRate_VideoPAL, kTimeDisplay_25Timecode),
              Frames(-30, kFrameRate_VideoPAL));
    // A minute of drop-frame labels is 1798 frames; the dropped label 00:01:00;00 is the frame after it.
    EXPECT_EQ(HMSFToTime(0, 1, 0, 0, false, kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode),
              Frames(1798, kFrameRate_VideoNTSC));
    // Label 1802 less the two dropped labels is frame 1800, the inverse of the first split in this
    // test.
    EXPECT_EQ(HMSFToTime(0, 1, 0, 2, false, kFrameRate_VideoNTSC, kTimeDisplay_2997DropTimecode),
              Frames(1800, kFrameRate_VideoNTSC));
    EXPECT_FALSE(HMSFToTime(0, 0, 1, 0, false, kFrameRate_Zero, kTimeDisplay_Frames).IsValid());
    // 4294967295 hours lie far beyond the largest time, so the result is invalid and does not
    // saturate.
    EXPECT_FALSE(HMSFToTime(0xFFFFFFFFu, 0, 0, 0, false, FrameRate(1), kTimeDisplay_Timecode).IsValid());
    // The largest 64-bit frame count checks that the range test comes before the multiplication by
    // 10160640000 ticks, where a wrapped product could look valid.
    EXPECT_FALSE(HMSFToTime(0, 0, 0, UINT64_MAX, false, kFrameRate_VideoPAL, kTimeDisplay_25Timecode).IsValid());
}
