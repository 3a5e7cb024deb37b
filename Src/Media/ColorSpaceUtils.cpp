// Colour conversions: RGB, HSV and HSL with their shared rules for choosing
// the largest and smallest component, the hue, the threshold and rounding;
// studio-range YUV; the analog forms and video levels; legal colours.
#include "TeskColor.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tesk {

namespace {

// At this limit a brightness counts as black and a colour as grey, so no hue is derived. The
// smallest non-zero 8-bit component is 1/255, about 0.0039, so with 8-bit input only exact black
// or grey falls below it.
constexpr float kThreshold = 0.0001f;
// 100 IRE x 7.142857 is about 714.3 mV, and 140 IRE make one volt.
constexpr float kMillivoltsPerIRE = 7.142857f;

// Compares the magnitude, so -0.5 is not below; the normalised forms compare with >= instead and
// treat negative values as below.
bool BelowThreshold(float inValue) { return std::fabs(inValue) < kThreshold; }

//@{
// inA > inB ? inA : inB and inA < inB ? inA : inB (inB when either is not a
// number). On SSE2 these are one maxsd / minsd: a compiler would otherwise
// turn the clamping of YUV to RGB into branches, which mispredict on mixed
// colours.
inline double Larger(double inA, double inB) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(inA), _mm_set_sd(inB)));
#else
    return inA > inB ? inA : inB;
#endif
}
inline double Smaller(double inA, double inB) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(inA), _mm_set_sd(inB)));
#else
    return inA < inB ? inA : inB;
#endif
}
//@}

// Adds 0.5 and truncates; 0 for a value below zero or not a number, the largest value above it.
unsigned int Round(float inValue) {
    const float rounded = inValue + 0.5f;
    // Written as a negated comparison so that a value that is not a number also ends here.
    if (!(rounded >= 1.0f)) return 0;
    // 4294967296 is 2^32. The test must come before the cast, because converting a float outside
    // the target's range is undefined.
    return rounded >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<unsigned int>(rounded);
}

// Round for a value known to lie within 0-2^31: the truncation of inValue + 0.5 alone.
inline unsigned int RoundInRange(float inValue) { return static_cast<unsigned int>(static_cast<int>(inValue + 0.5f)); }

// The low 8 bits of inValue truncated toward zero; 0 when it is not a finite number.
unsigned int LowByteOfTruncated(double inValue) {
    if (!std::isfinite(inValue)) return 0;
    // fmod keeps the sign of its first operand, so negative values need the step up by 256: -2
    // becomes 254, and 300 becomes 44.
    double low = std::fmod(std::trunc(inValue), 256.0);
    if (low < 0) low += 256.0;
    return static_cast<unsigned int>(low);
}

// The 8-bit output rule: trunc(c x 255 + 0.5), low 8 bits.
UInt16 ToChannel(float inComponent) {
    // Values outside 0-1 wrap instead of clamping: 1.0 gives 255.5 and so 255, while 1.01 gives
    // about 258 and so 2.
    return static_cast<UInt16>(LowByteOfTruncated(static_cast<double>(inComponent * 255.0f + 0.5f)));
}

// trunc(inValue) clamped to 0-255 (the conversion itself truncates toward zero).
// With branches, for values that seldom need the clamp (RGB to YUV never does).
inline int TruncateClamp255(double inValue) {
    if (!(inValue > 0.0)) return 0; // also a value that is not a number
    return inValue >= 255.0 ? 255 : static_cast<int>(inValue);
}

// The same as a maximum and a minimum, for values that often need the clamp
// (YUV to RGB): no branch to mispredict.
inline int TruncateClamp255WithoutBranches(double inValue) {
    return static_cast<int>(Smaller(Larger(inValue, 0.0), 255.0)); // 0 for a value that is not a number
}

// Whether trunc(inValue) lies within 0-255.
inline bool TruncatesInto255(double inValue) { return (inValue > -1.0) & (inValue < 256.0); }

// Nominally 0-1 per component, but nothing enforces it: ColorYPbPrToHSL passes on whatever its
// matrix yields.
struct RGB {
    float r, g, b;
};

// level / 255.0f for every 8-bit level, worked out once by the compiler (the
// same correctly rounded quotients as at run time, without three divisions a call).
struct LevelTable {
    float mValues[256];
};

constexpr LevelTable MakeLevelTable() {
    LevelTable table{};
    for (int level = 0; level < 256; ++level) table.mValues[level] = static_cast<float>(level) / 255.0f;
    return table;
}

constexpr LevelTable kLevels = MakeLevelTable();

inline float Level(UInt16 inChannel) { return kLevels.mValues[inChannel & 0xFF]; }

RGB FromColor(const ParamColor<RGBColor>& inColor) {
    return RGB{Level(inColor.red), Level(inColor.green), Level(inColor.blue)};
}

// Undoes FromColor exactly for 8-bit values: 128/255 x 255 + 0.5 is 128.5, which truncates to 128.
ParamColor<RGBColor> ToColor(const RGB& inRGB) {
    return ParamColor<RGBColor>(ToChannel(inRGB.r), ToChannel(inRGB.g), ToChannel(inRGB.b));
}

enum class Component { kRed, kGreen, kBlue };

// The largest component is kept by name as well as by value, because Hue picks its formula by it
// and a tie could not be resolved from the values alone.
struct Extremes {
    float max, min;
    Component largest;
};

float ValueOf(const RGB& inRGB, Component inComponent) {
    return inComponent == Component::kRed ? inRGB.r : inComponent == Component::kGreen ? inRGB.g : inRGB.b;
}

// Ties go to the earlier of r, g, b.
Extremes ChooseForHSV(const RGB& inRGB) {
    const float r = inRGB.r, g = inRGB.g, b = inRGB.b;
    Component largest;
    // The comparisons are strict, so a later component must really exceed an earlier one to win.
    // Yellow (1, 1, 0) gives red as the largest, where ChooseForHSL gives green; Hue comes to 60
    // degrees either way.
    if (g > r)
        largest = b > g ? Component::kBlue : Component::kGreen;
    else
        largest = b > r ? Component::kBlue : Component::kRed;
    Component smallest;
    // Only the value of the smallest component leaves this function, not which one it was.
    if (r > g)
        smallest = g > b ? Component::kBlue : Component::kGreen;
    else
        smallest = r > b ? Component::kBlue : Component::kRed;
    return Extremes{ValueOf(inRGB, largest), ValueOf(inRGB, smallest), largest};
}

// Ties go to the later of r, g, b.
Extremes ChooseForHSL(const RGB& inRGB) {
    const float r = inRGB.r, g = inRGB.g, b = inRGB.b;
    // Blue is tested first and with >=, so it wins every tie it is part of; for a grey both the
    // largest and the smallest are blue.
    const Component largest = (b >= r && b >= g)   ? Component::kBlue
                              : (g >= b && g >= r) ? Component::kGreen
                                                   : Component::kRed;
    const Component smallest = (r >= b && g >= b)   ? Component::kBlue
                               : (r >= g && b >= g) ? Component::kGreen
                                                    : Component::kRed;
    return Extremes{ValueOf(inRGB, largest), ValueOf(inRGB, smallest), largest};
}

// The hue as a fraction of a turn (0-1).
float Hue(const RGB& inRGB, const Extremes& inExtremes) {
    // Must not be zero. Callers ask for a hue only after the saturation or the difference has
    // reached kThreshold.
    const float d = inExtremes.max - inExtremes.min;
    float h;
    // Red, green and blue sit at 0, 2 and 4 sixths of a turn, and the quotient moves up to one
    // sixth to either side, towards the second largest component.
    switch (inExtremes.largest) {
    case Component::kRed: h = (inRGB.g - inRGB.b) / d; break;
    case Component::kGreen: h = (inRGB.b - inRGB.r) / d + 2.0f; break;
    default: h = (inRGB.r - inRGB.g) / d + 4.0f; break;
    }
    // Only the red case can be negative. For (1, 0, 0.5) the quotient -0.5 becomes 5.5, which is
    // 330 degrees.
    if (h < 0.0f) h += 6.0f;
    return h / 6.0f;
}

// The result can be 360 as well as 0: red 255 with blue 1 lies at about 359.8 degrees and rounds
// up.
unsigned int Degrees(float inTurn) { return Round(inTurn * 360.0f); }

// Lets callers pass null for a flag they do not want, as the YUV conversions below do.
void SetFlag(bool* outFlag, bool inValue) {
    if (outFlag != nullptr) *outFlag = inValue;
}

// The HSV-to-RGB rule; false (nothing in outRGB) for a sextant outside 0-5
// unless inOtherSextantsAsFirst.
bool HSVToRGB(float inH, float inS, float inV, bool inOtherSextantsAsFirst, RGB& outRGB) {
    // A grey has no use for the hue, so this succeeds even when the hue is out of range.
    if (inS == 0.0f) {
        outRGB = RGB{inV, inV, inV};
        return true;
    }
    // A full turn is the same red as 0; without this it would give sextant 6 and fall outside the
    // switch.
    const float x = inH == 1.0f ? 0.0f : inH * 6.0f;
    const float whole = std::floor(x);
    const float f = x - whole;
    // p is the smallest component, q the one falling through an odd sextant, t the one rising
    // through an even one. At 30 degrees with full saturation and value, f is 0.5 and t is 0.5,
    // giving (1, 0.5, 0).
    const float p = inV * (1.0f - inS);
    const float q = inV * (1.0f - inS * f);
    const float t = inV * (1.0f - inS * (1.0f - f));
    // The range is checked on the float, before the cast; a negative hue, one past the turn or one
    // that is not a number becomes -1.
    const int sextant = whole >= 0.0f && whole < 6.0f ? static_cast<int>(whole) : -1;
    switch (sextant) {
    case 0: outRGB = RGB{inV, t, p}; return true;
    case 1: outRGB = RGB{q, inV, p}; return true;
    case 2: outRGB = RGB{p, inV, t}; return true;
    case 3: outRGB = RGB{p, q, inV}; return true;
    case 4: outRGB = RGB{t, p, inV}; return true;
    case 5: outRGB = RGB{inV, p, q}; return true;
    default:
        // The fraction is still used, but whole turns are not taken off: 450 degrees gives x = 7.5
        // and f = 0.5, hence the colour of 30 degrees.
        if (!inOtherSextantsAsFirst) return false;
        outRGB = RGB{inV, t, p};
        return true;
    }
}

// The HSL-to-RGB rule; black where it gives none.
RGB HSLToRGB(float inH, float inS, float inL) {
    // m2 is the largest component and m1, below, the smallest. Lightness is their midpoint, which
    // is why m1 is 2L - m2.
    const float m2 = inL <= 0.5f ? inL * (1.0f + inS) : inL + inS - inL * inS;
    // Besides giving black, this keeps the division by m2 below from meeting zero.
    if (!(m2 > 0.0f)) return RGB{0, 0, 0};
    const float x = inH * 6.0f;
    const float whole = std::trunc(x);
    // Also stops a hue that is not a number before the cast to int.
    if (!(whole >= 0.0f && whole < 6.0f)) return RGB{0, 0, 0};
    const int sextant = static_cast<int>(whole);
    const float f = x - whole;
    const float m1 = 2.0f * inL - m2;
    // How far the middle component has moved within the sextant. Dividing and multiplying by m2
    // cancels out except for float rounding. At 30 degrees, saturation 1 and lightness 0.5, m2 is
    // 1, m1 is 0 and k is 0.5, giving (1, 0.5, 0).
    const float k = ((m2 - m1) / m2) * m2 * f;
    const float up = m1 + k;
    const float down = m2 - k;
    switch (sextant) {
    case 0: return RGB{m2, up, m1};
    case 1: return RGB{down, m2, m1};
    case 2: return RGB{m1, m2, up};
    case 3: return RGB{m1, down, m2};
    case 4: return RGB{up, m1, m2};
    // Only sextant 5 gets here, since the range check has excluded everything else.
    default: return RGB{m2, m1, down};
    }
}

// Percentages above 100 are not capped, so a component may exceed 1 and then wraps in ToChannel: a
// grey of value 150 becomes 383 and is stored as 127.
float Percent(unsigned int inValue) { return static_cast<float>(inValue) / 100.0f; }
float TurnOfDegrees(unsigned int inDegrees) { return static_cast<float>(inDegrees) / 360.0f; }

} // namespace

// ---------------------------------------------------------------- the 8-bit conversions
// The exported functions below are these; the conversions by way of RGB call
// them directly, inlined, rather than through the PLT.

namespace {

// The hue's operands by the order of the levels, coded as bit 0 r >= g,
// bit 1 g >= b, bit 2 r >= b (codes 3 and 4 cannot occur): the two channels
// of the difference and the offset for ChooseForHSV's largest (ties to the
// earlier of r, g, b). Red largest adds 0, which changes nothing ((g - b) / d
// is never -0), or, with green below blue (code 5), the 6 that Hue adds to a
// hue below zero: the same single addition, decided before the division.
constexpr unsigned char kHueMinuend[8] = {0, 0, 2, 1, 1, 1, 2, 1};
constexpr unsigned char kHueSubtrahend[8] = {1, 1, 0, 2, 2, 2, 0, 2};
constexpr float kHueOffset[8] = {4.0f, 4.0f, 2.0f, 0.0f, 0.0f, 6.0f, 2.0f, 0.0f};

inline void RGBtoHSVHere(const ParamColor<RGBColor>& inColor, unsigned int& outHue, unsigned int& outSaturation,
                         unsigned int& outValue, bool* outHueValid, bool* outSaturationValid) {
    // ChooseForHSV's choice and Hue's case without a branch: level / 255 keeps
    // the order of the levels, so the order is found on the integers and the
    // hue's operands are looked up by it; the largest and smallest values are
    // the same whichever channel holds them. The float arithmetic is theirs,
    // step for step.
    const unsigned int r = inColor.red & 0xFFu, g = inColor.green & 0xFFu, b = inColor.blue & 0xFFu;
    const float levels[3] = {kLevels.mValues[r], kLevels.mValues[g], kLevels.mValues[b]};
    const unsigned int order = static_cast<unsigned int>(r >= g) | static_cast<unsigned int>(g >= b) << 1 |
                               static_cast<unsigned int>(r >= b) << 2;
    const float rg = levels[0] > levels[1] ? levels[0] : levels[1];
    const float max = rg > levels[2] ? rg : levels[2];
    const float rgLow = levels[0] < levels[1] ? levels[0] : levels[1];
    const float min = rgLow < levels[2] ? rgLow : levels[2];
    SetFlag(outHueValid, false);
    SetFlag(outSaturationValid, false);
    if (!BelowThreshold(max)) {
        const float d = max - min;
        const float saturation = d / max;
        if (!BelowThreshold(saturation)) {
            const float h = (levels[kHueMinuend[order]] - levels[kHueSubtrahend[order]]) / d + kHueOffset[order];
            outHue = RoundInRange(h / 6.0f * 360.0f); // h is within 0-6
            SetFlag(outHueValid, true);
        }
        outSaturation = RoundInRange(saturation * 100.0f); // both within 0-1
        SetFlag(outSaturationValid, true);
    }
    outValue = RoundInRange(max * 100.0f);
}

inline void HSVtoRGBHere(unsigned int inHue, unsigned int inSaturation, unsigned int inValue,
                         ParamColor<RGBColor>& outColor) {
    RGB rgb{0, 0, 0};
    HSVToRGB(TurnOfDegrees(inHue), Percent(inSaturation), Percent(inValue), true, rgb);
    outColor = ToColor(rgb);
}

inline void RGBtoHSLHere(const ParamColor<RGBColor>& inColor, unsigned int& outHue, unsigned int& outSaturation,
                         unsigned int& outLightness, bool* outHueValid, bool* outSaturationValid) {
    const RGB rgb = FromColor(inColor);
    const Extremes extremes = ChooseForHSL(rgb);
    const float lightness = (extremes.max + extremes.min) * 0.5f;
    SetFlag(outHueValid, false);
    SetFlag(outSaturationValid, false);
    if (!BelowThreshold(lightness)) {
        const float difference = extremes.max - extremes.min;
        if (!BelowThreshold(difference)) {
            outHue = Degrees(Hue(rgb, extremes));
            SetFlag(outHueValid, true);
        }
        outSaturation = Round(difference * 100.0f);
        SetFlag(outSaturationValid, true);
    }
    outLightness = Round(lightness * 100.0f);
}

inline void HSLtoRGBHere(unsigned int inHue, unsigned int inSaturation, unsigned int inLightness,
                         ParamColor<RGBColor>& outColor) {
    outColor = ToColor(HSLToRGB(TurnOfDegrees(inHue), Percent(inSaturation), Percent(inLightness)));
}

inline void RGBtoYUVHere(const ParamColor<RGBColor>& inColor, unsigned char& outY, char& outU, char& outV) {
    const double r = inColor.red & 0xFF, g = inColor.green & 0xFF, b = inColor.blue & 0xFF;
    outY = static_cast<unsigned char>(TruncateClamp255(0.257 * r + 0.504 * g + 0.098 * b + 16.0));
    outU = static_cast<char>(TruncateClamp255(-0.148 * r - 0.291 * g + 0.439 * b + 128.0) - 128);
    outV = static_cast<char>(TruncateClamp255(0.439 * r - 0.368 * g - 0.071 * b + 128.0) - 128);
}

inline bool YUVtoRGBHere(unsigned char inY, char inU, char inV, ParamColor<RGBColor>& outColor) {
    const double u = static_cast<signed char>(inU), v = static_cast<signed char>(inV);
    const double c = 1.164 * (static_cast<double>(inY) - 16.0);
    const double green = c - 0.392 * u - 0.813 * v;
#if defined(__SSE2__)
    // Red and blue side by side: c + 1.596 v and c + 2.017 u, the same
    // products and sums, clamped and tested together.
    const __m128d redBlue = _mm_add_pd(_mm_set1_pd(c), _mm_mul_pd(_mm_set_pd(2.017, 1.596), _mm_set_pd(u, v)));
    const __m128i redBlueLevels =
        _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(redBlue, _mm_setzero_pd()), _mm_set1_pd(255.0)));
    const int within = _mm_movemask_pd(
        _mm_and_pd(_mm_cmpgt_pd(redBlue, _mm_set1_pd(-1.0)), _mm_cmplt_pd(redBlue, _mm_set1_pd(256.0))));
    outColor = ParamColor<RGBColor>(static_cast<UInt16>(_mm_cvtsi128_si32(redBlueLevels)),
                                    static_cast<UInt16>(TruncateClamp255WithoutBranches(green)),
                                    static_cast<UInt16>(_mm_cvtsi128_si32(_mm_srli_si128(redBlueLevels, 4))));
    return (within != 0) | TruncatesInto255(green);
#else
    const double red = c + 1.596 * v, blue = c + 2.017 * u;
    outColor = ParamColor<RGBColor>(static_cast<UInt16>(TruncateClamp255WithoutBranches(red)),
                                    static_cast<UInt16>(TruncateClamp255WithoutBranches(green)),
                                    static_cast<UInt16>(TruncateClamp255WithoutBranches(blue)));
    return TruncatesInto255(red) | TruncatesInto255(green) | TruncatesInto255(blue);
#endif
}
} // namespace

// ---------------------------------------------------------------- YUV forms

void ConvertYUVColor8ToYUVColor32(const YUVParamColor<unsigned char>& inColor, YUVParamColor<float>& outColor) {
    outColor.y = static_cast<float>(inColor.y) / 255.0f;
    // The chroma bytes are centred on 128, so 128 becomes 0 and the range is about -0.502 to
    // 0.498; luma has no offset.
    outColor.u = (static_cast<float>(inColor.u) - 128.0f) / 255.0f;
    outColor.v = (static_cast<float>(inColor.v) - 128.0f) / 255.0f;
}

void ConvertYUVColor32ToYUVColor8(const YUVParamColor<float>& inColor, YUVParamColor<unsigned char>& outColor) {
    // Truncates without adding a half, so y = 0.5 gives 127. Out-of-range values wrap: u = 0.51
    // gives about 258 and is stored as 2.
    outColor.y = static_cast<unsigned char>(LowByteOfTruncated(inColor.y * 255.0f));
    outColor.u = static_cast<unsigned char>(LowByteOfTruncated(inColor.u * 255.0f + 128.0f));
    outColor.v = static_cast<unsigned char>(LowByteOfTruncated(inColor.v * 255.0f + 128.0f));
}

void ConvertYUVColor32ToYHSColor32(const YUVParamColor<float>& inColor, YHSParamColor<float>& outColor) {
    outColor.y = inColor.y;
    // In radians, from -pi to pi. A colour without chroma gets hue 0, as atan2(0, 0) is 0.
    outColor.hue = std::atan2(inColor.v, inColor.u);
    outColor.saturation = std::sqrt(inColor.u * inColor.u + inColor.v * inColor.v);
}

void ConvertYHSColor32ToYUVColor32(const YHSParamColor<float>& inColor, YUVParamColor<float>& outColor) {
    outColor.y = inColor.y;
    // Cosine goes with u and sine with v, matching the argument order of atan2 in the opposite
    // conversion.
    outColor.u = std::cos(inColor.hue) * inColor.saturation;
    outColor.v = std::sin(inColor.hue) * inColor.saturation;
}

// ---------------------------------------------------------------- RGB, HSV, HSL

void ColorRGBtoHSV(const ParamColor<RGBColor>& inColor, unsigned int& outHue, unsigned int& outSaturation,
                   unsigned int& outValue, bool* outHueValid, bool* outSaturationValid) {
    RGBtoHSVHere(inColor, outHue, outSaturation, outValue, outHueValid, outSaturationValid);
}

void ColorHSVtoRGB(unsigned int inHue, unsigned int inSaturation, unsigned int inValue, ParamColor<RGBColor>& outColor) {
    HSVtoRGBHere(inHue, inSaturation, inValue, outColor);
}

void ColorRGBtoHSL(const ParamColor<RGBColor>& inColor, unsigned int& outHue, unsigned int& outSaturation,
                   unsigned int& outLightness, bool* outHueValid, bool* outSaturationValid) {
    RGBtoHSLHere(inColor, outHue, outSaturation, outLightness, outHueValid, outSaturationValid);
}

void ColorHSLtoRGB(unsigned int inHue, unsigned int inSaturation, unsigned int inLightness,
                   ParamColor<RGBColor>& outColor) {
    HSLtoRGBHere(inHue, inSaturation, inLightness, outColor);
}

void ColorHSLtoHSV(unsigned int inHue, unsigned int inSaturation, unsigned int inLightness, unsigned int& outHue,
                   unsigned int& outSaturation, unsigned int& outValue) {
    const Extremes extremes =
        ChooseForHSV(HSLToRGB(TurnOfDegrees(inHue), Percent(inSaturation), Percent(inLightness)));
    // Both models share the same hue, so it is copied rather than recomputed; this keeps it exact
    // and preserves it for greys, where RGB carries none.
    outHue = inHue;
    outValue = Round(extremes.max * 100.0f);
    // Black has no saturation of its own, so the caller's passes through: 40 stays 40. Otherwise
    // HSL (0, 100, 25) becomes RGB (0.5, 0, 0), hence saturation 100 and value 50.
    outSaturation = extremes.max >= kThreshold ? Round((extremes.max - extremes.min) / extremes.max * 100.0f)
                                               : Round(Percent(inSaturation) * 100.0f);
}

void ColorHSVtoHSL(unsigned int inHue, unsigned int inSaturation, unsigned int inValue, unsigned int& outHue,
                   unsigned int& outSaturation, unsigned int& outLightness) {
    RGB rgb{0, 0, 0};
    HSVToRGB(TurnOfDegrees(inHue), Percent(inSaturation), Percent(inValue), true, rgb);
    const Extremes extremes = ChooseForHSL(rgb);
    const float lightness = (extremes.max + extremes.min) / 2.0f;
    outHue = inHue;
    outLightness = Round(lightness * 100.0f);
    // As in ColorHSLtoHSV, black keeps the given saturation. HSV (0, 100, 100) becomes (1, 0, 0),
    // hence lightness 50 and saturation 100.
    outSaturation = lightness >= kThreshold ? Round((extremes.max - extremes.min) * 100.0f)
                                            : Round(Percent(inSaturation) * 100.0f);
}

// ---------------------------------------------------------------- normalised forms

void NormalizedRGBtoHSV(float inRed, float inGreen, float inBlue, float& outHue, float& outSaturation,
                        float& outValue, bool* outHueValid, bool* outSaturationValid) {
    const RGB rgb{inRed, inGreen, inBlue};
    const Extremes extremes = ChooseForHSV(rgb);
    SetFlag(outHueValid, false);
    SetFlag(outSaturationValid, false);
    outValue = extremes.max;
    // Inputs are not clamped; a largest component that is negative or not a number fails this test
    // and leaves hue and saturation unwritten.
    if (extremes.max >= kThreshold) {
        outSaturation = (extremes.max - extremes.min) / extremes.max;
        SetFlag(outSaturationValid, true);
        if (outSaturation >= kThreshold) {
            outHue = Hue(rgb, extremes);
            SetFlag(outHueValid, true);
        }
    }
}

void NormalizedHSVtoRGB(float inHue, float inSaturation, float inValue, float& outRed, float& outGreen,
                        float& outBlue) {
    RGB rgb{0, 0, 0};
    // A hue outside 0-1 with a non-zero saturation leaves all three outputs as the caller had
    // them.
    if (!HSVToRGB(inHue, inSaturation, inValue, false, rgb)) return;
    outRed = rgb.r;
    outGreen = rgb.g;
    outBlue = rgb.b;
}

void NormalizedRGBtoHSL(float inRed, float inGreen, float inBlue, float& outHue, float& outSaturation,
                        float& outLightness, bool* outHueValid, bool* outSaturationValid) {
    const RGB rgb{inRed, inGreen, inBlue};
    const Extremes extremes = ChooseForHSL(rgb);
    SetFlag(outHueValid, false);
    SetFlag(outSaturationValid, false);
    outLightness = (extremes.max + extremes.min) * 0.5f;
    if (outLightness >= kThreshold) {
        outSaturation = extremes.max - extremes.min;
        SetFlag(outSaturationValid, true);
        // Reads back the difference just stored; a grey therefore reports saturation as valid but
        // not hue.
        if (outSaturation >= kThreshold) {
            outHue = Hue(rgb, extremes);
            SetFlag(outHueValid, true);
        }
    }
}

void NormalizedHSLtoRGB(float inHue, float inSaturation, float inLightness, float& outRed, float& outGreen,
                        float& outBlue) {
    // Unlike NormalizedHSVtoRGB this always writes the outputs: a hue the rule cannot place gives
    // black.
    const RGB rgb = HSLToRGB(inHue, inSaturation, inLightness);
    outRed = rgb.r;
    outGreen = rgb.g;
    outBlue = rgb.b;
}

// ---------------------------------------------------------------- 8-bit studio-range YUV

void ColorRGBtoYUV(const ParamColor<RGBColor>& inColor, unsigned char& outY, char& outU, char& outV) {
    RGBtoYUVHere(inColor, outY, outU, outV);
}

bool ColorYUVtoRGB(unsigned char inY, char inU, char inV, ParamColor<RGBColor>& outColor) {
    return YUVtoRGBHere(inY, inU, inV, outColor);
}

void ColorYUVtoRGBf(float inY, float inU, float inV, ParamColor<RGBColor>& outColor) {
    // The inputs use the 8-bit scale, with black at Y = 16 and chroma around 0. This version
    // rounds where ColorYUVtoRGB truncates: Y = 235 gives 254.916, stored as 255 here and 254
    // there.
    const float c = 1.164f * (inY - 16.0f);
    const float channels[3] = {c + 1.596f * inV, c - 0.392f * inU - 0.813f * inV, c + 2.017f * inU};
    UInt16 out[3];
    for (int index = 0; index < 3; ++index) {
        const float channel = channels[index];
        // lround, clamped (and safe for values far out of range or not a number).
        out[index] = !(channel > 0.0f) ? 0 : channel >= 255.0f ? 255 : static_cast<UInt16>(std::lround(channel));
    }
    outColor = ParamColor<RGBColor>(out[0], out[1], out[2]);
}

void ColorHSVtoYUV(unsigned int inHue, unsigned int inSaturation, unsigned int inValue, unsigned char& outY, char& outU,
                   char& outV) {
    ParamColor<RGBColor> rgb;
    HSVtoRGBHere(inHue, inSaturation, inValue, rgb);
    RGBtoYUVHere(rgb, outY, outU, outV);
}

void ColorYUVtoHSV(unsigned char inY, char inU, char inV, unsigned int& outHue, unsigned int& outSaturation,
                   unsigned int& outValue) {
    ParamColor<RGBColor> rgb;
    YUVtoRGBHere(inY, inU, inV, rgb);
    RGBtoHSVHere(rgb, outHue, outSaturation, outValue, nullptr, nullptr);
}

void ColorHSLtoYUV(unsigned int inHue, unsigned int inSaturation, unsigned int inLightness, unsigned char& outY,
                   char& outU, char& outV) {
    ParamColor<RGBColor> rgb;
    HSLtoRGBHere(inHue, inSaturation, inLightness, rgb);
    RGBtoYUVHere(rgb, outY, outU, outV);
}

void ColorYUVtoHSL(unsigned char inY, char inU, char inV, unsigned int& outHue, unsigned int& outSaturation,
                   unsigned int& outLightness) {
    ParamColor<RGBColor> rgb;
    YUVtoRGBHere(inY, inU, inV, rgb);
    RGBtoHSLHere(rgb, outHue, outSaturation, outLightness, nullptr, nullptr);
}

// ---------------------------------------------------------------- analog forms

void ColorRGBToYPbPr(float inRed, float inGreen, float inBlue, float& outY, float& outPb, float& outPr) {
    // The luma weights add up to 1 and those of each chroma row to 0, so a grey has itself as luma
    // and practically no chroma.
    outY = 0.299f * inRed + 0.587f * inGreen + 0.114f * inBlue;
    outPb = -0.168736f * inRed - 0.331264f * inGreen + 0.5f * inBlue;
    outPr = 0.5f * inRed - 0.418688f * inGreen - 0.081312f * inBlue;
}

void ColorYPbPrToRGB(float inY, float inPb, float inPr, float& outRed, float& outGreen, float& outBlue) {
    // The factors are 2 x (1 - 0.299) and, for blue, 2 x (1 - 0.114). Nothing is clamped, so
    // results may leave 0-1.
    outRed = inY + 1.402f * inPr;
    outGreen = inY - 0.344136f * inPb - 0.714136f * inPr;
    outBlue = inY + 1.772f * inPb;
}

void ColorRGBToRealYUV(float inRed, float inGreen, float inBlue, float& outY, float& outU, float& outV) {
    outY = 0.299f * inRed + 0.587f * inGreen + 0.114f * inBlue;
    // The same chroma axes as Pb and Pr at another scale: pure blue gives 0.43601, which is
    // 0.87202 x 0.5, the factor used in ColorYPbPrToRealYUV.
    outU = -0.147141f * inRed - 0.288869f * inGreen + 0.43601f * inBlue;
    outV = 0.614975f * inRed - 0.514965f * inGreen - 0.10001f * inBlue;
}

void ColorYPbPrToRealYUV(float inY, float inPb, float inPr, float& outY, float& outU, float& outV) {
    outY = inY;
    outU = 0.87202f * inPb;
    outV = 1.23f * inPr;
}

void ColorYPbPrToYIQ(float inY, float inPb, float inPr, float& outY, float& outI, float& outQ) {
    outY = inY;
    // A rotation by 33 degrees (cosine 0.838671, sine 0.544639), so the chroma's length is kept.
    const float i = 0.838671f * inPr - 0.544639f * inPb;
    const float q = 0.544639f * inPr + 0.838671f * inPb;
    outI = i;
    outQ = q;
}

void ColorYIQtoYPbPr(float inY, float inI, float inQ, float& outY, float& outPb, float& outPr) {
    outY = inY;
    // The same rotation backwards; both functions must keep the same two constants to undo each
    // other.
    const float pb = 0.838671f * inQ - 0.544639f * inI;
    const float pr = 0.544639f * inQ + 0.838671f * inI;
    outPb = pb;
    outPr = pr;
}

void ColorPbPrToHue(float inPb, float inPr, float& outHue) {
    constexpr float kTurn = 6.2831855f;
    // Turns the chroma plane by about 18.6 degrees and reverses its direction, so that pure red
    // falls where the turn starts and green comes after it, at about 0.34.
    float angle = std::atan2(-0.9475003f * inPb - 0.31975487f * inPr, 0.9475003f * inPr - 0.31975487f * inPb);
    // atan2 answers from -pi to pi; the lower half moves up, so a quarter turn backwards becomes
    // 0.75.
    if (angle < 0.0f) angle += kTurn;
    outHue = angle / kTurn;
}

void ColorYPbPrToHSL(float inY, float inPb, float inPr, float& outHue, float& outSaturation, float& outLightness) {
    RGB rgb{0, 0, 0};
    ColorYPbPrToRGB(inY, inPb, inPr, rgb.r, rgb.g, rgb.b);
    // The components go in unclamped, and without flags an unwritten hue or saturation simply
    // keeps the caller's value.
    NormalizedRGBtoHSL(rgb.r, rgb.g, rgb.b, outHue, outSaturation, outLightness, nullptr, nullptr);
}

void ColorYPbPrToIRE(float inY, float inPb, float inPr, float& outLuma, float& outChroma) {
    // The factors of ColorYPbPrToRealYUV, so that chroma agrees with ColorRGBToIRE up to rounding.
    const double v = 1.23 * static_cast<double>(inPr);
    const double u = 0.87202 * static_cast<double>(inPb);
    outLuma = inY * 100.0f;
    outChroma = static_cast<float>(std::sqrt(v * v + u * u) * 100.0);
}

void ColorRGBToIRE(float inRed, float inGreen, float inBlue, float& outLuma, float& outChroma) {
    float y = 0, u = 0, v = 0;
    ColorRGBToRealYUV(inRed, inGreen, inBlue, y, u, v);
    outLuma = y * 100.0f;
    // Chroma is the length of the (u, v) vector. Pure red gives luma 29.9 and chroma about 63.2.
    outChroma = static_cast<float>(
        std::sqrt(static_cast<double>(v) * v + static_cast<double>(u) * u) * 100.0);
}

void ColorYPbPrToMV(float inY, float inPb, float inPr, float& outLuma, float& outChroma) {
    ColorYPbPrToIRE(inY, inPb, inPr, outLuma, outChroma);
    // Scales the IRE results in place, so white goes from 100 to about 714.3.
    outLuma *= kMillivoltsPerIRE;
    outChroma *= kMillivoltsPerIRE;
}

void ColorRGBToMV(float inRed, float inGreen, float inBlue, float& outLuma, float& outChroma) {
    ColorRGBToIRE(inRed, inGreen, inBlue, outLuma, outChroma);
    outLuma *= kMillivoltsPerIRE;
    outChroma *= kMillivoltsPerIRE;
}

// ---------------------------------------------------------------- legal colours

bool MakeRGBNTSCSafe(const ParamColor<RGBColor>& inColor, ParamColor<RGBColor>& outColor) {
    outColor = inColor;
    return true;
}

bool MakeRGBWebSafe(const ParamColor<RGBColor>& inColor, ParamColor<RGBColor>& outColor) {
    // Keeps the top three bits of each low byte, so channels become multiples of 32 up to 224: 200
    // becomes 192, and 255 becomes 224.
    const ParamColor<RGBColor> safe(static_cast<UInt16>(inColor.red & 0xE0), static_cast<UInt16>(inColor.green & 0xE0),
                                    static_cast<UInt16>(inColor.blue & 0xE0));
    // Compared with the low byte only, so dropping higher bits does not count as a change. It is
    // worked out before outColor is written, which lets both parameters be the same object.
    const bool unchanged = safe.red == (inColor.red & 0xFF) && safe.green == (inColor.green & 0xFF) &&
                           safe.blue == (inColor.blue & 0xFF);
    outColor = safe;
    return unchanged;
}

} // namespace Tesk
