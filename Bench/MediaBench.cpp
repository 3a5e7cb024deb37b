// Timecode text against FFmpeg's libavutil (av_timecode_make_string and
// av_timecode_init_from_string) at 25 fps and 29.97 drop-frame, and the colour
// conversions, one call a pixel, against the same formulas written as inline
// functions (the limit).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TeskColor.h"
#include "nuvamediatypes/TimeDisplay.h"

extern "C" {
#include <libavutil/timecode.h>
}

namespace {

namespace mt = nuvamediatypes;

// One frame rate described twice, once in the terms of each library. `rate` and `display` drive
// the Tesk calls, `avRate` and `avFlags` the libavutil ones, and both pairs must name the same
// timecode, or ParsersAgree stops the program. `name` ends up in the benchmark names.
struct RateCase {
    const char* name;
    mt::FrameRate rate;
    mt::TimeDisplay display;
    AVRational avRate;
    int avFlags;
    std::int64_t framesPerDay;
};

// framesPerDay must count real frames, not timecode labels. Drop-frame skips 2 labels a minute
// except in each tenth minute: 30 * 86400 = 2592000, less 2 * (1440 - 144) = 2592, gives 2589408.
const RateCase kRateCases[] = {
    {"25", mt::kFrameRate_VideoPAL, mt::kTimeDisplay_25Timecode, {25, 1}, 0, 25LL * 86400},
    {"2997df", mt::kFrameRate_VideoNTSC, mt::kTimeDisplay_2997DropTimecode, {30000, 1001},
     AV_TIMECODE_FLAG_DROPFRAME, 2589408},
};

// Frames spread over a day, the same for every library.
std::vector<std::int64_t> SampleFrames(const RateCase& inCase) {
    std::vector<std::int64_t> frames(4096);
    // The product reaches 4095 * 632111 = 2588494545, more than a signed 32-bit int holds, so it
    // is formed in std::size_t before the cast. The step shares no factor with either day length,
    // so the 4096 frames are all different. At 25 fps index 4 gives 2528444 % 2160000 = 368444,
    // which is 04:05:37:19.
    for (std::size_t index = 0; index < frames.size(); ++index)
        frames[index] = static_cast<std::int64_t>(index * 632111) % inCase.framesPerDay;
    return frames;
}

// Texts come out in the order of SampleFrames, so texts[i] belongs to frames[i]; ParsersAgree
// relies on that pairing. Tesk writes them, and both parse benchmarks read the same strings.
std::vector<std::string> SampleTexts(const RateCase& inCase) {
    std::vector<std::string> texts;
    char text[mt::kTimecodeTextCapacity];
    for (std::int64_t frame : SampleFrames(inCase)) {
        // A frame number times the ticks per frame lands exactly on the start of that frame, so no
        // rounding enters the sample.
        mt::TimeToTimecodeText(mt::TickTime(frame * inCase.rate.GetTicksPerFrame()), inCase.rate, inCase.display, 0,
                               text, sizeof(text));
        // Copies up to the terminating null, which lets the next frame reuse the buffer.
        texts.emplace_back(text);
    }
    return texts;
}

// Formats into a buffer on the stack, the same way libavutil is called in FormatFFmpeg. The
// samples are built before the loop, so their cost is not timed.
void FormatTesk(benchmark::State& ioState, const RateCase& inCase) {
    const std::vector<std::int64_t> frames = SampleFrames(inCase);
    char text[mt::kTimecodeTextCapacity];
    std::size_t next = 0;
    for (auto _ : ioState) {
        // The multiplication from frame to ticks sits inside the timed loop and counts towards the
        // Tesk time.
        const mt::TickTime time(frames[next] * inCase.rate.GetTicksPerFrame());
        benchmark::DoNotOptimize(mt::TimeToTimecodeText(time, inCase.rate, inCase.display, 0, text, sizeof(text)));
        // The buffer is handed over as well as the return value, so the written characters count
        // as used.
        benchmark::DoNotOptimize(text);
        // Wraps by comparison, which keeps a division out of the timed loop.
        if (++next == frames.size()) next = 0;
    }
    // One timecode per iteration, so the items rate reads as timecodes per second.
    ioState.SetItemsProcessed(ioState.iterations());
}

// The same work as FormatTesk through the call that returns its text instead of filling the
// caller's buffer. The difference between the two rows is the price of that form.
void FormatTeskString(benchmark::State& ioState, const RateCase& inCase) {
    const std::vector<std::int64_t> frames = SampleFrames(inCase);
    std::size_t next = 0;
    for (auto _ : ioState) {
        const mt::TickTime time(frames[next] * inCase.rate.GetTicksPerFrame());
        benchmark::DoNotOptimize(mt::TimeToTimecode(time, inCase.rate, inCase.display, 0));
        if (++next == frames.size()) next = 0;
    }
    ioState.SetItemsProcessed(ioState.iterations());
}

void FormatFFmpeg(benchmark::State& ioState, const RateCase& inCase) {
    const std::vector<std::int64_t> frames = SampleFrames(inCase);
    AVTimecode timecode;
    // Set up once outside the loop with start frame 0, so the number passed to
    // av_timecode_make_string is the frame counted from midnight. On failure the benchmark must
    // return before its loop, after marking itself skipped.
    if (av_timecode_init(&timecode, inCase.avRate, inCase.avFlags, 0, nullptr) != 0) {
        ioState.SkipWithError("av_timecode_init failed");
        return;
    }
    char text[AV_TIMECODE_STR_SIZE];
    std::size_t next = 0;
    for (auto _ : ioState) {
        // libavutil takes an int frame number; the samples stay below framesPerDay, at most
        // 2589407, so the cast loses nothing.
        benchmark::DoNotOptimize(av_timecode_make_string(&timecode, text, static_cast<int>(frames[next])));
        if (++next == frames.size()) next = 0;
    }
    ioState.SetItemsProcessed(ioState.iterations());
}

// Parses the prepared texts by pointer and length. `time` lives outside the loop and is
// overwritten by each parse.
void ParseTesk(benchmark::State& ioState, const RateCase& inCase) {
    const std::vector<std::string> texts = SampleTexts(inCase);
    std::size_t next = 0;
    mt::TickTime time;
    for (auto _ : ioState) {
        const std::string& text = texts[next];
        // Both outcomes are kept alive: the returned success value here and the parsed time in the
        // next statement.
        benchmark::DoNotOptimize(
            mt::TimecodeTextToTime(text.data(), text.size(), inCase.rate, inCase.display, 0, time));
        benchmark::DoNotOptimize(time);
        if (++next == texts.size()) next = 0;
    }
    ioState.SetItemsProcessed(ioState.iterations());
}

// No flags are passed here: av_timecode_init_from_string decides on drop-frame from the separator
// before the frame digits. The texts therefore have to carry the right separator, which
// ParsersAgree confirms by comparing them with libavutil's own output.
void ParseFFmpeg(benchmark::State& ioState, const RateCase& inCase) {
    const std::vector<std::string> texts = SampleTexts(inCase);
    std::size_t next = 0;
    AVTimecode timecode;
    for (auto _ : ioState) {
        benchmark::DoNotOptimize(av_timecode_init_from_string(&timecode, inCase.avRate, texts[next].c_str(), nullptr));
        // `start` receives the frame number that the text stands for, the counterpart of `time` in
        // ParseTesk.
        benchmark::DoNotOptimize(timecode.start);
        if (++next == texts.size()) next = 0;
    }
    ioState.SetItemsProcessed(ioState.iterations());
}

// Both parsers read every sample as the same frame; a benchmark of a wrong answer is worth nothing.
bool ParsersAgree() {
    for (const RateCase& test : kRateCases) {
        const std::vector<std::int64_t> frames = SampleFrames(test);
        const std::vector<std::string> texts = SampleTexts(test);
        for (std::size_t index = 0; index < texts.size(); ++index) {
            AVTimecode timecode;
            mt::TickTime time;
            char avText[AV_TIMECODE_STR_SIZE];
            // The order of the tests matters. The first init gives make_string its rate and flags,
            // the string parse then overwrites `timecode`, and only after that does `start` hold
            // the parsed frame. The chain checks formatting too: Tesk's text must equal
            // libavutil's character for character before either parser is tried.
            if (av_timecode_init(&timecode, test.avRate, test.avFlags, 0, nullptr) != 0 ||
                texts[index] != av_timecode_make_string(&timecode, avText, static_cast<int>(frames[index])) ||
                av_timecode_init_from_string(&timecode, test.avRate, texts[index].c_str(), nullptr) != 0 ||
                timecode.start != frames[index] ||
                !mt::TimecodeTextToTime(texts[index].data(), texts[index].size(), test.rate, test.display, 0, time) ||
                time.GetTicks() != frames[index] * test.rate.GetTicksPerFrame()) {
                std::fprintf(stderr, "timecode %s at %s: the libraries disagree\n", texts[index].c_str(), test.name);
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- colour

std::vector<Tesk::ParamColor<Tesk::RGBColor>> SamplePixels() {
    // A fixed seed makes each call return the same 4096 pixels, so both sides of a comparison see
    // equal input.
    std::vector<Tesk::ParamColor<Tesk::RGBColor>> pixels(4096);
    std::uint32_t seed = 12345;
    for (auto& pixel : pixels) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator needs. The lowest byte is
        // left unused below, because the low bits of such a generator repeat after short periods.
        // The first step gives 87628868, hence the pixel 5, 57, 28.
        seed = seed * 1664525u + 1013904223u;
        pixel = Tesk::ParamColor<Tesk::RGBColor>(static_cast<Tesk::UInt16>(seed >> 24),
                                                 static_cast<Tesk::UInt16>((seed >> 16) & 0xFF),
                                                 static_cast<Tesk::UInt16>((seed >> 8) & 0xFF));
    }
    return pixels;
}

// The colour rows time one conversion a call. Both sides run the same loop:
// one pixel, one call, each result handed to DoNotOptimize, so that neither
// side is batched or vectorised across pixels. Ours is a call into the shared
// library (through its PLT); the other is the same formula written as an inline
// function, which the compiler folds into the loop. The inline formulas give
// the library's results exactly on every 8-bit input (ColoursAgree checks).

inline void InlineRGBtoHSV(const Tesk::ParamColor<Tesk::RGBColor>& inPixel, unsigned int& outHue,
                           unsigned int& outSaturation, unsigned int& outValue) {
    const float r = (inPixel.red & 0xFF) / 255.0f, g = (inPixel.green & 0xFF) / 255.0f,
                b = (inPixel.blue & 0xFF) / 255.0f;
    // Largest and smallest channel, picked with comparisons alone.
    const float max = r > g ? (r > b ? r : b) : (g > b ? g : b), min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    // Black writes neither saturation nor hue, and a grey writes saturation 0 but no hue. Callers
    // must set the outputs beforehand; the guards also keep the divisions away from zero.
    if (max >= 0.0001f) {
        const float d = max - min;
        outSaturation = static_cast<unsigned int>(d / max * 100.0f + 0.5f);
        if (d / max >= 0.0001f) {
            // Hue is counted in sixths of the circle: around 0 when red is largest, 2 for green, 4
            // for blue. On a tie red wins over green and green over blue.
            float hue = max == r ? (g - b) / d : max == g ? (b - r) / d + 2.0f : (r - g) / d + 4.0f;
            // Shades between magenta and red come out negative and are moved up a full turn. For
            // 255, 0, 128 the value is -0.502, then 5.498, which gives 330 degrees. Rounding can
            // yield 360 itself, as for 255, 0, 1.
            if (hue < 0) hue += 6.0f;
            outHue = static_cast<unsigned int>(hue / 6.0f * 360.0f + 0.5f);
        }
    }
    outValue = static_cast<unsigned int>(max * 100.0f + 0.5f);
}

// The limits are tested on the double before the cast, so the conversion to int only sees values
// from 0 to 255. The fraction is cut off, not rounded.
int Clamp(double inValue) { return inValue < 0 ? 0 : inValue > 255 ? 255 : static_cast<int>(inValue); }

// U and V are clamped and truncated while the offset of 128 is still in place, then shifted to
// -128..127. Removing the offset earlier would change the result: pure red has U = -37.74, which
// becomes 90.26, 90 and finally -38, not -37. Its Y is 81 and its V is 111.
inline void InlineRGBtoYUV(const Tesk::ParamColor<Tesk::RGBColor>& inPixel, unsigned char& outY, char& outU,
                           char& outV) {
    const double r = inPixel.red & 0xFF, g = inPixel.green & 0xFF, b = inPixel.blue & 0xFF;
    outY = static_cast<unsigned char>(Clamp(0.257 * r + 0.504 * g + 0.098 * b + 16.0));
    outU = static_cast<char>(Clamp(-0.148 * r - 0.291 * g + 0.439 * b + 128.0) - 128);
    outV = static_cast<char>(Clamp(0.439 * r - 0.368 * g - 0.071 * b + 128.0) - 128);
}

inline void InlineYUVtoRGB(unsigned char inY, char inU, char inV, Tesk::ParamColor<Tesk::RGBColor>& outPixel) {
    const double c = 1.164 * (static_cast<double>(inY) - 16.0);
    // Plain char may be unsigned on some platforms; the cast to signed char keeps negative U and V
    // negative everywhere.
    const double u = static_cast<signed char>(inU), v = static_cast<signed char>(inV);
    // Clamping is needed since many YUV triples lie outside RGB. Y 81, U -38, V 111 gives 252.8,
    // 0.3 and -0.99, stored as 252, 0, 0.
    outPixel = Tesk::ParamColor<Tesk::RGBColor>(static_cast<Tesk::UInt16>(Clamp(c + 1.596 * v)),
                                                static_cast<Tesk::UInt16>(Clamp(c - 0.392 * u - 0.813 * v)),
                                                static_cast<Tesk::UInt16>(Clamp(c + 2.017 * u)));
}

// Each inline formula gives the library's answer on every input of a grid
// that holds the edges and the ties (and on the samples themselves).
bool ColoursAgree() {
    std::vector<Tesk::UInt16> levels;
    // 52 multiples of 5 and the 7 extra levels below make 59 per channel, so the grid adds 59^3 =
    // 205379 pixels to the 4096 samples.
    for (int level = 0; level <= 255; level += 5) levels.push_back(static_cast<Tesk::UInt16>(level));
    for (int level : {1, 2, 127, 128, 129, 253, 254}) levels.push_back(static_cast<Tesk::UInt16>(level));
    std::vector<Tesk::ParamColor<Tesk::RGBColor>> inputs = SamplePixels();
    for (Tesk::UInt16 r : levels)
        for (Tesk::UInt16 g : levels)
            for (Tesk::UInt16 b : levels) inputs.emplace_back(r, g, b);
    for (const auto& pixel : inputs) {
        // Both sides start from the same nonzero value, so an output left unwritten by one side
        // and set to 0 by the other shows up as a difference.
        unsigned int ours[3] = {7, 7, 7}, inlined[3] = {7, 7, 7};
        Tesk::ColorRGBtoHSV(pixel, ours[0], ours[1], ours[2]);
        InlineRGBtoHSV(pixel, inlined[0], inlined[1], inlined[2]);
        unsigned char oursY = 0, inlinedY = 0;
        char oursU = 0, oursV = 0, inlinedU = 0, inlinedV = 0;
        Tesk::ColorRGBtoYUV(pixel, oursY, oursU, oursV);
        InlineRGBtoYUV(pixel, inlinedY, inlinedU, inlinedV);
        Tesk::ParamColor<Tesk::RGBColor> oursRGB, inlinedRGB;
        // The three channels are reused as raw Y, U and V bytes. Levels 127, 128 and 129 thereby
        // test the point where a chroma byte turns negative.
        Tesk::ColorYUVtoRGB(static_cast<unsigned char>(pixel.red), static_cast<char>(pixel.green),
                            static_cast<char>(pixel.blue), oursRGB);
        InlineYUVtoRGB(static_cast<unsigned char>(pixel.red), static_cast<char>(pixel.green),
                       static_cast<char>(pixel.blue), inlinedRGB);
        // Exact comparison without tolerance; the first mismatch ends the check.
        if (ours[0] != inlined[0] || ours[1] != inlined[1] || ours[2] != inlined[2] || oursY != inlinedY ||
            oursU != inlinedU || oursV != inlinedV || oursRGB != inlinedRGB) {
            std::fprintf(stderr, "colour %u,%u,%u: the library and the inline formula disagree\n", pixel.red,
                         pixel.green, pixel.blue);
            return false;
        }
    }
    return true;
}

// One iteration converts the whole sample, so the time per iteration covers 4096 calls, and the
// item count is multiplied to match.
void RGBtoHSVTesk(benchmark::State& ioState) {
    const auto pixels = SamplePixels();
    for (auto _ : ioState) {
        for (const auto& pixel : pixels) {
            // Reset for each pixel, because black and grey pixels leave some of these unwritten.
            unsigned int h = 0, s = 0, v = 0;
            Tesk::ColorRGBtoHSV(pixel, h, s, v, nullptr, nullptr);
            benchmark::DoNotOptimize(h);
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(v);
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * static_cast<std::int64_t>(pixels.size()));
}

// Differs from RGBtoHSVTesk only in the conversion called; keep the two loops alike, or the ratio
// measures more than the call.
void RGBtoHSVInline(benchmark::State& ioState) {
    const auto pixels = SamplePixels();
    for (auto _ : ioState) {
        for (const auto& pixel : pixels) {
            unsigned int h = 0, s = 0, v = 0;
            InlineRGBtoHSV(pixel, h, s, v);
            benchmark::DoNotOptimize(h);
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(v);
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * static_cast<std::int64_t>(pixels.size()));
}

void RGBtoYUVTesk(benchmark::State& ioState) {
    const auto pixels = SamplePixels();
    for (auto _ : ioState) {
        for (const auto& pixel : pixels) {
            unsigned char y = 0;
            char u = 0, v = 0;
            Tesk::ColorRGBtoYUV(pixel, y, u, v);
            benchmark::DoNotOptimize(y);
            benchmark::DoNotOptimize(u);
            benchmark::DoNotOptimize(v);
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * static_cast<std::int64_t>(pixels.size()));
}

void RGBtoYUVInline(benchmark::State& ioState) {
    const auto pixels = SamplePixels();
    for (auto _ : ioState) {
        for (const auto& pixel : pixels) {
            unsigned char y = 0;
            char u = 0, v = 0;
            InlineRGBtoYUV(pixel, y, u, v);
            benchmark::DoNotOptimize(y);
            benchmark::DoNotOptimize(u);
            benchmark::DoNotOptimize(v);
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * static_cast<std::int64_t>(pixels.size()));
}

// Takes the random RGB samples as YUV bytes, as ColoursAgree does, so many of them run into the
// clamps.
void YUVtoRGBTesk(benchmark::State& ioState) {
    const auto pixels = SamplePixels();
    for (auto _ : ioState) {
        for (const auto& pixel : pixels) {
            Tesk::ParamColor<Tesk::RGBColor> out;
            Tesk::ColorYUVtoRGB(static_cast<unsigned char>(pixel.red), static_cast<char>(pixel.green),
                                static_cast<char>(pixel.blue), out);
            benchmark::DoNotOptimize(out.red);
            benchmark::DoNotOptimize(out.green);
            benchmark::DoNotOptimize(out.blue);
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * static_cast<std::int64_t>(pixels.size()));
}

void YUVtoRGBInline(benchmark::State& ioState) {
    const auto pixels = SamplePixels();
    for (auto _ : ioState) {
        for (const auto& pixel : pixels) {
            Tesk::ParamColor<Tesk::RGBColor> out;
            InlineYUVtoRGB(static_cast<unsigned char>(pixel.red), static_cast<char>(pixel.green),
                           static_cast<char>(pixel.blue), out);
            benchmark::DoNotOptimize(out.red);
            benchmark::DoNotOptimize(out.green);
            benchmark::DoNotOptimize(out.blue);
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * static_cast<std::int64_t>(pixels.size()));
}

// The floor under every row above: a call into the shared library that does
// next to nothing (MakeRGBNTSCSafe copies the colour and answers true),
// against the same copy inline.
void CallFloorTesk(benchmark::State& ioState) {
    const auto pixels = SamplePixels();
    for (auto _ : ioState) {
        for (const auto& pixel : pixels) {
            Tesk::ParamColor<Tesk::RGBColor> out;
            benchmark::DoNotOptimize(Tesk::MakeRGBNTSCSafe(pixel, out));
            benchmark::DoNotOptimize(out.red);
            benchmark::DoNotOptimize(out.green);
            benchmark::DoNotOptimize(out.blue);
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * static_cast<std::int64_t>(pixels.size()));
}

void CallFloorInline(benchmark::State& ioState) {
    const auto pixels = SamplePixels();
    for (auto _ : ioState) {
        for (const auto& pixel : pixels) {
            Tesk::ParamColor<Tesk::RGBColor> out = pixel;
            // Stands in for the answer the library call returns; DoNotOptimize forces the constant
            // to be produced for each pixel.
            bool legal = true;
            benchmark::DoNotOptimize(legal);
            benchmark::DoNotOptimize(out.red);
            benchmark::DoNotOptimize(out.green);
            benchmark::DoNotOptimize(out.blue);
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * static_cast<std::int64_t>(pixels.size()));
}

// Both names must match registered benchmarks exactly. If the reporter has no ratio for the pair,
// the line is left out without a message.
void PrintRatio(const TeskBench::RatioReporter& inReporter, const std::string& inTesk, const std::string& inOther) {
    const TeskBench::PairedRatio ratio = inReporter.TimeRatio(inTesk, inOther);
    if (ratio) std::printf("ratio %-28s / %-28s %s\n", inTesk.c_str(), inOther.c_str(), ratio.Text().c_str());
}

} // namespace

int main(int argc, char** argv) {
    // Runs before anything is registered or timed, so a disagreement ends the program with exit
    // code 1 and no figures.
    if (!ParsersAgree() || !ColoursAgree()) return 1;
    for (const RateCase& test : kRateCases) {
        // The suffix gives names such as "Format.Tesk/25"; the report loop at the end rebuilds the
        // same strings to find the results.
        const std::string suffix = std::string("/") + test.name;
        benchmark::RegisterBenchmark(("Format.Tesk" + suffix).c_str(), FormatTesk, test);
        benchmark::RegisterBenchmark(("Format.TeskString" + suffix).c_str(), FormatTeskString, test);
        benchmark::RegisterBenchmark(("Format.FFmpeg" + suffix).c_str(), FormatFFmpeg, test);
        benchmark::RegisterBenchmark(("Parse.Tesk" + suffix).c_str(), ParseTesk, test);
        benchmark::RegisterBenchmark(("Parse.FFmpeg" + suffix).c_str(), ParseFFmpeg, test);
    }
    benchmark::RegisterBenchmark("RGBtoHSV.Tesk", RGBtoHSVTesk);
    benchmark::RegisterBenchmark("RGBtoHSV.Inline", RGBtoHSVInline);
    benchmark::RegisterBenchmark("RGBtoYUV.Tesk", RGBtoYUVTesk);
    benchmark::RegisterBenchmark("RGBtoYUV.Inline", RGBtoYUVInline);
    benchmark::RegisterBenchmark("YUVtoRGB.Tesk", YUVtoRGBTesk);
    benchmark::RegisterBenchmark("YUVtoRGB.Inline", YUVtoRGBInline);
    benchmark::RegisterBenchmark("CallFloor.Tesk", CallFloorTesk);
    benchmark::RegisterBenchmark("CallFloor.Inline", CallFloorInline);

    if (!TeskBench::CommandLine().Parse(argc, argv)) return 1;
    // The reporter collects the results during the run and must outlive it, since the ratios are
    // read from it afterwards.
    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nTesk time / alternative time (below 1 is faster):\n");
    for (const RateCase& test : kRateCases) {
        const std::string suffix = std::string("/") + test.name;
        PrintRatio(reporter, "Format.Tesk" + suffix, "Format.FFmpeg" + suffix);
        // Both Tesk formatting forms are set against the same FFmpeg row.
        PrintRatio(reporter, "Format.TeskString" + suffix, "Format.FFmpeg" + suffix);
        PrintRatio(reporter, "Parse.Tesk" + suffix, "Parse.FFmpeg" + suffix);
    }
    // Each prefix needs a registered ".Tesk" and ".Inline" row. CallFloor comes last as the
    // yardstick for how much of the other ratios is the library call itself.
    for (const char* conversion : {"RGBtoHSV", "RGBtoYUV", "YUVtoRGB", "CallFloor"})
        PrintRatio(reporter, std::string(conversion) + ".Tesk", std::string(conversion) + ".Inline");
    return 0;
}
