// nuvamediatypes timecode text: parsing in every display, at named and odd
// rates, with every option; whatever is accepted must format back to text that
// reads as the same time, and the two text interfaces must agree.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "nuvamediatypes/TimeDisplay.h"

namespace mt = nuvamediatypes;

namespace {

const mt::FrameRate kRates[] = {
    mt::kFrameRate_Video10,   mt::kFrameRate_Video12_5, mt::kFrameRate_23976,      mt::kFrameRate_Film24,
    mt::kFrameRate_VideoPAL,  mt::kFrameRate_VideoNTSC, mt::kFrameRate_Video30,    mt::kFrameRate_VideoNTSC_HD,
    mt::kFrameRate_Video1000, mt::kFrameRate_Audio44100, mt::kFrameRate_Audio192000, mt::kFrameRate_Zero,
    mt::FrameRate(0),         mt::FrameRate(-7),        mt::FrameRate(1),          mt::FrameRate(mt::kTicksPerSecond * 3),
};

void CheckRoundTrip(const mt::TickTime& inTime, const mt::FrameRate& inRate, mt::TimeDisplay inDisplay,
                    unsigned inOptions) {
    const unsigned options = inOptions | mt::kTimecodeOption_Signed;
    char text[mt::kTimecodeTextCapacity];
    const std::size_t length = mt::TimeToTimecodeText(inTime, inRate, inDisplay, options, text, sizeof(text));
    FUZZ_CHECK(length > 0 && length < sizeof(text) && std::strlen(text) == length);
    mt::TickTime back = mt::kTime_Invalid;
    FUZZ_CHECK(mt::TimecodeTextToTime(text, length, inRate, inDisplay, options, back));
    FUZZ_CHECK(back == inTime);
    // The UTF-16 form is the same text.
    const nuvacore::UTF16String wide = mt::TimeToTimecode(inTime, inRate, inDisplay, options);
    FUZZ_CHECK(wide == nuvacore::UTF16String(text, text + length));

    // On the 24-hour clock a negative time reads back as a time of day at or after zero.
    if (inTime.GetTicks() < 0 && mt::IsHMSFTimeDisplay(inDisplay, true)) {
        const unsigned clock = inOptions & ~static_cast<unsigned>(mt::kTimecodeOption_Signed);
        const mt::TickTime wrapped = mt::TimecodeToTime(mt::TimeToTimecode(inTime, inRate, inDisplay, clock), inRate,
                                                        inDisplay, clock);
        FUZZ_CHECK(wrapped.IsValid() && wrapped.GetTicks() >= 0);
    }

    // The split and the build undo each other.
    unsigned hours = 0, minutes = 0, seconds = 0;
    std::uint64_t frames = 0;
    bool negative = false;
    if (mt::TimeToHMSF(hours, minutes, seconds, frames, negative, inTime, inRate, inDisplay)) {
        FUZZ_CHECK(minutes < 60 && seconds < 60);
        FUZZ_CHECK(mt::HMSFToTime(hours, minutes, seconds, frames, negative, inRate, inDisplay) == inTime);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    if (inSize < 3 || inSize > 512) return 0;
    // The display (100 to 114, and one beyond), the rate, the options; then the text.
    const mt::TimeDisplay display = static_cast<mt::TimeDisplay>(100 + inData[0] % 16);
    const mt::FrameRate rate = kRates[inData[1] % (sizeof(kRates) / sizeof(kRates[0]))];
    const unsigned options = inData[2] & 0x0F;
    const bool wideText = (inData[2] & 0x80) != 0;
    const std::uint8_t* text = inData + 3;
    const std::size_t length = inSize - 3;

    const nuvacore::UTF16String units =
        wideText ? fuzz::UnitsFromBytes(text, length) : nuvacore::UTF16String(text, text + length);
    const mt::TickTime time = mt::TimecodeToTime(units, rate, display, options);
    if (!wideText) {
        mt::TickTime viaBytes(77);
        const bool read = mt::TimecodeTextToTime(reinterpret_cast<const char*>(text), length, rate, display, options,
                                                 viaBytes);
        FUZZ_CHECK(read == time.IsValid());
        FUZZ_CHECK(viaBytes == (read ? time : mt::TickTime(77)));
    }
    if (!time.IsValid()) return 0;

    // Accepted: a whole frame of the rate the display counts in, within the range of times.
    const mt::FrameRate counting = mt::GetTimeDisplayFrameRate(display, rate);
    FUZZ_CHECK(mt::IsKnownTimeDisplay(display) && counting.IsValid());
    FUZZ_CHECK(time.GetTicks() % counting.GetTicksPerFrame() == 0);
    FUZZ_CHECK(time >= mt::kTime_Min && time <= mt::kTime_Max);
    // Strict text is also text of the lenient form, with the same meaning.
    if ((options & mt::kTimecodeOption_Strict) != 0)
        FUZZ_CHECK(mt::TimecodeToTime(units, rate, display, options & ~static_cast<unsigned>(mt::kTimecodeOption_Strict)) ==
                   time);

    CheckRoundTrip(time, rate, display, options);
    CheckRoundTrip(time, rate, display, mt::kTimecodeOption_Compact);
    CheckRoundTrip(time, rate, display, mt::kTimecodeOption_Strict);
    return 0;
}
