/*
 * Checks the conversions between RGB, HSV, HSL, several YUV-like forms and signal levels, as well
 * as the functions that limit a colour to a legal set. Most tests compare tables of worked values,
 * including the edges: black, grey, a full turn of hue, NaN and huge inputs. The last test runs
 * the 8-bit conversions over a grid of colours and compares them with the same rules written out
 * step by step in the reference namespace. Outputs are filled with impossible values before many
 * calls, because leaving an undefined hue or saturation unwritten is part of what the functions
 * promise.
 */
#include "TeskColor.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Tesk;

namespace {

using RGB = ParamColor<RGBColor>;

// Also serves as the comparison in many tests, so that a failure prints the channels as numbers.
std::string Show(const RGB& inColor) {
    return std::to_string(inColor.red) + "," + std::to_string(inColor.green) + "," + std::to_string(inColor.blue);
}

struct Triple {
    unsigned int a, b, c;
    bool operator==(const Triple& inOther) const { return a == inOther.a && b == inOther.b && c == inOther.c; }
};

// Found through the type's own namespace, which lets GoogleTest print a Triple as three numbers
// and not as raw bytes.
std::ostream& operator<<(std::ostream& ioStream, const Triple& inTriple) {
    return ioStream << inTriple.a << "," << inTriple.b << "," << inTriple.c;
}

// Larger than any hue (up to 360) or percentage (up to 100), so an output that still holds it was
// never written.
constexpr unsigned int kUnset = 999;

} // namespace

TEST(Color, RGBToHSVWithItsFlags) {
    struct Case {
        RGB color;
        Triple hsv; // kUnset where not written
        bool hueValid, saturationValid;
    };
    // For 208, 161, 43: the value is 208 / 255, or 82 percent; the saturation is (208 - 43) / 208,
    // or 79; the hue is 60 * (161 - 43) / 165, or 43 degrees. Grey has a valid saturation of 0 but
    // no hue, and black has neither.
    const Case cases[] = {
        {RGB(255, 0, 0), {0, 100, 100}, true, true},
        {RGB(0, 0, 255), {240, 100, 100}, true, true},
        {RGB(208, 161, 43), {43, 79, 82}, true, true},
        {RGB(0, 0, 0), {kUnset, kUnset, 0}, false, false},
        {RGB(128, 128, 128), {kUnset, 0, 50}, false, true},
        {RGB(0x1FF, 0x100, 0x100), {0, 100, 100}, true, true}, // only the low bytes count
    };
    for (const Case& test : cases) {
        Triple out{kUnset, kUnset, kUnset};
        // The flags start as the opposite of what is expected, so a call that forgets to write one
        // fails in every row.
        bool hueValid = !test.hueValid, saturationValid = !test.saturationValid;
        ColorRGBtoHSV(test.color, out.a, out.b, out.c, &hueValid, &saturationValid);
        EXPECT_EQ(out, test.hsv) << Show(test.color);
        EXPECT_EQ(hueValid, test.hueValid) << Show(test.color);
        EXPECT_EQ(saturationValid, test.saturationValid) << Show(test.color);
        Triple unflagged{kUnset, kUnset, kUnset};
        ColorRGBtoHSV(test.color, unflagged.a, unflagged.b, unflagged.c); // null flags are skipped
        EXPECT_EQ(unflagged, test.hsv);
    }
}

TEST(Color, RGBToHSLWithItsFlags) {
    struct Case {
        RGB color;
        Triple hsl;
        bool hueValid, saturationValid;
    };
    // For 255, 128, 128 the lightness is (255 + 128) / 2 / 255, or 75 percent, and the saturation
    // is 127 / 255, or 50. The usual HSL formula would give 100 here, so don't take these figures
    // from another colour tool.
    const Case cases[] = {
        {RGB(255, 0, 0), {0, 100, 50}, true, true},
        {RGB(255, 255, 255), {kUnset, 0, 100}, false, true},
        {RGB(255, 128, 128), {0, 50, 75}, true, true},
        {RGB(0, 0, 0), {kUnset, kUnset, 0}, false, false},
        // The saturation is max - min itself: (208 - 43) / 255.
        {RGB(208, 161, 43), {43, 65, 49}, true, true},
    };
    for (const Case& test : cases) {
        Triple out{kUnset, kUnset, kUnset};
        bool hueValid = !test.hueValid, saturationValid = !test.saturationValid;
        ColorRGBtoHSL(test.color, out.a, out.b, out.c, &hueValid, &saturationValid);
        EXPECT_EQ(out, test.hsl) << Show(test.color);
        EXPECT_EQ(hueValid, test.hueValid) << Show(test.color);
        EXPECT_EQ(saturationValid, test.saturationValid) << Show(test.color);
    }
}

TEST(Color, HSVAndHSLToRGB) {
    struct Case {
        bool hsl;
        Triple in;
        RGB rgb;
    };
    // HSL and HSV part at a hue of 360: HSL gives black, HSV gives red. The row 0, 50, 75 gives
    // 223, 159, 159 although 255, 128, 128 converts to that same triple: this direction uses the
    // usual meaning of saturation, so the two don't undo each other.
    const Case cases[] = {
        {true, {0, 100, 50}, RGB(255, 0, 0)},     {true, {120, 100, 50}, RGB(0, 255, 0)},
        {true, {0, 50, 75}, RGB(223, 159, 159)},  {true, {360, 100, 50}, RGB(0, 0, 0)},
        {true, {0, 100, 0}, RGB(0, 0, 0)},        {true, {240, 100, 50}, RGB(0, 0, 255)},
        {false, {120, 100, 100}, RGB(0, 255, 0)}, {false, {360, 100, 100}, RGB(255, 0, 0)},
        {false, {0, 0, 50}, RGB(128, 128, 128)},  {false, {300, 100, 100}, RGB(255, 0, 255)},
        // Above 360 the first sextant's formulas, as low bytes.
        {false, {420, 100, 100}, RGB(255, 0, 0)},
    };
    for (const Case& test : cases) {
        // Starts with a colour that no row expects, so an output left unwritten is noticed.
        RGB out(1, 2, 3);
        if (test.hsl)
            ColorHSLtoRGB(test.in.a, test.in.b, test.in.c, out);
        else
            ColorHSVtoRGB(test.in.a, test.in.b, test.in.c, out);
        EXPECT_EQ(Show(out), Show(test.rgb)) << (test.hsl ? "HSL " : "HSV ") << test.in;
    }
    // Outrageous inputs stay defined: low bytes of large values.
    RGB out;
    // The results aren't compared; it is enough that both calls return, and a build with run-time
    // checks would report undefined arithmetic here.
    ColorHSVtoRGB(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, out);
    ColorHSLtoRGB(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, out);
}

TEST(Color, HSLAndHSVBetweenEachOther) {
    Triple out{};
    ColorHSLtoHSV(0, 100, 50, out.a, out.b, out.c);
    EXPECT_EQ(out, (Triple{0, 100, 100}));
    ColorHSLtoHSV(200, 40, 0, out.a, out.b, out.c); // black keeps s
    EXPECT_EQ(out, (Triple{200, 40, 0}));
    ColorHSVtoHSL(0, 100, 100, out.a, out.b, out.c);
    EXPECT_EQ(out, (Triple{0, 100, 50}));
    // The colour runs from 0.5 to 1, so the lightness is 0.75. The saturation is the difference of
    // the two, 50, as in the RGB to HSL conversion.
    ColorHSVtoHSL(120, 50, 100, out.a, out.b, out.c);
    EXPECT_EQ(out, (Triple{120, 50, 75}));
    // Black has no hue or saturation of its own, so both are passed through unchanged, as in the
    // other direction above.
    ColorHSVtoHSL(17, 33, 0, out.a, out.b, out.c);
    EXPECT_EQ(out, (Triple{17, 33, 0}));
}

TEST(Color, NormalisedForms) {
    // The normalised forms use 0 to 1 for every figure, hue included, so -1 marks an output that
    // wasn't written.
    float h = -1, s = -1, v = -1;
    bool hueValid = false, saturationValid = false;
    NormalizedRGBtoHSV(0.0f, 1.0f, 0.0f, h, s, v, &hueValid, &saturationValid);
    EXPECT_FLOAT_EQ(h, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(s, 1.0f);
    EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_TRUE(hueValid && saturationValid);
    h = s = -1;
    // The largest channel lies below the threshold of 0.0001, so the colour counts as black: hue
    // and saturation stay unwritten, while the value is still given exactly.
    NormalizedRGBtoHSV(0.00005f, 0.0f, 0.0f, h, s, v, &hueValid, &saturationValid);
    EXPECT_EQ(h, -1.0f);
    EXPECT_EQ(s, -1.0f);
    EXPECT_FLOAT_EQ(v, 0.00005f);
    EXPECT_FALSE(hueValid || saturationValid);

    float r = 7, g = 7, b = 7;
    NormalizedHSVtoRGB(2.0f / 3.0f, 1.0f, 1.0f, r, g, b);
    EXPECT_FLOAT_EQ(r, 0.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);
    r = g = b = 7;
    NormalizedHSVtoRGB(1.5f, 1.0f, 1.0f, r, g, b); // sextant 9: nothing written
    NormalizedHSVtoRGB(-0.25f, 1.0f, 1.0f, r, g, b);
    // Three times the 7 set above: neither call touched a channel. A hue outside the circle is
    // ignored in HSV.
    EXPECT_EQ(r + g + b, 21.0f);
    NormalizedHSVtoRGB(1.0f, 1.0f, 1.0f, r, g, b); // a full turn is red
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(g, 0.0f);

    float l = -1;
    h = s = -1;
    // White has a saturation of 0, which is valid, but no hue: h keeps its -1 and only the hue's
    // flag is false.
    NormalizedRGBtoHSL(1.0f, 1.0f, 1.0f, h, s, l, &hueValid, &saturationValid);
    EXPECT_EQ(h, -1.0f);
    EXPECT_FLOAT_EQ(s, 0.0f);
    EXPECT_FLOAT_EQ(l, 1.0f);
    EXPECT_FALSE(hueValid);
    EXPECT_TRUE(saturationValid);

    r = g = b = 7;
    // Unlike the HSV form above, which gives red for a full turn, this one writes zeros. The sum
    // of 0 also proves the writing, as the channels held 7.
    NormalizedHSLtoRGB(1.0f, 1.0f, 0.5f, r, g, b); // sextant 6: black, written
    EXPECT_EQ(r + g + b, 0.0f);
    NormalizedHSLtoRGB(0.5f, 1.0f, 0.5f, r, g, b);
    EXPECT_FLOAT_EQ(r, 0.0f);
    EXPECT_FLOAT_EQ(g, 1.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);
}

TEST(Color, StudioRangeYUV) {
    unsigned char y = 0;
    char u = 0, v = 0;
    // Luma is 0.257 * 208 + 0.504 * 161 + 0.098 * 43 + 16 = 154.8, cut to 154. Chroma is cut while
    // 128 is still added: for u, -58.76 + 128 = 69.24 becomes 69, and 69 - 128 = -59.
    ColorRGBtoYUV(RGB(208, 161, 43), y, u, v);
    EXPECT_EQ(y, 154);
    // Plain char may be signed or unsigned depending on the platform; going through signed char
    // gives the negative value on both.
    EXPECT_EQ(static_cast<int>(static_cast<signed char>(u)), -59);
    EXPECT_EQ(static_cast<int>(static_cast<signed char>(v)), 29);
    RGB back;
    EXPECT_TRUE(ColorYUVtoRGB(y, u, v, back));
    // Not the colour we began with: fractions are cut in both directions, so each channel comes
    // back one or two lower.
    EXPECT_EQ(Show(back), "206,160,41");

    ColorRGBtoYUV(RGB(255, 255, 255), y, u, v);
    EXPECT_EQ(y, 235);
    ColorRGBtoYUV(RGB(0, 0, 0), y, u, v);
    EXPECT_EQ(y, 16);
    EXPECT_EQ(u, 0);
    // Every channel out of range before clamping: false; one inside: true.
    EXPECT_FALSE(ColorYUVtoRGB(0, 0, 0, back));
    EXPECT_EQ(Show(back), "0,0,0");
    EXPECT_TRUE(ColorYUVtoRGB(255, 127, 127, back)); // green alone within range
    EXPECT_EQ(Show(back), "255,125,255");
    EXPECT_TRUE(ColorYUVtoRGB(16, static_cast<char>(-128), 127, back));
    // Luma 16 is black level, so only the chroma counts. Red is 1.596 * 127 = 202.7, cut to 202;
    // green and blue fall far below 0. Red alone within range is enough for true.
    EXPECT_EQ(Show(back), "202,0,0");

    // The same figures as the 8-bit call above, which gave 206,160,41. This form rounds where the
    // other cuts: 206.9 becomes 207 and 41.6 becomes 42.
    ColorYUVtoRGBf(154.0f, -59.0f, 29.0f, back);
    EXPECT_EQ(Show(back), "207,160,42");
    // A huge u drives blue far above the range and green far below it. Both are limited to 0 to
    // 255 and not reduced to a low byte.
    ColorYUVtoRGBf(16.0f, 1e30f, 0.0f, back);
    EXPECT_EQ(Show(back), "0,0,255");
    ColorYUVtoRGBf(NAN, 0.0f, 0.0f, back);
    EXPECT_EQ(Show(back), "0,0,0");

    unsigned int h = 0, s = 0, value = 0;
    ColorHSVtoYUV(0, 100, 100, y, u, v);
    ColorYUVtoHSV(y, u, v, h, s, value); // through truncated 8-bit values: close, not exact
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(s, 100u);
    EXPECT_NEAR(value, 100u, 1u);
    ColorHSLtoYUV(240, 100, 50, y, u, v);
    ColorYUVtoHSL(y, u, v, h, s, value);
    EXPECT_NEAR(h, 240u, 1u);
    EXPECT_NEAR(value, 50u, 1u);
}

TEST(Color, NormalisedYUVAndPolarForms) {
    YUVParamColor<float> wide{};
    // All three are divided by 255, the chroma after 128 is taken off. So 128 is exactly 0, and
    // the lowest chroma is -128 / 255, slightly beyond -0.5.
    ConvertYUVColor8ToYUVColor32(YUVParamColor<unsigned char>{255, 128, 0}, wide);
    EXPECT_FLOAT_EQ(wide.y, 1.0f);
    EXPECT_FLOAT_EQ(wide.u, 0.0f);
    EXPECT_FLOAT_EQ(wide.v, -128.0f / 255.0f);
    YUVParamColor<unsigned char> narrow{};
    // Fractions are cut, not rounded: 0.5 * 255 = 127.5 gives 127, and 0.25 * 255 + 128 = 191.75
    // gives 191.
    ConvertYUVColor32ToYUVColor8(YUVParamColor<float>{0.5f, 0.25f, -0.25f}, narrow);
    EXPECT_EQ(narrow.y, 127);
    EXPECT_EQ(narrow.u, 191);
    EXPECT_EQ(narrow.v, 64);
    // Nothing is limited here: 2.0 * 255 = 510 is 0x1FE, whose low byte is 254.
    ConvertYUVColor32ToYUVColor8(YUVParamColor<float>{2.0f, NAN, 1e30f}, narrow); // low bytes, never undefined
    EXPECT_EQ(narrow.y, 254);
    EXPECT_EQ(narrow.u, 0);

    YHSParamColor<float> polar{};
    // Chroma as an angle and a length: with u at 0 and v at 0.25 the angle is a quarter turn, in
    // radians, and the length is 0.25.
    ConvertYUVColor32ToYHSColor32(YUVParamColor<float>{0.5f, 0.0f, 0.25f}, polar);
    EXPECT_FLOAT_EQ(polar.hue, static_cast<float>(M_PI / 2));
    EXPECT_FLOAT_EQ(polar.saturation, 0.25f);
    YUVParamColor<float> again{};
    ConvertYHSColor32ToYUVColor32(polar, again);
    // The cosine of a rounded pi / 2 isn't exactly 0, so u can only be close to it.
    EXPECT_NEAR(again.u, 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(again.v, 0.25f);
    EXPECT_FLOAT_EQ(again.y, 0.5f);
}

TEST(Color, AnalogFormsAndLevels) {
    float y = 0, pb = 0, pr = 0;
    ColorRGBToYPbPr(1.0f, 0.0f, 0.0f, y, pb, pr);
    EXPECT_FLOAT_EQ(y, 0.299f);
    EXPECT_FLOAT_EQ(pb, -0.168736f);
    EXPECT_FLOAT_EQ(pr, 0.5f);
    float r = 0, g = 0, b = 0;
    ColorYPbPrToRGB(y, pb, pr, r, g, b);
    EXPECT_NEAR(r, 1.0f, 1e-3);
    EXPECT_NEAR(g, 0.0f, 1e-3);
    EXPECT_NEAR(b, 0.0f, 1e-3);

    // Hue of pure red, green and blue.
    float hue = -1;
    ColorPbPrToHue(-0.168736f, 0.5f, hue);
    // Red is where the circle closes, so rounding may put its hue just above 0 or just below 1;
    // both are right.
    EXPECT_TRUE(hue < 1e-5f || hue > 1.0f - 1e-5f) << hue;
    ColorRGBToYPbPr(0.0f, 1.0f, 0.0f, y, pb, pr);
    ColorPbPrToHue(pb, pr, hue);
    // Hues here are fractions of a turn from red, measured in the Pb/Pr plane. The primaries
    // aren't evenly spaced there, so green is at 0.342 and blue at 0.673, not at one and two
    // thirds.
    EXPECT_NEAR(hue, 0.342f, 0.002f);
    ColorRGBToYPbPr(0.0f, 0.0f, 1.0f, y, pb, pr);
    ColorPbPrToHue(pb, pr, hue);
    EXPECT_NEAR(hue, 0.673f, 0.002f);

    // YIQ is a rotation with its exact inverse.
    float i = 0, q = 0, y2 = 0, pb2 = 0, pr2 = 0;
    ColorYPbPrToYIQ(0.4f, 0.3f, -0.2f, y, i, q);
    ColorYIQtoYPbPr(y, i, q, y2, pb2, pr2);
    EXPECT_FLOAT_EQ(y2, 0.4f);
    EXPECT_NEAR(pb2, 0.3f, 1e-6);
    EXPECT_NEAR(pr2, -0.2f, 1e-6);

    float u = 0, v = 0;
    ColorYPbPrToRealYUV(0.5f, 0.5f, 0.5f, y, u, v);
    // Half of 0.87202, the factor for Pb; Pr has the factor 1.23 and gives 0.615.
    EXPECT_FLOAT_EQ(u, 0.43601f);
    EXPECT_FLOAT_EQ(v, 0.615f);
    ColorRGBToRealYUV(1.0f, 1.0f, 1.0f, y, u, v);
    EXPECT_NEAR(y, 1.0f, 1e-6);
    EXPECT_NEAR(u, 0.0f, 1e-5);
    EXPECT_NEAR(v, 0.0f, 1e-5);

    float h = -1, s = -1, l = -1;
    ColorYPbPrToHSL(0.5f, 0.0f, 0.0f, h, s, l); // grey: no hue written
    EXPECT_EQ(h, -1.0f);
    EXPECT_NEAR(s, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(l, 0.5f);

    float luma = 0, chroma = 0;
    ColorYPbPrToIRE(1.0f, 0.0f, 0.0f, luma, chroma);
    EXPECT_FLOAT_EQ(luma, 100.0f);
    EXPECT_FLOAT_EQ(chroma, 0.0f);
    ColorYPbPrToIRE(0.5f, 0.1f, 0.2f, luma, chroma);
    // Chroma is the length of the scaled pair times 100: 0.2 * 1.23 = 0.246 and 0.1 * 0.87202 =
    // 0.087202, the same factors as for real YUV above.
    EXPECT_NEAR(chroma, std::sqrt(0.246 * 0.246 + 0.087202 * 0.087202) * 100.0, 1e-4);
    float mvLuma = 0, mvChroma = 0;
    ColorYPbPrToMV(0.5f, 0.1f, 0.2f, mvLuma, mvChroma);
    // Millivolts are the IRE figures times 1000 / 140, so white at 100 IRE is about 714.3 mV.
    EXPECT_FLOAT_EQ(mvLuma, luma * 7.142857f);
    EXPECT_FLOAT_EQ(mvChroma, chroma * 7.142857f);
    ColorRGBToIRE(1.0f, 1.0f, 1.0f, luma, chroma);
    EXPECT_NEAR(luma, 100.0f, 1e-4);
    EXPECT_NEAR(chroma, 0.0f, 1e-3);
    ColorRGBToMV(1.0f, 1.0f, 1.0f, mvLuma, mvChroma);
    EXPECT_NEAR(mvLuma, 714.2857f, 1e-2);
}

TEST(Color, LegalColours) {
    RGB out;
    // The result says whether the colour was already legal. Here each channel goes down to a
    // multiple of 32: 200 to 192, 100 to 96 and 50 to 32.
    EXPECT_FALSE(MakeRGBWebSafe(RGB(200, 100, 50), out));
    EXPECT_EQ(Show(out), "192,96,32");
    EXPECT_TRUE(MakeRGBWebSafe(RGB(224, 96, 0), out));
    EXPECT_EQ(Show(out), "224,96,0");
    EXPECT_TRUE(MakeRGBNTSCSafe(RGB(255, 0, 255), out));
    EXPECT_EQ(Show(out), "255,0,255");
}

namespace {

// The 8-bit rules written out the plain way, one step after another, for the
// conversions to match exactly however they are carried out.
namespace reference {

unsigned int Round(float inValue) {
    const float rounded = inValue + 0.5f;
    // Written as a negated comparison so that NaN ends up here as well and gives 0, along with
    // negative values. The limit below stops a cast that would be undefined for values too large
    // for the type.
    if (!(rounded >= 1.0f)) return 0;
    return rounded >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<unsigned int>(rounded);
}

int TruncateClamp255(double inValue) {
    // NaN fails the comparison and gives 0 too. The fraction of anything between the limits is
    // cut, as the 8-bit YUV conversions do.
    if (!(inValue > 0.0)) return 0;
    return inValue >= 255.0 ? 255 : static_cast<int>(inValue);
}

// The defaults describe a call that wrote no figure and set both flags to false, so the rules
// below fill in only what is defined.
struct Result {
    unsigned int a = kUnset, b = kUnset, c = kUnset;
    bool hueValid = false, saturationValid = false;
    bool operator==(const Result& inOther) const {
        return a == inOther.a && b == inOther.b && c == inOther.c && hueValid == inOther.hueValid &&
               saturationValid == inOther.saturationValid;
    }
};

// Ties go to the earlier of r, g, b for HSV and to the later for HSL.
Result HSVOrHSL(const RGB& inColor, bool inHSL) {
    const float r = static_cast<float>(inColor.red & 0xFF) / 255.0f, g = static_cast<float>(inColor.green & 0xFF) / 255.0f,
                b = static_cast<float>(inColor.blue & 0xFF) / 255.0f;
    char largest, smallest;
    // The choice on a tie doesn't move the hue: for yellow, red as the largest gives (g - b) / d =
    // 1, and green gives (b - r) / d + 2 = 1.
    if (!inHSL) {
        largest = g > r ? (b > g ? 'b' : 'g') : (b > r ? 'b' : 'r');
        smallest = r > g ? (g > b ? 'b' : 'g') : (r > b ? 'b' : 'r');
    } else {
        largest = (b >= r && b >= g) ? 'b' : (g >= b && g >= r) ? 'g' : 'r';
        smallest = (r >= b && g >= b) ? 'b' : (r >= g && b >= g) ? 'g' : 'r';
    }
    const auto value = [&](char inWhich) { return inWhich == 'r' ? r : inWhich == 'g' ? g : b; };
    const float max = value(largest), min = value(smallest);
    const float d = max - min;
    Result result;
    // The value for HSV, the lightness for HSL. Below 0.0001 the colour is black, and neither
    // saturation nor hue is written.
    const float gate = inHSL ? (max + min) * 0.5f : max;
    if (std::fabs(gate) >= 0.0001f) {
        const float saturation = inHSL ? d : d / max;
        if (std::fabs(saturation) >= 0.0001f) {
            // In sixths of a turn: red lies at 0, green at 2 and blue at 4, each shifted by up to
            // 1 towards a neighbour. Colours between red and blue come out negative and are moved
            // up: 255, 0, 128 gives -0.5, then 5.5, or 330 degrees.
            float h = largest == 'r' ? (g - b) / d : largest == 'g' ? (b - r) / d + 2.0f : (r - g) / d + 4.0f;
            if (h < 0.0f) h += 6.0f;
            result.a = Round(h / 6.0f * 360.0f);
            result.hueValid = true;
        }
        // Outside the inner test on purpose: grey reaches this line and gets a valid saturation of
        // 0 without a hue.
        result.b = Round(saturation * 100.0f);
        result.saturationValid = true;
    }
    result.c = Round(gate * 100.0f);
    return result;
}

} // namespace reference

// Every multiple of 5 and the levels beside the ends and the middle: the
// triples hold the edges 0 and 255 and every kind of tie between channels.
std::vector<UInt16> GridLevels() {
    std::vector<UInt16> levels;
    // 52 levels here and 8 more below, none of them twice, make 60, so the grid has 60 * 60 * 60 =
    // 216000 colours. Each added level makes the test noticeably longer.
    for (int level = 0; level <= 255; level += 5) levels.push_back(static_cast<UInt16>(level));
    for (int level : {1, 2, 126, 127, 128, 129, 253, 254}) levels.push_back(static_cast<UInt16>(level));
    return levels;
}

} // namespace

TEST(Color, EightBitConversionsMatchTheRulesOnAGrid) {
    const std::vector<UInt16> levels = GridLevels();
    int mismatches = 0;
    for (UInt16 first : levels)
        for (UInt16 second : levels)
            for (UInt16 third : levels) {
                // A broken rule would fail on thousands of colours, so the test gives up after a
                // little more than ten reports.
                if (mismatches > 10) return;
                // High bits set on some channels: only the low bytes count.
                const RGB color(static_cast<UInt16>(first | 0x100), second, static_cast<UInt16>(third | 0xFF00));
                for (bool hsl : {false, true}) {
                    // The figures start at kUnset, as in the expected result, so an output the
                    // call should have left alone is compared as well.
                    reference::Result ours;
                    ours.hueValid = ours.saturationValid = true; // written false first by the call
                    if (hsl)
                        ColorRGBtoHSL(color, ours.a, ours.b, ours.c, &ours.hueValid, &ours.saturationValid);
                    else
                        ColorRGBtoHSV(color, ours.a, ours.b, ours.c, &ours.hueValid, &ours.saturationValid);
                    const reference::Result expected = reference::HSVOrHSL(color, hsl);
                    if (!(ours == expected)) {
                        ++mismatches;
                        ADD_FAILURE() << (hsl ? "HSL of " : "HSV of ") << Show(color) << ": "
                                      << Triple{ours.a, ours.b, ours.c} << " flags " << ours.hueValid
                                      << ours.saturationValid << ", expected "
                                      << Triple{expected.a, expected.b, expected.c} << " flags "
                                      << expected.hueValid << expected.saturationValid;
                    }
                }

                // Taken from the plain levels and not from color, whose high bits the conversion
                // has to ignore.
                const double r = first, g = second, b = third;
                unsigned char y = 0;
                char u = 0, v = 0;
                ColorRGBtoYUV(color, y, u, v);
                const int expectedY = reference::TruncateClamp255(0.257 * r + 0.504 * g + 0.098 * b + 16.0);
                // The 128 is added before the fraction is cut and taken off afterwards. That makes
                // negative chroma round downwards; cutting the signed value directly would turn
                // -58.76 into -58 and not -59.
                const int expectedU = reference::TruncateClamp255(-0.148 * r - 0.291 * g + 0.439 * b + 128.0) - 128;
                const int expectedV = reference::TruncateClamp255(0.439 * r - 0.368 * g - 0.071 * b + 128.0) - 128;
                if (y != expectedY || static_cast<signed char>(u) != expectedU ||
                    static_cast<signed char>(v) != expectedV) {
                    ++mismatches;
                    ADD_FAILURE() << "YUV of " << Show(color) << ": " << int(y) << "," << int(static_cast<signed char>(u))
                                  << "," << int(static_cast<signed char>(v)) << ", expected " << expectedY << ","
                                  << expectedU << "," << expectedV;
                }

                // The same levels as Y, U and V (128-255 are the negative chroma values).
                const unsigned char inY = static_cast<unsigned char>(first);
                // Levels of 128 and above wrap to -128 to -1, so the grid covers the whole signed
                // range.
                const char inU = static_cast<char>(second), inV = static_cast<char>(third);
                const double c = 1.164 * (static_cast<double>(inY) - 16.0);
                const double cu = static_cast<signed char>(inU), cv = static_cast<signed char>(inV);
                const double red = c + 1.596 * cv, green = c - 0.392 * cu - 0.813 * cv, blue = c + 2.017 * cu;
                // The limits are those of the cut value: -0.9 is cut to 0 and 255.9 to 255, so
                // both still count as within range.
                const auto within = [](double inValue) { return inValue > -1.0 && inValue < 256.0; };
                const RGB expectedRGB(static_cast<UInt16>(reference::TruncateClamp255(red)),
                                      static_cast<UInt16>(reference::TruncateClamp255(green)),
                                      static_cast<UInt16>(reference::TruncateClamp255(blue)));
                // One channel within range is enough; false means that all three had to be
                // limited.
                const bool expectedInRange = within(red) || within(green) || within(blue);
                // Starts with a colour that isn't the expected one for most of the grid, so a
                // missing write shows.
                RGB back(1, 2, 3);
                const bool inRange = ColorYUVtoRGB(inY, inU, inV, back);
                if (back != expectedRGB || inRange != expectedInRange) {
                    ++mismatches;
                    ADD_FAILURE() << "RGB of YUV " << int(inY) << "," << int(static_cast<signed char>(inU)) << ","
                                  << int(static_cast<signed char>(inV)) << ": " << Show(back) << " " << inRange
                                  << ", expected " << Show(expectedRGB) << " " << expectedInRange;
                }
            }
}
