// tesk timecode and tesk color: timecode arithmetic at the suite's frame
// rates, and one colour in every form the library converts to.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "Json.h"
#include "TeskColor.h"
#include "TeskResult.h"
#include "TeskTimecode.h"

namespace {

namespace mt = nuvamediatypes;

// RunTimecode and RunColor return these codes, and the command callbacks store them. 1 means
// well-formed input gave no result or the output could not be written. 2 means the text itself was
// refused.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// ---------------------------------------------------------------- tesk timecode

struct NamedRate {
    // The exact spelling FindRate compares with. It is also printed back as the rate in results
    // and messages.
    const char* name;
    Tesk::FrameRate rate;
    // Told apart here because 29.97 and 29.97df share one FrameRate. Only this flag makes
    // GetTimecodeDisplayForRate receive something different for the two.
    bool dropFrame;
};

// Rows are matched by exact text, so "24.0" finds nothing although "24" does. A plain 29.97 or
// 59.94 means non-drop, the same as its ndf row. A new row reaches the help text and the
// validator's message without further change, because both are built from this table.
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

// Joins the names in table order as "10, 12, 12.5, ...". The separator is left out while the
// result is still empty, and wrapping the name in std::string is what makes + a string
// concatenation rather than an operation on two pointers.
std::string RateNames() {
    std::string names;
    for (const NamedRate& named : kNamedRates) names += (names.empty() ? "" : ", ") + std::string(named.name);
    return names;
}

// The pointer refers to the static table, so callers may keep it and must not free it. The
// comparison is case-sensitive, and nullptr means that no row has the name.
const NamedRate* FindRate(const std::string& inName) {
    for (const NamedRate& named : kNamedRates)
        if (inName == named.name) return &named;
    return nullptr;
}

// CLI11 validator of a rate name.
std::string CheckRate(const std::string& inName) {
    // CLI11 takes an empty string from a validator as acceptance and any other text as the error
    // to show.
    return FindRate(inName) != nullptr ? std::string() : inName + " is not a frame rate (one of " + RateNames() + ")";
}

// Copies element by element without decoding, so one char becomes one character of the result.
// That is right for ASCII only, and FromText goes back the same way under the same condition.
Tesk::String ToText(const std::string& inASCII) { return Tesk::String(inASCII.begin(), inASCII.end()); }
std::string FromText(const Tesk::String& inText) { return std::string(inText.begin(), inText.end()); }

// A code without an entry is still reported by its number, such as "result 5", so a failure never
// prints an empty reason.
std::string DescribeFailure(Tesk::Result inResult) {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    return info != nullptr ? std::string(info->name) + ": " + info->meaning : "result " + std::to_string(inResult);
}

// Used for both a rejected VALUE and a rejected --add, so the two messages describe the same
// forms.
constexpr const char* kAcceptedForms =
    "expected a frame count or [[[hh:]mm:]ss:]ff with ':', ';' or '.' between the fields, minutes and seconds "
    "below 60, frames below the frames of a second, no label that drop-frame timecode skips, and a time "
    "within the range of media times (about 10086 hours either way)";

// The frame that holds the time (rounded toward the earlier frame).
long long FrameOf(const Tesk::Timecode& inTimecode) {
    const Tesk::TickTime time = inTimecode.GetTime();
    // Taken from the timecode's own rate, so the same time has a different frame number before and
    // after conforming.
    const long long perFrame = inTimecode.GetFrameRate().GetTicksPerFrame();
    long long frame = time.GetTicks() / perFrame;
    // C++ division truncates toward zero, which would put a negative time in the frame after its
    // own. With 100 ticks per frame, -250 divides to -2 with a remainder and is lowered to -3,
    // while -200 has no remainder and stays -2.
    if (time.GetTicks() % perFrame != 0 && time.GetTicks() < 0) --frame;
    return frame;
}

// "00:01:00;02 at 29.97df: frame 1800, 60.060000 s"
std::string Describe(const Tesk::Timecode& inTimecode, const std::string& inRateName) {
    const Tesk::TickTime time = inTimecode.GetTime();
    // Counted from the time, not from the label's digits, because drop-frame labels skip numbers.
    // Read digit by digit at 30 frames a second, 00:01:00;02 would be 1802, but the frame is 1800.
    const long long frame = FrameOf(inTimecode);
    char seconds[64];
    std::snprintf(seconds, sizeof(seconds), "%.6f", time.GetSeconds());
    return FromText(inTimecode.GetString()) + " at " + inRateName + ": frame " + std::to_string(frame) + ", " +
           seconds + " s";
}

// {"timecode": "00:01:00;02", "rate": "29.97df", "frame": 1800, "seconds": 60.06}
void WriteJson(tesk::Json& ioJson, const Tesk::Timecode& inTimecode, const std::string& inRateName) {
    // Writes one complete object as a value, so the caller must have just written the key it
    // belongs to.
    ioJson.BeginObject();
    ioJson.Key("timecode").Text(FromText(inTimecode.GetString()));
    ioJson.Key("rate").Text(inRateName);
    ioJson.Key("frame").Number(static_cast<std::int64_t>(FrameOf(inTimecode)));
    // The seconds are handed over unrounded here, whereas Describe cuts them to six decimals.
    ioJson.Key("seconds").Real(inTimecode.GetTime().GetSeconds());
    ioJson.EndObject();
}

// CLI11 fills the members during parsing, before RunTimecode reads them. An empty add or to means
// that the step is skipped.
struct TimecodeArguments {
    std::string value;
    std::string rate;
    std::string to;
    std::string add;
    bool json = false;
};

// The steps run in a fixed order: parse the value, add the span, then conform. Text output is
// printed as each timecode is ready, so the first line appears even when conforming then fails.
// JSON output waits until everything has succeeded, so a failure leaves no partial object.
int RunTimecode(const TimecodeArguments& inArguments) {
    // Dereferenced without a test. This relies on --rate being required and checked by CheckRate,
    // so a caller that bypasses the parser must pass a name from the table.
    const NamedRate& from = *FindRate(inArguments.rate);
    // Negative times are shown with their sign, not on the 24-hour clock.
    Tesk::Timecode::Style style;
    style.mSignedNegative = true;
    // The zero time is only a starting point. The object is built first to carry the rate, display
    // format and style, and SetTime then puts the parsed value in it.
    Tesk::Timecode timecode(mt::kTime_Zero, from.rate, mt::GetTimecodeDisplayForRate(from.rate, from.dropFrame), style);
    if (!Tesk::ResultSucceeded(timecode.SetTime(ToText(inArguments.value)))) {
        std::fprintf(stderr, "tesk timecode: %s is not a timecode at %s (%s)\n", inArguments.value.c_str(),
                     from.name, kAcceptedForms);
        return kExitUsage;
    }
    if (!inArguments.add.empty()) {
        // The span is read at the rate and format of --rate, so a plain count in --add means
        // frames of that rate even when --to is given.
        const Tesk::TickTime span =
            Tesk::Timecode::StringToTime(ToText(inArguments.add), timecode.GetFrameRate(), timecode.GetFormat(), false);
        // StringToTime has no separate result code; text it cannot read shows as an invalid time.
        if (!span.IsValid()) {
            std::fprintf(stderr, "tesk timecode: --add %s is not a timecode at %s (%s)\n", inArguments.add.c_str(),
                         from.name, kAcceptedForms);
            return kExitUsage;
        }
        const Tesk::TickTime sum = timecode.GetTime() + span;
        // A sum equal to either end of the time range is treated as out of range. Both texts were
        // well formed by this point, so the exit code is 1 and not 2.
        if (sum == mt::kTime_Max || sum == mt::kTime_Min) {
            std::fprintf(stderr, "tesk timecode: %s + %s is beyond the range of media times\n",
                         inArguments.value.c_str(), inArguments.add.c_str());
            return kExitFailed;
        }
        timecode.SetTime(sum);
    }
    if (!inArguments.json) std::printf("%s\n", Describe(timecode, from.name).c_str());
    // Stays in its default state without --to, so it may be read only where "to" is not null.
    Tesk::Timecode conformed;
    // A null pointer stands for "no --to" in the rest of the function. A name that was given has
    // passed CheckRate and is therefore found.
    const NamedRate* to = inArguments.to.empty() ? nullptr : FindRate(inArguments.to);
    if (to != nullptr) {
        // Works on the timecode after --add, so the span is added before frames are converted to
        // the other rate.
        const Tesk::Result result = Tesk::Timecode::ConformTimecode(
            timecode, to->rate, mt::GetTimecodeDisplayForRate(to->rate, to->dropFrame), conformed);
        if (!Tesk::ResultSucceeded(result)) {
            std::fprintf(stderr, "tesk timecode: cannot conform %s to %s (%s)\n",
                         FromText(timecode.GetString()).c_str(), to->name, DescribeFailure(result).c_str());
            return kExitFailed;
        }
        if (!inArguments.json) std::printf("%s\n", Describe(conformed, to->name).c_str());
    }
    if (inArguments.json) {
        // The value, and what it was conformed to under "conformed".
        tesk::Json json(std::cout);
        json.BeginObject();
        // The key must come directly before WriteJson, which supplies its object. The "conformed"
        // key is written only when there is a conformed timecode, so it is absent rather than null
        // without --to.
        json.Key("value");
        WriteJson(json, timecode, from.name);
        if (to != nullptr) {
            json.Key("conformed");
            WriteJson(json, conformed, to->name);
        }
        json.EndObject();
        json.EndLine();
    }
    return 0;
}

// Only declares the command; the work is done in the callback, which CLI11 runs after parsing. The
// callback holds ioExitCode by reference, so that variable must outlive the parse.
void AddTimecodeCommand(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* command = ioApp.add_subcommand(
        "timecode", "Print the timecode, frame number and seconds of FRAMES or a TIMECODE at a rate");
    command->footer("With --add a span is added first; with --to the result is conformed to another rate (frames "
                    "scaled, rounded half up). Exits 1 when the result cannot be made, 2 on a usage error or text "
                    "that is not a timecode.");
    // The options are bound to this object's members and are filled after this function has
    // returned. The callback's copy of the pointer keeps the object alive until then.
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
    command->add_flag("--json", arguments->json,
                      "One JSON object: \"value\" (and \"conformed\" with --to), each with timecode, rate, frame "
                      "and seconds");
    command->callback([arguments, &ioExitCode] {
        int exitCode = RunTimecode(*arguments);
        // Buffered output can fail as late as the flush, for example on a full disk, and ferror
        // also catches a write that failed earlier. Without this check a lost result would still
        // exit 0. JSON written through std::cout is covered as long as the standard streams keep
        // their default synchronisation.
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
    // Kept as text so that RunColor can name the field and its range when one is refused. The
    // number of values is checked there too.
    std::vector<std::string> values;
    bool json = false;
};

// A whole number within inLow..inHigh; false when the text is not one.
bool ParseInteger(const std::string& inText, long inLow, long inHigh, long& outValue) {
    if (inText.empty()) return false;
    // Steps over one leading sign, so that the digit check below sees digits only.
    std::size_t at = inText[0] == '-' || inText[0] == '+' ? 1 : 0;
    // Refuses a sign with nothing after it and text of more than 12 characters, even when the
    // number is small: thirteen characters of "0000000000001" fail.
    if (at == inText.size() || inText.size() > 12) return false;
    // Every remaining character must be a digit, which excludes "12x", "1.5" and blanks that
    // strtol would skip or stop at. The cast is needed because isdigit is undefined for negative
    // char values.
    for (std::size_t index = at; index < inText.size(); ++index)
        if (!std::isdigit(static_cast<unsigned char>(inText[index]))) return false;
    const long value = std::strtol(inText.c_str(), nullptr, 10);
    // Both ends are allowed. If the digits exceed a long, strtol returns the largest or smallest
    // long, which this test still refuses for the ranges in kColorSpaces.
    if (value < inLow || value > inHigh) return false;
    // Written only on success, so a refused text leaves the caller's value alone.
    outValue = value;
    return true;
}

// One row supplies the limits for parsing and the words for the error messages. The three arrays
// run in parallel, so index 1 is the same component in all of them.
struct ColorSpace {
    const char* name;
    const char* fields[3];
    long low[3];
    long high[3];
};

// The limits are inclusive, so hue accepts both 0 and 360. The u and v limits fit a signed 8-bit
// value, which RunColor relies on when it narrows them. RunColor picks the conversion from letters
// of the name and sends whatever it does not recognise to YUV, so a new row needs its own branch
// there.
const ColorSpace kColorSpaces[] = {
    {"rgb", {"red", "green", "blue"}, {0, 0, 0}, {255, 255, 255}},
    {"hsv", {"hue", "saturation", "value"}, {0, 0, 0}, {360, 100, 100}},
    {"hsl", {"hue", "saturation", "lightness"}, {0, 0, 0}, {360, 100, 100}},
    {"yuv", {"y", "u", "v"}, {0, -128, -128}, {255, 127, 127}},
};

// The dash stands for a component the colour does not have, so a meaningless 0 is not mistaken for
// a real one.
std::string Shown(unsigned int inValue, bool inValid) { return inValid ? std::to_string(inValue) : "-"; }

// One colour in every form the library converts it to.
struct ColorForms {
    unsigned int hsv[3] = {0, 0, 0}, hsl[3] = {0, 0, 0};
    // Set by the converters through pointers. While a flag is false, the number it belongs to has
    // no meaning, and both printers replace it.
    bool hsvHue = false, hsvSaturation = false, hslHue = false, hslSaturation = false;
    unsigned int yuvY = 0;
    int yuvU = 0, yuvV = 0;
    // The ire and mv pairs hold luma first and chroma second.
    float ypbpr[3] = {0, 0, 0}, yiq[3] = {0, 0, 0}, ire[2] = {0, 0}, mv[2] = {0, 0};
    Tesk::ParamColor<Tesk::RGBColor> safe;
    bool safeUnchanged = false;
};

// Both printers start here, so the text and JSON forms are made from the same numbers.
ColorForms Convert(const Tesk::ParamColor<Tesk::RGBColor>& inColor) {
    ColorForms forms;
    Tesk::ColorRGBtoHSV(inColor, forms.hsv[0], forms.hsv[1], forms.hsv[2], &forms.hsvHue, &forms.hsvSaturation);
    Tesk::ColorRGBtoHSL(inColor, forms.hsl[0], forms.hsl[1], forms.hsl[2], &forms.hslHue, &forms.hslSaturation);
    unsigned char y8 = 0;
    char u8 = 0, v8 = 0;
    Tesk::ColorRGBtoYUV(inColor, y8, u8, v8);
    forms.yuvY = y8;
    // Whether plain char is signed depends on the platform. Where it is unsigned, a u of -1 would
    // widen to 255; going through signed char gives -1 everywhere.
    forms.yuvU = static_cast<signed char>(u8);
    forms.yuvV = static_cast<signed char>(v8);
    // The float converters get channels scaled from 0..255 to 0..1, so 255 becomes 1.0 and 51
    // becomes 0.2.
    const float r = inColor.red / 255.0f, g = inColor.green / 255.0f, b = inColor.blue / 255.0f;
    Tesk::ColorRGBToYPbPr(r, g, b, forms.ypbpr[0], forms.ypbpr[1], forms.ypbpr[2]);
    // Computed from the YPbPr result and not from RGB, so it must stay after the call that fills
    // ypbpr.
    Tesk::ColorYPbPrToYIQ(forms.ypbpr[0], forms.ypbpr[1], forms.ypbpr[2], forms.yiq[0], forms.yiq[1], forms.yiq[2]);
    Tesk::ColorRGBToIRE(r, g, b, forms.ire[0], forms.ire[1]);
    Tesk::ColorRGBToMV(r, g, b, forms.mv[0], forms.mv[1]);
    forms.safeUnchanged = Tesk::MakeRGBWebSafe(inColor, forms.safe);
    return forms;
}

void PrintColor(const Tesk::ParamColor<Tesk::RGBColor>& inColor) {
    const ColorForms forms = Convert(inColor);
    std::printf("RGB %u %u %u\n", inColor.red, inColor.green, inColor.blue);
    // Hue and saturation can be undefined and go through Shown; the third component has no flag
    // and is printed as a number in every case.
    std::printf("HSV %s %s %u\n", Shown(forms.hsv[0], forms.hsvHue).c_str(),
                Shown(forms.hsv[1], forms.hsvSaturation).c_str(), forms.hsv[2]);
    std::printf("HSL %s %s %u\n", Shown(forms.hsl[0], forms.hslHue).c_str(),
                Shown(forms.hsl[1], forms.hslSaturation).c_str(), forms.hsl[2]);
    std::printf("YUV %u %d %d\n", forms.yuvY, forms.yuvU, forms.yuvV);
    std::printf("YPbPr %.4f %.4f %.4f\n", forms.ypbpr[0], forms.ypbpr[1], forms.ypbpr[2]);
    std::printf("YIQ %.4f %.4f %.4f\n", forms.yiq[0], forms.yiq[1], forms.yiq[2]);
    std::printf("IRE luma %.2f chroma %.2f\n", forms.ire[0], forms.ire[1]);
    std::printf("mV luma %.1f chroma %.1f\n", forms.mv[0], forms.mv[1]);
    std::printf("web-safe %u %u %u (%s)\n", forms.safe.red, forms.safe.green, forms.safe.blue,
                forms.safeUnchanged ? "unchanged" : "changed");
}

// The same as one JSON object; a hue or saturation that the colour does not
// have (a grey's hue) is null, as "-" is in the text.
void PrintColorJson(const Tesk::ParamColor<Tesk::RGBColor>& inColor) {
    const ColorForms forms = Convert(inColor);
    tesk::Json json(std::cout);
    // Null fills the slot of an undefined component, so each array keeps three elements and a
    // reader can rely on positions.
    const auto defined = [&](unsigned int inValue, bool inValid) {
        if (inValid) json.Number(inValue);
        else json.Null();
    };
    // inCount must match the array behind the pointer: 3 for ypbpr and yiq, 2 for ire and mv.
    const auto reals = [&](const char* inName, const float* inValues, int inCount) {
        json.Key(inName).BeginArray();
        for (int index = 0; index < inCount; ++index) json.Real(inValues[index]);
        json.EndArray();
    };
    json.BeginObject();
    json.Key("rgb").BeginArray().Number(unsigned(inColor.red)).Number(unsigned(inColor.green));
    json.Number(unsigned(inColor.blue)).EndArray();
    json.Key("hsv").BeginArray();
    defined(forms.hsv[0], forms.hsvHue);
    defined(forms.hsv[1], forms.hsvSaturation);
    json.Number(forms.hsv[2]).EndArray();
    json.Key("hsl").BeginArray();
    defined(forms.hsl[0], forms.hslHue);
    defined(forms.hsl[1], forms.hslSaturation);
    json.Number(forms.hsl[2]).EndArray();
    json.Key("yuv").BeginArray().Number(forms.yuvY).Number(forms.yuvU).Number(forms.yuvV).EndArray();
    reals("ypbpr", forms.ypbpr, 3);
    reals("yiq", forms.yiq, 3);
    reals("ire", forms.ire, 2);
    reals("mv", forms.mv, 2);
    json.Key("web_safe").BeginObject();
    json.Key("rgb").BeginArray().Number(unsigned(forms.safe.red)).Number(unsigned(forms.safe.green));
    json.Number(unsigned(forms.safe.blue)).EndArray();
    json.Key("unchanged").Bool(forms.safeUnchanged);
    json.EndObject();
    json.EndObject();
    json.EndLine();
}

// Whatever space was given, the colour is first brought to RGB, and every printed form is computed
// from that. The space the user typed is converted back as well, so its numbers can differ
// slightly from the input through rounding.
int RunColor(const ColorArguments& inArguments) {
    const ColorSpace* space = nullptr;
    // An exact, case-sensitive match; the names are unique, so going on after a hit cannot replace
    // it.
    for (const ColorSpace& each : kColorSpaces)
        if (inArguments.space == each.name) space = &each;
    if (space == nullptr) {
        std::fprintf(stderr, "tesk color: %s is not a colour space (rgb, hsv, hsl or yuv)\n",
                     inArguments.space.c_str());
        return kExitUsage;
    }
    // Checked once the space is known, so the message can name the three fields it wants, and
    // before the loop below indexes the values.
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
    // These unsigned copies suit the spaces that start at 0. A negative u or v would wrap here, so
    // the YUV branch takes those two from values instead.
    const unsigned int a = static_cast<unsigned int>(values[0]), b = static_cast<unsigned int>(values[1]),
                       c = static_cast<unsigned int>(values[2]);
    // The letters decide, and the order matters: "hsv" is recognised by its second and third
    // letters before the plain 'h' test, which then leaves only "hsl". The last branch is YUV.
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
    if (inArguments.json)
        PrintColorJson(color);
    else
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
    // No validator is attached, so an unknown space is reported by RunColor with its own message.
    command->add_option("SPACE", arguments->space, "rgb, hsv, hsl or yuv")->type_name("SPACE")->required();
    command->add_option("VALUES", arguments->values, "the three values")->type_name("N")->required();
    command->add_flag("--json", arguments->json,
                      "One JSON object: rgb, hsv, hsl, yuv, ypbpr, yiq, ire, mv (arrays) and web_safe");
    command->callback([arguments, &ioExitCode] {
        int exitCode = RunColor(*arguments);
        // The same late check as for timecode: a failed write turns the exit code into 1, whatever
        // RunColor returned.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "tesk color: cannot write the output\n");
            exitCode = kExitFailed;
        }
        ioExitCode = exitCode;
    });
}

// Constructing these objects during static initialisation hands the two set-up functions over;
// nothing else here refers to them.
const tesk::RegisterCommand sRegisterTimecode(AddTimecodeCommand);
const tesk::RegisterCommand sRegisterColor(AddColorCommand);

} // namespace
