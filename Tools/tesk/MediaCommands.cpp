// tesk timecode and tesk color: timecode arithmetic at the suite's frame
// rates, and one colour in every form the library converts to.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "TeskColor.h"
#include "TeskResult.h"
#include "TeskTimecode.h"

namespace {

namespace mt = nuvamediatypes;

// Returned when the request was understood but its result could not be made or printed; input that
// cannot be read gives kExitUsage instead.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// ---------------------------------------------------------------- tesk timecode

struct NamedRate {
    // FindRate matches this exactly, case included, and Describe echoes it in the output.
    const char* name;
    Tesk::FrameRate rate;
    // The df names share their rate constant with the plain names, so this flag alone tells
    // 29.97df from 29.97.
    bool dropFrame;
};

// Plain 29.97 and 59.94 mean non-drop-frame, the same as their ndf spellings. The order here is
// also the order in which RateNames lists them in help and error texts.
const NamedRate kNamedRates[] = {
    {"10", mt::kFrameRate_Video10, false},        {"12", mt::kFrameRate_Video12, false},
    {"12.5", mt::kFrameRate_Video12_5, false},    {"15", mt::kFrameRate_Video15, false},
    {"23.976", mt::kFrameRate_23976, false},      {"24", mt::kFrameRate_Film24, false},
    {"25", mt::kFrameRate_VideoPAL, false},       {"29.97", mt::kFrameRate_VideoNTSC, false},
    {"29.97ndf", mt::kFrameRate_VideoNTSC, false}, {"29.97df", mt::kFrameRate_VideoNTSC, true},
    {"30", mt::kFrameRate_Video30, false},        {"50", mt::kFrameRate_VideoPAL_HD, false},
    {"59.94", mt::kFrameRate_VideoNTSC_HD, false}, {"59.94ndf", mt::kFrameRate_VideoNTSC_HD, false},
    {"59.94df", mt::kFrameRate_VideoNTSC_HD, true}, {"60", mt::kFrameRate_Video60, false},
    {"100", mt::kFrameRate_Video100, false},      {"1000", mt::kFrameRate_Video1000, false},
};

// The comma goes in front of a name once the list has text, which gives "10, 12, 12.5" with none
// at either end.
std::string RateNames() {
    std::string names;
    for (const NamedRate& named : kNamedRates) names += (names.empty() ? "" : ", ") + std::string(named.name);
    return names;
}

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// name.
const NamedRate* FindRate(const std::string& inName) {
    for (const NamedRate& named : kNamedRates)
        if (inName == named.name) return &named;
    return nullptr;
}

// CLI11 validator of a rate name.
std::string CheckRate(const std::string& inName) {
    // CLI11 takes an empty string as acceptance and other text as the error to show. This check is
    // what lets RunTimecode dereference the result of FindRate.
    return FindRate(inName) != nullptr ? std::string() : inName + " is not a frame rate (one of " + RateNames() + ")";
}

// Copies character by character without converting an encoding, which is enough for the digits,
// signs and separators of a timecode.
Tesk::String ToText(const std::string& inASCII) { return Tesk::String(inASCII.begin(), inASCII.end()); }
std::string FromText(const Tesk::String& inText) { return std::string(inText.begin(), inText.end()); }

// Falls back to the bare number when the library has no entry for the result, so the message still
// identifies it.
std::string DescribeFailure(Tesk::Result inResult) {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    return info != nullptr ? std::string(info->name) + ": " + info->meaning : "result " + std::to_string(inResult);
}

constexpr const char* kAcceptedForms =
    "expected a frame count or [[[hh:]mm:]ss:]ff with ':', ';' or '.' between the fields, minutes and seconds "
    "below 60, frames below the frames of a second, no label that drop-frame timecode skips, and a time "
    "within the range of media times (about 10086 hours either way)";

// "00:01:00;02 at 29.97df: frame 1800, 60.060000 s"
std::string Describe(const Tesk::Timecode& inTimecode, const std::string& inRateName) {
    const Tesk::TickTime time = inTimecode.GetTime();
    const long long perFrame = inTimecode.GetFrameRate().GetTicksPerFrame();
    // Integer division cuts toward zero, so a negative time inside a frame would come out one
    // frame too high. With 10 ticks per frame, -1 tick gives 0 here and the next line makes it -1;
    // -20 ticks divide evenly and stay at -2.
    long long frame = time.GetTicks() / perFrame;
    if (time.GetTicks() % perFrame != 0 && time.GetTicks() < 0) --frame;
    char seconds[64];
    std::snprintf(seconds, sizeof(seconds), "%.6f", time.GetSeconds());
    return FromText(inTimecode.GetString()) + " at " + inRateName + ": frame " + std::to_string(frame) + ", " +
           seconds + " s";
}

struct TimecodeArguments {
    std::string value;
    std::string rate;
    // Stays empty when the option is not given, as add does, and RunTimecode then skips that step.
    std::string to;
    std::string add;
};

// One Timecode object is carried through parsing, adding and printing, and is then the source for
// conforming. Unreadable text ends with the usage code, a result that cannot be made with the
// failure code.
int RunTimecode(const TimecodeArguments& inArguments) {
    // The dereference relies on --rate being required and having passed CheckRate during parsing.
    const NamedRate& from = *FindRate(inArguments.rate);
    // Negative times are shown with their sign, not on the 24-hour clock.
    Tesk::Timecode::Style style;
    style.mSignedNegative = true;
    // Rate and format must be in place before the text is read, because a label depends on them:
    // 1:00 is frame 25 at rate 25 but frame 30 at rate 30.
    Tesk::Timecode timecode(mt::kTime_Zero, from.rate, mt::GetTimecodeDisplayForRate(from.rate, from.dropFrame), style);
    if (!Tesk::ResultSucceeded(timecode.SetTime(ToText(inArguments.value)))) {
        std::fprintf(stderr, "tesk timecode: %s is not a timecode at %s (%s)\n", inArguments.value.c_str(),
                     from.name, kAcceptedForms);
        return kExitUsage;
    }
    if (!inArguments.add.empty()) {
        // The span is read at the rate and format of VALUE, so --add 1:00 means one second at the
        // source rate, not at the --to rate.
        const Tesk::TickTime span =
            Tesk::Timecode::StringToTime(ToText(inArguments.add), timecode.GetFrameRate(), timecode.GetFormat(), false);
        if (!span.IsValid()) {
            std::fprintf(stderr, "tesk timecode: --add %s is not a timecode at %s (%s)\n", inArguments.add.c_str(),
                         from.name, kAcceptedForms);
            return kExitUsage;
        }
        // A sum equal to either end of the time range counts as out of range, so neither end can
        // appear as a result.
        const Tesk::TickTime sum = timecode.GetTime() + span;
        if (sum == mt::kTime_Max || sum == mt::kTime_Min) {
            std::fprintf(stderr, "tesk timecode: %s + %s is beyond the range of media times\n",
                         inArguments.value.c_str(), inArguments.add.c_str());
            return kExitFailed;
        }
        timecode.SetTime(sum);
    }
    // Printed before conforming, so this line is already written when the step to another rate
    // fails.
    std::printf("%s\n", Describe(timecode, from.name).c_str());
    if (!inArguments.to.empty()) {
        // A name given with --to has passed CheckRate, so the lookup finds an entry.
        const NamedRate& to = *FindRate(inArguments.to);
        Tesk::Timecode conformed;
        const Tesk::Result result = Tesk::Timecode::ConformTimecode(
            timecode, to.rate, mt::GetTimecodeDisplayForRate(to.rate, to.dropFrame), conformed);
        if (!Tesk::ResultSucceeded(result)) {
            std::fprintf(stderr, "tesk timecode: cannot conform %s to %s (%s)\n",
                         FromText(timecode.GetString()).c_str(), to.name, DescribeFailure(result).c_str());
            return kExitFailed;
        }
        std::printf("%s\n", Describe(conformed, to.name).c_str());
    }
    return 0;
}

void AddTimecodeCommand(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* command = ioApp.add_subcommand(
        "timecode", "Print the timecode, frame number and seconds of FRAMES or a TIMECODE at a rate");
    command->footer("With --add a span is added first; with --to the result is conformed to another rate (frames "
                    "scaled, rounded half up). Exits 1 when the result cannot be made, 2 on a usage error or text "
                    "that is not a timecode.");
    // CLI11 writes the parsed text into these fields, and the callback runs after this function
    // has returned. The callback's copy of the pointer keeps the struct alive until then.
    auto arguments = std::make_shared<TimecodeArguments>();
    command->add_option("VALUE", arguments->value, "a frame count or a timecode such as 01:00:00;00 or 1:00")
        ->type_name("FRAMES|TIMECODE")
        ->required();
    command->add_option("--rate", arguments->rate, "the frame rate: " + RateNames() + " (df: drop-frame)")
        ->type_name("RATE")
        ->required()
        ->check(CheckRate);
    command->add_option("--to", arguments->to, "conform to this frame rate")->type_name("RATE")->check(CheckRate);
    command->add_option("--add", arguments->add, "add this span (a timecode or frame count, '-' to subtract)")
        ->type_name("TIMECODE")
        ->allow_extra_args(false);
    command->callback([arguments, &ioExitCode] {
        int exitCode = RunTimecode(*arguments);
        // Output can wait in the stdio buffer, so a full disk may show up first at this flush. A
        // write error replaces whatever code the run returned.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "tesk timecode: cannot write the output\n");
            exitCode = kExitFailed;
        }
        ioExitCode = exitCode;
    });
}

// ---------------------------------------------------------------- tesk color

struct ColorArguments {
    std::string space;
    // Kept as text so that RunColor can check the count and name the field that is wrong.
    std::vector<std::string> values;
};

// A whole number within inLow..inHigh; false when the text is not one.
bool ParseInteger(const std::string& inText, long inLow, long inHigh, long& outValue) {
    if (inText.empty()) return false;
    // Skips one leading sign, so "-128" has its digits checked from index 1.
    std::size_t at = inText[0] == '-' || inText[0] == '+' ? 1 : 0;
    // Rejects a lone sign and text longer than 12 characters, leading zeros included.
    if (at == inText.size() || inText.size() > 12) return false;
    for (std::size_t index = at; index < inText.size(); ++index)
        if (!std::isdigit(static_cast<unsigned char>(inText[index]))) return false;
    // If long has 32 bits, strtol saturates on a larger number, which the limits in kColorSpaces
    // still reject.
    const long value = std::strtol(inText.c_str(), nullptr, 10);
    if (value < inLow || value > inHigh) return false;
    outValue = value;
    return true;
}

// The three arrays run in parallel: index 1 of each describes the second value on the command
// line.
struct ColorSpace {
    const char* name;
    const char* fields[3];
    long low[3];
    long high[3];
};

// Limits are inclusive. RunColor picks the conversion by the letters of the name, so a new row
// also needs a branch there.
const ColorSpace kColorSpaces[] = {
    {"rgb", {"red", "green", "blue"}, {0, 0, 0}, {255, 255, 255}},
    {"hsv", {"hue", "saturation", "value"}, {0, 0, 0}, {360, 100, 100}},
    {"hsl", {"hue", "saturation", "lightness"}, {0, 0, 0}, {360, 100, 100}},
    {"yuv", {"y", "u", "v"}, {0, -128, -128}, {255, 127, 127}},
};

// A dash stands for a component that has no meaning for the colour, such as the hue of a grey.
std::string Shown(unsigned int inValue, bool inValid) { return inValid ? std::to_string(inValue) : "-"; }

// Each form is computed from the RGB colour, except YIQ, which is derived from the YPbPr values.
void PrintColor(const Tesk::ParamColor<Tesk::RGBColor>& inColor) {
    std::printf("RGB %u %u %u\n", inColor.red, inColor.green, inColor.blue);
    unsigned int h = 0, s = 0, v = 0;
    bool hueValid = false, saturationValid = false;
    Tesk::ColorRGBtoHSV(inColor, h, s, v, &hueValid, &saturationValid);
    std::printf("HSV %s %s %u\n", Shown(h, hueValid).c_str(), Shown(s, saturationValid).c_str(), v);
    unsigned int l = 0;
    // Reuses the hue, saturation and both flags of the HSV step, so the HSV line has to be printed
    // before this call.
    Tesk::ColorRGBtoHSL(inColor, h, s, l, &hueValid, &saturationValid);
    std::printf("HSL %s %s %u\n", Shown(h, hueValid).c_str(), Shown(s, saturationValid).c_str(), l);
    unsigned char y8 = 0;
    char u8 = 0, v8 = 0;
    Tesk::ColorRGBtoYUV(inColor, y8, u8, v8);
    // Whether plain char is signed depends on the platform; without the cast, -1 could print as
    // 255.
    std::printf("YUV %u %d %d\n", y8, static_cast<signed char>(u8), static_cast<signed char>(v8));
    // The video conversions below take components scaled to 0..1, so 255 becomes 1.0.
    const float r = inColor.red / 255.0f, g = inColor.green / 255.0f, b = inColor.blue / 255.0f;
    float y = 0, pb = 0, pr = 0, i = 0, q = 0, yiq = 0;
    Tesk::ColorRGBToYPbPr(r, g, b, y, pb, pr);
    std::printf("YPbPr %.4f %.4f %.4f\n", y, pb, pr);
    Tesk::ColorYPbPrToYIQ(y, pb, pr, yiq, i, q);
    std::printf("YIQ %.4f %.4f %.4f\n", yiq, i, q);
    float luma = 0, chroma = 0;
    Tesk::ColorRGBToIRE(r, g, b, luma, chroma);
    std::printf("IRE luma %.2f chroma %.2f\n", luma, chroma);
    Tesk::ColorRGBToMV(r, g, b, luma, chroma);
    std::printf("mV luma %.1f chroma %.1f\n", luma, chroma);
    Tesk::ParamColor<Tesk::RGBColor> safe;
    const bool unchanged = Tesk::MakeRGBWebSafe(inColor, safe);
    std::printf("web-safe %u %u %u (%s)\n", safe.red, safe.green, safe.blue, unchanged ? "unchanged" : "changed");
}

// Checks the space, then the count, then each value, and converts to RGB, the one form PrintColor
// accepts.
int RunColor(const ColorArguments& inArguments) {
    const ColorSpace* space = nullptr;
    for (const ColorSpace& each : kColorSpaces)
        if (inArguments.space == each.name) space = &each;
    if (space == nullptr) {
        std::fprintf(stderr, "tesk color: %s is not a colour space (rgb, hsv, hsl or yuv)\n",
                     inArguments.space.c_str());
        return kExitUsage;
    }
    // Must come before the loop below, which indexes three values without looking at the size.
    if (inArguments.values.size() != 3) {
        std::fprintf(stderr, "tesk color: %s takes three values (%s %s %s), not %zu\n", space->name,
                     space->fields[0], space->fields[1], space->fields[2], inArguments.values.size());
        return kExitUsage;
    }
    long values[3] = {0, 0, 0};
    for (int index = 0; index < 3; ++index) {
        if (!ParseInteger(inArguments.values[index], space->low[index], space->high[index], values[index])) {
            std::fprintf(stderr, "tesk color: %s %s is not a whole number from %ld to %ld\n", space->fields[index],
                         inArguments.values[index].c_str(), space->low[index], space->high[index]);
            return kExitUsage;
        }
    }
    Tesk::ParamColor<Tesk::RGBColor> color;
    // A negative u or v wraps to a huge number here, so the YUV branch takes those two from the
    // signed array instead.
    const unsigned int a = static_cast<unsigned int>(values[0]), b = static_cast<unsigned int>(values[1]),
                       c = static_cast<unsigned int>(values[2]);
    // The tests depend on their order. "hsv" is caught by its second and third letters, "hsl" then
    // falls to the test for 'h', and "yuv" is what remains.
    if (space->name[0] == 'r')
        color = Tesk::ParamColor<Tesk::RGBColor>(static_cast<Tesk::UInt16>(a), static_cast<Tesk::UInt16>(b),
                                                 static_cast<Tesk::UInt16>(c));
    else if (space->name[1] == 's' && space->name[2] == 'v')
        Tesk::ColorHSVtoRGB(a, b, c, color);
    else if (space->name[0] == 'h')
        Tesk::ColorHSLtoRGB(a, b, c, color);
    else
        Tesk::ColorYUVtoRGB(static_cast<unsigned char>(a), static_cast<char>(values[1]), static_cast<char>(values[2]),
                            color);
    PrintColor(color);
    return 0;
}

void AddColorCommand(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* command = ioApp.add_subcommand(
        "color", "Show one colour in every colour space the library converts between");
    command->footer("The colour is given as rgb R G B (0-255), hsv H S V or hsl H S L (degrees, percent) or yuv Y U V "
                    "(studio range, u and v centred on 0), and shown as RGB, HSV, HSL, YUV, YPbPr, YIQ, IRE and "
                    "millivolt levels and its web-safe colour. Exits 2 on a usage error.");
    auto arguments = std::make_shared<ColorArguments>();
    command->add_option("SPACE", arguments->space, "rgb, hsv, hsl or yuv")->type_name("SPACE")->required();
    // A vector option accepts a varying number of values, which is why RunColor checks for three
    // itself.
    command->add_option("VALUES", arguments->values, "the three values")->type_name("N")->required();
    command->callback([arguments, &ioExitCode] {
        int exitCode = RunColor(*arguments);
        // Same check as for timecode: a write error found at the flush overrides the code from
        // RunColor.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "tesk color: cannot write the output\n");
            exitCode = kExitFailed;
        }
        ioExitCode = exitCode;
    });
}

// Constructed during static initialization, handing over the set-up function that nothing else
// here calls.
const tesk::RegisterCommand sRegisterTimecode(AddTimecodeCommand);
const tesk::RegisterCommand sRegisterColor(AddColorCommand);

} // namespace
