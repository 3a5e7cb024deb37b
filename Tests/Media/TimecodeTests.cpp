/*
 * Checks Timecode, which holds a time, a frame rate, a display format and a style, and turns them
 * into text, into fields and into other rates. Expected times are built as whole frames times the
 * ticks of a frame, so comparisons are exact. Many tests keep working on one object, and each step
 * starts from the time or style the last one left. Failing calls are checked for what they leave
 * behind as well as for their result: setters and increments keep the old time, while a failed
 * conversion hands back a copy of its source. The last test pins the shared rate and key
 * constants.
 */
#include "TeskMediaProperties.h"
#include "TeskTimecode.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "Fixtures/TextLiterals.h"

using namespace Tesk;
using textliterals::S;
using textliterals::U8;

namespace {

// Integer arithmetic, so the time falls exactly on a frame and negative counts work. The product
// must fit in 64 bits.
TickTime Frames(long long inFrames, const FrameRate& inRate) { return TickTime(inFrames * inRate.GetTicksPerFrame()); }

const TimeDisplay k25 = nuvamediatypes::kTimeDisplay_25Timecode;
const TimeDisplay k30 = nuvamediatypes::kTimeDisplay_30Timecode;
const TimeDisplay kFrames = nuvamediatypes::kTimeDisplay_Frames;
// This display counts 40 frames to the foot, against 16 for kTimeDisplay_FeetFrames16.
const TimeDisplay kFeet40 = nuvamediatypes::kTimeDisplay_FeetFrames16mm;

} // namespace

TEST(Timecode, DefaultsAndDeepCopies) {
    const Timecode timecode;
    EXPECT_EQ(timecode.GetTime(), nuvamediatypes::kTime_Zero);
    EXPECT_EQ(timecode.GetFrameRate(), kFrameRate_VideoNTSC);
    // The plain number is compared, so renumbering the display formats fails here even if the
    // names still match.
    EXPECT_EQ(static_cast<int>(timecode.GetFormat()), 102);
    EXPECT_EQ(timecode.GetStyle().mFullWidth, 1u);
    EXPECT_FALSE(timecode.GetStyle().mColonBeforeFrames || timecode.GetStyle().mSignedNegative ||
                 timecode.GetStyle().mStrict);
    EXPECT_EQ(timecode.GetStyle().GetOptions(), 0u);
    EXPECT_EQ(U8(timecode.GetString()), "00:00:00;00");

    Timecode copy(timecode);
    // Changing the copy must leave the original at zero; the two may not share a record.
    copy.SetTime(Frames(1800, kFrameRate_VideoNTSC));
    EXPECT_EQ(timecode.GetTime(), nuvamediatypes::kTime_Zero);
    // Starts with another time, rate and display, so the assignment below has to replace them all
    // to give the drop-frame text.
    Timecode assigned(kFrameRate_VideoPAL.GetTicksPerFrame() > 0 ? TickTime(5) : TickTime(6), kFrameRate_VideoPAL, k25);
    assigned = copy;
    EXPECT_EQ(U8(assigned.GetString()), "00:01:00;02");
    assigned = assigned; // self-assignment keeps the record
    EXPECT_EQ(U8(assigned.GetString()), "00:01:00;02");
    copy.SetFormat(k25, kFrameRate_VideoPAL);
    EXPECT_EQ(assigned.GetFormat(), kTimeDisplay_Default);
    EXPECT_EQ(copy.GetFrameRate(), kFrameRate_VideoPAL);
}

TEST(Timecode, StyleGivesTheOptionWord) {
    struct Case {
        Timecode::Style style;
        unsigned options;
        const char* text; // of -1 second and 5 frames at 25 fps
    };
    // The word adds 1 for a full width of 0, 2 for the colon, 4 for signed negatives and 8 for
    // strict: {0, false, true, false} is 1 + 4 = 5. A full width of 7 counts like 1. Unsigned
    // negatives are read back from 24 hours, so -1:05 becomes 23:59:58:20, and strict shows all
    // fields even when the full width is 0.
    const Case cases[] = {
        {Timecode::Style{1, false, false, false}, 0, "23:59:58:20"},
        {Timecode::Style{0, false, false, false}, 1, "23:59:58:20"},
        {Timecode::Style{1, true, false, false}, 2, "23:59:58:20"},
        {Timecode::Style{0, false, true, false}, 5, "-1:05"},
        {Timecode::Style{7, false, true, true}, 12, "-00:00:01:05"},
        {Timecode::Style{0, true, true, true}, 15, "-00:00:01:05"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.style.GetOptions(), test.options);
        Timecode timecode(Frames(-30, kFrameRate_VideoPAL), kFrameRate_VideoPAL, k25, test.style);
        EXPECT_EQ(U8(timecode.GetString()), test.text) << test.options;
        EXPECT_EQ(timecode.GetStyle(), test.style);
    }
}

TEST(Timecode, SetTimeFromTextKeepsTheTimeOnBadText) {
    Timecode timecode(nuvamediatypes::kTime_Zero, kFrameRate_VideoNTSC, kTimeDisplay_Default);
    EXPECT_EQ(timecode.SetTime(S("00:01:00;02")), kSuccess);
    EXPECT_EQ(timecode.GetTime(), Frames(1800, kFrameRate_VideoNTSC));
    // Short text fills the fields from the right, so 1:00 is one second and no frames: 30 frames
    // at this rate.
    EXPECT_EQ(timecode.SetTime(S("1:00")), kSuccess);
    EXPECT_EQ(timecode.GetTime(), Frames(30, kFrameRate_VideoNTSC));
    // In turn: empty text, a label that drop-frame skips, letters in a field, and one field too
    // many. The time must stay at the 30 frames set above.
    for (const char* bad : {"", "00:01:00;00", "12:xx", "1:00:00:00:00"}) {
        EXPECT_EQ(timecode.SetTime(S(bad)), kBareFailure) << bad;
        EXPECT_EQ(timecode.GetTime(), Frames(30, kFrameRate_VideoNTSC)) << bad;
    }
    // The style's strict flag makes parsing strict too.
    timecode.SetStyle(Timecode::Style{1, false, false, true});
    // Strict wants every field, so the short form that was accepted above is now refused.
    EXPECT_EQ(timecode.SetTime(S("2:00")), kBareFailure);
    EXPECT_EQ(timecode.SetTime(S("00:00:02;00")), kSuccess);
    EXPECT_EQ(timecode.GetTime(), Frames(60, kFrameRate_VideoNTSC));

    EXPECT_EQ(Timecode::StringToTime(S("1:00"), kFrameRate_VideoPAL, k25, false), Frames(25, kFrameRate_VideoPAL));
    // This form returns a time and no error code, so failure shows only as an invalid time.
    EXPECT_FALSE(Timecode::StringToTime(S("1:00"), kFrameRate_VideoPAL, k25, true).IsValid());
}

TEST(Timecode, GetHMSF) {
    // No case expects -7, so a field left unwritten is noticed.
    int hours = -7, minutes = -7, seconds = -7;
    long long frames = -7;
    // 3723 s are 1 h, 2 min and 3 s; with the 4 frames each field gets a different number, so
    // swapped outputs show.
    Timecode timecode(TickTime(nuvamediatypes::kTicksPerSecond * 3723) + Frames(4, kFrameRate_VideoPAL),
                      kFrameRate_VideoPAL, k25);
    ASSERT_EQ(timecode.GetHMSF(hours, minutes, seconds, frames), kSuccess);
    EXPECT_EQ(std::to_string(hours) + " " + std::to_string(minutes) + " " + std::to_string(seconds) + " " +
                  std::to_string(frames),
              "1 2 3 4");

    // Negative: 23 - hours on the default style, the hours themselves when signed.
    timecode.SetTime(TickTime(-nuvamediatypes::kTicksPerSecond * 3723) - Frames(4, kFrameRate_VideoPAL));
    ASSERT_EQ(timecode.GetHMSF(hours, minutes, seconds, frames), kSuccess);
    // Here the hour alone is turned over, 23 - 1 = 22, while the frames stay at 4. This differs
    // from the text of a negative time, where the frames are counted back too.
    EXPECT_EQ(hours, 22);
    EXPECT_EQ(frames, 4);
    timecode.SetStyle(Timecode::Style{1, false, true, false});
    ASSERT_EQ(timecode.GetHMSF(hours, minutes, seconds, frames), kSuccess);
    // The hour comes back without its sign, so a caller has to take the sign from the time itself.
    EXPECT_EQ(hours, 1);

    // Not an HMSF display, or nothing to split: bare failure, outputs unchanged.
    hours = minutes = seconds = 99;
    frames = 99;
    for (const Timecode& other : {Timecode(nuvamediatypes::kTime_OneSecond, kFrameRate_VideoPAL, kFrames),
                                  Timecode(nuvamediatypes::kTime_OneSecond, kFrameRate_Zero,
                                           nuvamediatypes::kTimeDisplay_Timecode),
                                  Timecode(nuvamediatypes::kTime_Invalid, kFrameRate_VideoPAL, k25)}) {
        EXPECT_EQ(other.GetHMSF(hours, minutes, seconds, frames), kBareFailure);
        // Four fields of 99 add up to 396, so the sum shows that none was written.
        EXPECT_EQ(hours + minutes + seconds + frames, 396);
    }
}

TEST(Timecode, IncrementByFieldsAndByFeet) {
    Timecode timecode(nuvamediatypes::kTime_Zero, kFrameRate_VideoPAL, k25);
    ASSERT_EQ(timecode.IncrementHMSF(1, 2, 3, 4), kSuccess);
    EXPECT_EQ(U8(timecode.GetString()), "01:02:03:04");
    // Any field below zero makes the whole span negative.
    ASSERT_EQ(timecode.IncrementHMSF(0, -1, 0, 1), kSuccess);
    // The fields 0, -1, 0, 1 mean minus (1 min + 1 frame), not minus a minute plus a frame, so
    // 01:02:03:04 becomes 01:01:03:03.
    EXPECT_EQ(U8(timecode.GetString()), "01:01:03:03");
    // A span beyond the range of times (INT_MIN hours, its magnitude taken without overflow) is refused.
    const TickTime before = timecode.GetTime();
    EXPECT_EQ(timecode.IncrementHMSF(INT_MIN, 0, 0, 0), kBareFailure);
    EXPECT_EQ(timecode.GetTime(), before);
    // Spans that fit add up to the smallest time at most.
    ASSERT_EQ(timecode.IncrementHMSF(-10000, 0, 0, 0), kSuccess);
    // Each step goes back 36,000,000 s. The second would pass the smallest time; it stops there
    // and still reports success.
    ASSERT_EQ(timecode.IncrementHMSF(-10000, 0, 0, 0), kSuccess);
    EXPECT_EQ(timecode.GetTime(), nuvamediatypes::kTime_Min);

    Timecode dropFrame(nuvamediatypes::kTime_Zero, kFrameRate_VideoNTSC, kTimeDisplay_Default);
    ASSERT_EQ(dropFrame.IncrementHMSF(0, 1, 0, 0), kSuccess);
    // One minute of drop-frame is 60 * 30 - 2 = 1798 frames, since two labels are skipped at the
    // start of the minute.
    EXPECT_EQ(dropFrame.GetTime(), Frames(1798, kFrameRate_VideoNTSC));

    // Without a frame rate a count of frames or feet has no length, so both increments are refused
    // and the time is kept.
    Timecode noRate(nuvamediatypes::kTime_OneSecond, kFrameRate_Zero, kFrames);
    EXPECT_EQ(noRate.IncrementHMSF(0, 0, 1, 0), kBareFailure);
    EXPECT_EQ(noRate.IncrementFeetFrames(1, 0), kBareFailure);
    EXPECT_EQ(noRate.GetTime(), nuvamediatypes::kTime_OneSecond);

    Timecode feet16(nuvamediatypes::kTime_Zero, kFrameRate_Film24, kTimeDisplay_FeetFrames16);
    ASSERT_EQ(feet16.IncrementFeetFrames(1, 2), kSuccess);
    // 1 foot of 16 frames plus 2 gives 18.
    EXPECT_EQ(feet16.GetTime(), Frames(18, kFrameRate_Film24));
    EXPECT_EQ(U8(feet16.GetString()), "1+02");
    // Displays other than the 16-frame one count 40 frames to the foot, even those that do not
    // show feet: 40 + 2 = 42.
    for (TimeDisplay other : {kFeet40, k25, kFrames}) {
        Timecode feet40(nuvamediatypes::kTime_Zero, kFrameRate_Film24, other);
        ASSERT_EQ(feet40.IncrementFeetFrames(1, 2), kSuccess);
        EXPECT_EQ(feet40.GetTime(), Frames(42, kFrameRate_Film24)) << other;
    }
    Timecode back(nuvamediatypes::kTime_Zero, kFrameRate_Film24, kFeet40);
    ASSERT_EQ(back.IncrementFeetFrames(-1, 0), kSuccess);
    EXPECT_EQ(U8(back.GetString()), "-1+00");
}

TEST(Timecode, ConformToOtherRates) {
    Timecode result;
    // 24 frames at 25 fps are 29 at 30 (29.3); 29 at 30 are 24 at 25 (24.67).
    ASSERT_EQ(Timecode::ConformTimecode(Timecode(Frames(24, kFrameRate_VideoPAL), kFrameRate_VideoPAL, k25),
                                        kFrameRate_Video30, k30, result),
              kSuccess);
    // Half a frame is added before the fraction is cut off: 24 * 30 / 25 = 28.8 becomes 29.3, then
    // 29. Back at 25, 29 * 25 / 30 = 24.17 becomes 24.67, then 24.
    EXPECT_EQ(U8(result.GetString()), "00:00:00:29");
    EXPECT_EQ(result.GetFrameRate(), kFrameRate_Video30);
    EXPECT_EQ(result.GetFormat(), k30);
    ASSERT_EQ(Timecode::ConformTimecode(Timecode(Frames(29, kFrameRate_Video30), kFrameRate_Video30, k30),
                                        kFrameRate_VideoPAL, k25, result),
              kSuccess);
    EXPECT_EQ(U8(result.GetString()), "00:00:00:24");
    // Fields are kept: an hour of 25 fps becomes the label 01:00:00;00 of 29.97 drop-frame.
    ASSERT_EQ(Timecode::ConformTimecode(Timecode(TickTime(nuvamediatypes::kTicksPerSecond * 3600), kFrameRate_VideoPAL,
                                                 k25),
                                        kFrameRate_VideoNTSC, kTimeDisplay_Default, result),
              kSuccess);
    EXPECT_EQ(U8(result.GetString()), "01:00:00;00");
    // An hour has 3600 * 30 = 108000 labels, less two in each of 54 minutes, as every tenth minute
    // drops none: 107892. The label is kept, so the time itself changes.
    EXPECT_EQ(result.GetTime(), Frames(107892, kFrameRate_VideoNTSC));

    // Its own rate and display: an exact copy, style included.
    const Timecode::Style style{0, true, true, false};
    // -31 frames at 25 are -1:06. The style differs from the default in three ways, so a lost
    // style shows.
    const Timecode source(Frames(-31, kFrameRate_VideoPAL), kFrameRate_VideoPAL, k25, style);
    ASSERT_EQ(Timecode::ConformTimecode(source, kFrameRate_VideoPAL, k25, result), kSuccess);
    EXPECT_EQ(result.GetTime(), source.GetTime());
    EXPECT_EQ(result.GetStyle(), style);

    // A signed style keeps a negative time negative; the default style reads it
    // on the 24-hour clock (23 - hours) and conforms that.
    ASSERT_EQ(Timecode::ConformTimecode(source, kFrameRate_Video30, k30, result), kSuccess);
    // 6 frames at 25 are 7.2 at 30; with the half added and the fraction cut off that is 7.
    EXPECT_EQ(U8(result.GetString()), "-1:07");
    EXPECT_EQ(result.GetStyle(), style);
    const Timecode unsignedSource(Frames(-31, kFrameRate_VideoPAL), kFrameRate_VideoPAL, k25);
    ASSERT_EQ(Timecode::ConformTimecode(unsignedSource, kFrameRate_Video30, k30, result), kSuccess);
    // Taken from the fields: hour 23 - 0, with minute 0, second 1 and frame 7 kept as they are.
    // The text of a negative time would instead count each field back from 24 hours.
    EXPECT_EQ(U8(result.GetString()), "23:00:01:07");

    // Displays that are not HMSF displays, and sources or targets without a
    // rate: the bare failure and a copy of the source.
    const Timecode frames(Frames(10, kFrameRate_VideoPAL), kFrameRate_VideoPAL, kFrames);
    const Timecode noRate(nuvamediatypes::kTime_OneSecond, kFrameRate_Zero, nuvamediatypes::kTimeDisplay_Timecode);
    // Holds pointers to the sources above, which must outlive the table. FrameRate(0) has its own
    // row because kFrameRate_Zero is a different value, with the largest 64-bit integer as its
    // ticks per frame.
    const struct {
        const Timecode* source;
        FrameRate rate;
        TimeDisplay display;
    } failures[] = {
        {&frames, kFrameRate_Video30, k30},
        {&source, kFrameRate_Video30, kFrames},
        {&noRate, kFrameRate_Video30, k30},
        {&noRate, kFrameRate_VideoPAL, nuvamediatypes::kTimeDisplay_Timecode},
        {&source, kFrameRate_Zero, nuvamediatypes::kTimeDisplay_Timecode},
        {&source, nuvamediatypes::FrameRate(0), k30},
    };
    for (const auto& failure : failures) {
        // Starts with a time, rate and display that no source has, so a match with the source
        // proves that the failing call made the copy.
        Timecode out(TickTime(99), kFrameRate_Video60, nuvamediatypes::kTimeDisplay_60Timecode);
        EXPECT_EQ(Timecode::ConformTimecode(*failure.source, failure.rate, failure.display, out), kBareFailure);
        EXPECT_EQ(out.GetTime(), failure.source->GetTime());
        EXPECT_EQ(out.GetFrameRate(), failure.source->GetFrameRate());
        EXPECT_EQ(out.GetFormat(), failure.source->GetFormat());
    }
    // The same no-rate source to its own rate and display is still a copy.
    EXPECT_EQ(Timecode::ConformTimecode(noRate, kFrameRate_Zero, nuvamediatypes::kTimeDisplay_Timecode, result),
              kSuccess);
}

TEST(MediaConstants, FrameRatesAndPropertyKeys) {
    EXPECT_EQ(kFrameRate_VideoPAL, nuvamediatypes::kFrameRate_VideoPAL);
    // 30000 frames take exactly 1001 s. Multiplying instead of dividing keeps the check in whole
    // ticks.
    EXPECT_EQ(kFrameRate_VideoNTSC.GetTicksPerFrame() * 30000, nuvamediatypes::kTicksPerSecond * 1001);
    // Holds only if a second divides into 44100 equal parts without a remainder, so counting
    // samples never drifts.
    EXPECT_EQ(kFrameRate_Audio44100.GetTicksPerFrame() * 44100, nuvamediatypes::kTicksPerSecond);
    // With ticks this large, the product for two frames already overflows, so this rate must not
    // go through Frames().
    EXPECT_EQ(kFrameRate_Zero.GetTicksPerFrame(), 0x7FFFFFFFFFFFFFFF);
    // kFrameRate_Zero is left out on purpose of this check, which covers rates that have a real
    // frame length.
    const FrameRate all[] = {kFrameRate_Video10, kFrameRate_Video12, kFrameRate_Video12_5, kFrameRate_Video15,
                             kFrameRate_23976, kFrameRate_Film24, kFrameRate_VideoPAL, kFrameRate_VideoNTSC,
                             kFrameRate_Video30, kFrameRate_VideoPAL_HD, kFrameRate_VideoNTSC_HD, kFrameRate_Video60,
                             kFrameRate_Video100, kFrameRate_Video1000, kFrameRate_Audio8000, kFrameRate_Audio11025,
                             kFrameRate_Audio22050, kFrameRate_Audio32000, kFrameRate_Audio44100, kFrameRate_Audio48000,
                             kFrameRate_Audio88200, kFrameRate_Audio96000, kFrameRate_Audio192000};
    for (const FrameRate& rate : all) EXPECT_TRUE(rate.IsValid());

    // Keys are compared letter by letter, so a respelling fails. The frame rate key is also the
    // beginning of the sample rate key, so a lookup has to match the whole text, not a prefix.
    EXPECT_EQ(U8(kPropertyKey_FrameRate), "BE.FrameRate");
    EXPECT_EQ(U8(kPropertyKey_SampleRate), "BE.FrameRate [Audio Sample Rate]");
    EXPECT_EQ(U8(kPropertyKey_WorkBarAdjustedValue), "workbar.adjusted");
    EXPECT_EQ(U8(kPropertyKey_ProxyAspectRatio), "proxy.aspect.ratio");
    EXPECT_EQ(U8(kPropertyKey_ItemHasVideo), "item.has.video");
}
