// tesk.color: every conversion of TeskColor.h on tuples or any sequence of
// numbers; a hue or saturation that the library leaves unwritten is None.
#include <cmath>
#include <limits>
#include <string>

#include "Binding.h"
#include "TeskColor.h"

namespace teskpy {

namespace {

using Tesk::ParamColor;
using Tesk::RGBColor;

// Turns Python sequences into the plain numbers that the Tesk colour functions take, calls one of
// those functions per binding, and packs its output references into a Python tuple or number.
// Input passes through Items, then through an integer or float reader, before the library sees it,
// so shape and integer range errors surface as Python exceptions first. Undefined results are
// found in two ways: by validity flags where the library function offers them, otherwise by
// filling the outputs with a marker beforehand and looking for it afterwards. AddColor registers
// all of this, and DefFloat3 and DefFloatPair cover the bindings that differ only in function and
// text.
constexpr unsigned int kUnwritten = std::numeric_limits<unsigned int>::max();
// NaN compares unequal even to itself, so this marker has to be looked for with std::isnan and not
// with ==. It also means that a NaN the library computes cannot be told from an output it never
// wrote.
const float kUnwrittenFloat = std::numeric_limits<float>::quiet_NaN();

// Checks the shape only; the readers convert the elements. The returned sequence holds its own
// reference to the caller's object and copies no elements.
py::sequence Items(py::handle inColor, std::size_t inCount, const char* inWhat) {
    // str and bytes satisfy the sequence protocol too, so they are refused by name. Without that,
    // a three-byte bytes object would be read as three ints and a three-letter str would fail
    // later with a less useful message.
    if (!PySequence_Check(inColor.ptr()) || PyUnicode_Check(inColor.ptr()) || PyBytes_Check(inColor.ptr()))
        throw py::type_error(std::string(inWhat) + " must be a sequence of " + std::to_string(inCount) + " numbers");
    py::sequence items = py::reinterpret_borrow<py::sequence>(inColor);
    // The exact length is required before any reader indexes the items; an RGBA tuple of four
    // raises ValueError and does not silently lose its last value.
    if (items.size() != inCount)
        throw py::value_error(std::string(inWhat) + " must hold " + std::to_string(inCount) + " numbers, not " +
                              std::to_string(items.size()));
    return items;
}

// Both bounds are inclusive. Working in long long lets one function serve -128 to 127 as well as 0
// to 4294967295, and the comparison happens before callers narrow the value, so 256 for a byte
// raises ValueError and does not wrap to 0.
long long WholeNumber(py::handle inValue, long long inLow, long long inHigh, const char* inWhat) {
    // Floats are refused even when whole, so 255.0 raises TypeError. Anything with __index__ is
    // let in, which covers int, bool and integer scalars of other packages.
    if (PyFloat_Check(inValue.ptr()) || !PyIndex_Check(inValue.ptr()))
        throw py::type_error(std::string(inWhat) + " takes whole numbers (int)");
    const long long value = py::int_(py::reinterpret_borrow<py::object>(inValue)).cast<long long>();
    if (value < inLow || value > inHigh)
        throw py::value_error(std::string(inWhat) + ": " + std::to_string(value) + " is not from " + std::to_string(inLow) +
                              " to " + std::to_string(inHigh));
    return value;
}

// Wide enough for signed chroma and full unsigned 32-bit values alike. The fields carry no colour
// meaning of their own; they keep the order of the input sequence.
struct Ints3 {
    long long a, b, c;
};
struct Floats3 {
    float a, b, c;
};

// Three whole numbers, each from inLow to inHigh (the second and third from inLow2 to inHigh2).
Ints3 ReadInts(py::handle inColor, const char* inWhat, long long inLow, long long inHigh, long long inLow2, long long inHigh2) {
    py::sequence items = Items(inColor, 3, inWhat);
    // A braced list is evaluated from left to right, so when several values are bad the error is
    // about the first of them. The separate second range exists for YUV, where y is unsigned and u
    // and v are signed.
    return {WholeNumber(items[0], inLow, inHigh, inWhat), WholeNumber(items[1], inLow2, inHigh2, inWhat),
            WholeNumber(items[2], inLow2, inHigh2, inWhat)};
}

ParamColor<RGBColor> ReadRGB(py::handle inColor) {
    // The range check makes the narrowing to UInt16 lossless: each component arrives in the
    // library as 0 to 255.
    const Ints3 values = ReadInts(inColor, "an 8-bit RGB colour", 0, 255, 0, 255);
    return ParamColor<RGBColor>(static_cast<Tesk::UInt16>(values.a), static_cast<Tesk::UInt16>(values.b),
                                static_cast<Tesk::UInt16>(values.c));
}

// Degrees and percent: any unsigned 32-bit values (the library's rules say what large ones do).
Ints3 ReadDegreesPercent(py::handle inColor, const char* inWhat) {
    // The upper bound is the largest unsigned int, so the unsigned(...) casts in the callers lose
    // nothing. A negative hue such as -1 raises ValueError here and does not wrap to 4294967295.
    return ReadInts(inColor, inWhat, 0, 0xFFFFFFFFLL, 0, 0xFFFFFFFFLL);
}

// Studio-range YUV: y 0-255, u and v -128 to 127.
Ints3 ReadYUV8(py::handle inColor) { return ReadInts(inColor, "an 8-bit YUV colour", 0, 255, -128, 127); }

// Applies no range check: values beyond 0 to 1, infinities and NaN go on to the library as they
// are. Python floats are narrowed to single precision, so 0.1 comes back from an identity
// conversion as about 0.100000001.
Floats3 ReadFloats(py::handle inColor, const char* inWhat) {
    py::sequence items = Items(inColor, 3, inWhat);
    return {py::cast<float>(items[0]), py::cast<float>(items[1]), py::cast<float>(items[2])};
}

py::tuple RGBTuple(const ParamColor<RGBColor>& inColor) {
    // Only the low byte of each component is reported, so every channel of the tuple is from 0 to
    // 255 whatever the upper bits of the component hold; 0x0180 would give 128.
    return py::make_tuple(inColor.red & 0xFF, inColor.green & 0xFF, inColor.blue & 0xFF);
}

// Gives None if either test fails, so one helper serves both schemes: callers with a flag pass it
// as inValid, callers that pre-filled the output with kUnwritten rely on the default. Both
// branches are cast to py::object because the conditional operator needs a common type.
py::object OrNone(unsigned int inValue, bool inValid = true) {
    return inValid && inValue != kUnwritten ? py::object(py::int_(inValue)) : py::object(py::none());
}
// The float twin of the overload above. The argument type picks the overload, so the variable
// handed in must be a float for the NaN test to apply.
py::object OrNone(float inValue, bool inValid = true) {
    return inValid && !std::isnan(inValue) ? py::object(py::float_(inValue)) : py::object(py::none());
}

py::tuple YUVTuple(unsigned char inY, char inU, char inV) {
    // Whether plain char is signed depends on the platform, so going through signed char fixes the
    // reading: the byte 0xF0 is -16 everywhere. The step to int also matters, as pybind11 turns a
    // plain char into a one-character str.
    return py::make_tuple(static_cast<int>(inY), static_cast<int>(static_cast<signed char>(inU)),
                          static_cast<int>(static_cast<signed char>(inV)));
}

using FloatConversion = void (*)(float, float, float, float&, float&, float&);
using FloatPairConversion = void (*)(float, float, float, float&, float&);

// Registers a conversion with three floats in and three out. The lambda keeps the pointer inWhat
// and not a copy of the text, so it must stay valid as long as the Python function exists; the
// string literals passed by AddColor do.
void DefFloat3(py::module_& ioModule, const char* inName, FloatConversion inFunction, const char* inWhat, const char* inDoc) {
    ioModule.def(
        inName,
        [inFunction, inWhat](py::object inColor) {
            const Floats3 in = ReadFloats(inColor, inWhat);
            // Starting from 0 gives a defined result for an output that the function does not
            // write: it comes back as 0.0, not None. A conversion whose unwritten outputs must be
            // told apart needs its own binding with kUnwrittenFloat, as ypbpr_to_hsl has.
            float a = 0, b = 0, c = 0;
            inFunction(in.a, in.b, in.c, a, b, c);
            return py::make_tuple(a, b, c);
        },
        py::arg("color"), inDoc);
}

// Works as DefFloat3 does, with the same lifetime rule for inWhat, for functions that reduce a
// colour to a luma and chroma pair.
void DefFloatPair(py::module_& ioModule, const char* inName, FloatPairConversion inFunction, const char* inWhat, const char* inDoc) {
    ioModule.def(
        inName,
        [inFunction, inWhat](py::object inColor) {
            const Floats3 in = ReadFloats(inColor, inWhat);
            float luma = 0, chroma = 0;
            inFunction(in.a, in.b, in.c, luma, chroma);
            return py::make_tuple(luma, chroma);
        },
        py::arg("color"), inDoc);
}

} // namespace

// Creates the submodule and fills it. Each lambda is captureless and keeps nothing between calls,
// so the order of the registrations is free.
void AddColor(py::module_& ioModule) {
    py::module_ color = ioModule.def_submodule(
        "color",
        "The colour conversions of the library (TeskColor.h), on tuples or any sequence of numbers.\n\n"
        "8-bit RGB is three ints 0-255; HSV and HSL are degrees and percent (ints); studio-range\n"
        "YUV is y 0-255 with u and v -128 to 127; the normalised and analog forms are floats.\n"
        "A hue or saturation that the library does not define (a grey's hue, black's saturation)\n"
        "comes back as None. Numbers out of range raise ValueError, other types TypeError.");

    // ---- RGB, HSV, HSL
    color.def("rgb_to_hsv", [](py::object inRGB) {
        unsigned int h = 0, s = 0, v = 0;
        // Both flags start as false, so a hue or saturation counts as undefined until the library
        // says otherwise. The zeros in h and s are never shown in that case: grey input with
        // hueValid false gives None, not hue 0.
        bool hueValid = false, saturationValid = false;
        Tesk::ColorRGBtoHSV(ReadRGB(inRGB), h, s, v, &hueValid, &saturationValid);
        return py::make_tuple(OrNone(h, hueValid), OrNone(s, saturationValid), v);
    }, py::arg("rgb"), "rgb_to_hsv(rgb) -> (hue | None, saturation | None, value)\n\nDegrees and percent; None where undefined.");
    color.def("hsv_to_rgb", [](py::object inHSV) {
        const Ints3 in = ReadDegreesPercent(inHSV, "an HSV colour");
        ParamColor<RGBColor> out;
        // The three casts keep the value, since ReadDegreesPercent has already limited each one to
        // the unsigned 32-bit range.
        Tesk::ColorHSVtoRGB(unsigned(in.a), unsigned(in.b), unsigned(in.c), out);
        return RGBTuple(out);
    }, py::arg("hsv"), "hsv_to_rgb(hsv) -> (r, g, b)\n\nA hue above 360 uses the formulas of the first sextant.");
    color.def("rgb_to_hsl", [](py::object inRGB) {
        unsigned int h = 0, s = 0, l = 0;
        bool hueValid = false, saturationValid = false;
        Tesk::ColorRGBtoHSL(ReadRGB(inRGB), h, s, l, &hueValid, &saturationValid);
        return py::make_tuple(OrNone(h, hueValid), OrNone(s, saturationValid), l);
    }, py::arg("rgb"), "rgb_to_hsl(rgb) -> (hue | None, saturation | None, lightness)\n\nSaturation is max - min, in percent.");
    color.def("hsl_to_rgb", [](py::object inHSL) {
        const Ints3 in = ReadDegreesPercent(inHSL, "an HSL colour");
        ParamColor<RGBColor> out;
        Tesk::ColorHSLtoRGB(unsigned(in.a), unsigned(in.b), unsigned(in.c), out);
        return RGBTuple(out);
    }, py::arg("hsl"), "hsl_to_rgb(hsl) -> (r, g, b)\n\nA hue of 360 or more gives black.");
    color.def("hsl_to_hsv", [](py::object inHSL) {
        const Ints3 in = ReadDegreesPercent(inHSL, "an HSL colour");
        unsigned int h = 0, s = 0, v = 0;
        // This call has no validity flags and the outputs start at 0, so the results are plain
        // ints and never None. Passing on a None hue from rgb_to_hsl raises TypeError in
        // WholeNumber; the caller has to choose a number for it first.
        Tesk::ColorHSLtoHSV(unsigned(in.a), unsigned(in.b), unsigned(in.c), h, s, v);
        return py::make_tuple(h, s, v);
    }, py::arg("hsl"), "hsl_to_hsv(hsl) -> (hue, saturation, value)");
    color.def("hsv_to_hsl", [](py::object inHSV) {
        const Ints3 in = ReadDegreesPercent(inHSV, "an HSV colour");
        unsigned int h = 0, s = 0, l = 0;
        Tesk::ColorHSVtoHSL(unsigned(in.a), unsigned(in.b), unsigned(in.c), h, s, l);
        return py::make_tuple(h, s, l);
    }, py::arg("hsv"), "hsv_to_hsl(hsv) -> (hue, saturation, lightness)");

    // ---- normalised forms
    color.def("normalized_rgb_to_hsv", [](py::object inRGB) {
        const Floats3 in = ReadFloats(inRGB, "a normalised RGB colour");
        float h = 0, s = 0, v = 0;
        bool hueValid = false, saturationValid = false;
        Tesk::NormalizedRGBtoHSV(in.a, in.b, in.c, h, s, v, &hueValid, &saturationValid);
        return py::make_tuple(OrNone(h, hueValid), OrNone(s, saturationValid), v);
    }, py::arg("rgb"), "normalized_rgb_to_hsv(rgb) -> (hue | None, saturation | None, value)\n\nAll 0-1, a full turn of hue is 1.");
    color.def("normalized_hsv_to_rgb", [](py::object inHSV) {
        const Floats3 in = ReadFloats(inHSV, "a normalised HSV colour");
        // The NaN fill is how a hue without a colour is noticed, as the library function is called
        // here without any flag or return value to consult.
        float r = kUnwrittenFloat, g = kUnwrittenFloat, b = kUnwrittenFloat;
        Tesk::NormalizedHSVtoRGB(in.a, in.b, in.c, r, g, b);
        // Looking at r alone is enough to notice that the outputs were left unwritten. The tests
        // of the inputs keep NaN arguments out of the error: those give whatever the library
        // computes, because a NaN in the result then says nothing about the hue.
        if (std::isnan(r) && !std::isnan(in.a) && !std::isnan(in.b) && !std::isnan(in.c))
            throw py::value_error("hue " + std::to_string(in.a) + " is outside 0 to 1 (below 1): it has no colour");
        return py::make_tuple(r, g, b);
    }, py::arg("hsv"), "normalized_hsv_to_rgb(hsv) -> (r, g, b)\n\nValueError for a hue outside 0 to 1 (1 itself included), which has no colour.");
    color.def("normalized_rgb_to_hsl", [](py::object inRGB) {
        const Floats3 in = ReadFloats(inRGB, "a normalised RGB colour");
        float h = 0, s = 0, l = 0;
        bool hueValid = false, saturationValid = false;
        Tesk::NormalizedRGBtoHSL(in.a, in.b, in.c, h, s, l, &hueValid, &saturationValid);
        return py::make_tuple(OrNone(h, hueValid), OrNone(s, saturationValid), l);
    }, py::arg("rgb"), "normalized_rgb_to_hsl(rgb) -> (hue | None, saturation | None, lightness)");
    DefFloat3(color, "normalized_hsl_to_rgb", &Tesk::NormalizedHSLtoRGB, "a normalised HSL colour",
              "normalized_hsl_to_rgb(hsl) -> (r, g, b)\n\nBlack for a hue outside 0 to 1.");

    // ---- YUV forms
    color.def("yuv8_to_yuv32", [](py::object inYUV) {
        // Here u and v are unsigned bytes around 128, unlike the signed values that ReadYUV8 takes
        // for yuv_to_rgb. A neutral colour has u and v of 128 in this form and 0 in the other, and
        // passing one form for the other is caught only when a value falls outside the range.
        const Ints3 in = ReadInts(inYUV, "an 8-bit YUV colour", 0, 255, 0, 255);
        Tesk::YUVParamColor<float> out{};
        Tesk::ConvertYUVColor8ToYUVColor32({static_cast<unsigned char>(in.a), static_cast<unsigned char>(in.b), static_cast<unsigned char>(in.c)}, out);
        return py::make_tuple(out.y, out.u, out.v);
    }, py::arg("yuv"), "yuv8_to_yuv32(yuv) -> (y, u, v)\n\nBytes (u and v centred on 128) to y/255, (u-128)/255, (v-128)/255.");
    color.def("yuv32_to_yuv8", [](py::object inYUV) {
        const Floats3 in = ReadFloats(inYUV, "a float YUV colour");
        Tesk::YUVParamColor<unsigned char> out{};
        Tesk::ConvertYUVColor32ToYUVColor8({in.a, in.b, in.c}, out);
        // The result is in the unsigned form, so it can go straight back into yuv8_to_yuv32. For
        // yuv_to_rgb, subtract 128 from u and v first; a u of 200 would otherwise raise ValueError
        // there.
        return py::make_tuple(int(out.y), int(out.u), int(out.v));
    }, py::arg("yuv"), "yuv32_to_yuv8(yuv) -> (y, u, v)\n\nBytes, u and v centred on 128 (each the low 8 bits).");
    color.def("yuv32_to_yhs", [](py::object inYUV) {
        const Floats3 in = ReadFloats(inYUV, "a float YUV colour");
        Tesk::YHSParamColor<float> out{};
        Tesk::ConvertYUVColor32ToYHSColor32({in.a, in.b, in.c}, out);
        return py::make_tuple(out.y, out.hue, out.saturation);
    }, py::arg("yuv"), "yuv32_to_yhs(yuv) -> (y, hue, saturation)\n\nThe polar form: hue in radians (-pi to pi).");
    color.def("yhs_to_yuv32", [](py::object inYHS) {
        const Floats3 in = ReadFloats(inYHS, "a YHS colour");
        Tesk::YUVParamColor<float> out{};
        Tesk::ConvertYHSColor32ToYUVColor32({in.a, in.b, in.c}, out);
        return py::make_tuple(out.y, out.u, out.v);
    }, py::arg("yhs"), "yhs_to_yuv32(yhs) -> (y, u, v)");
    color.def("rgb_to_yuv", [](py::object inRGB) {
        unsigned char y = 0;
        char u = 0, v = 0;
        // The library writes u and v as plain char, which is why the result goes through YUVTuple
        // and not directly into make_tuple.
        Tesk::ColorRGBtoYUV(ReadRGB(inRGB), y, u, v);
        return YUVTuple(y, u, v);
    }, py::arg("rgb"), "rgb_to_yuv(rgb) -> (y, u, v)\n\nStudio-range BT.601: y 16-235 for legal colours, u and v signed.");
    color.def("yuv_to_rgb", [](py::object inYUV) {
        const Ints3 in = ReadYUV8(inYUV);
        ParamColor<RGBColor> out;
        // The cast to char keeps the byte on platforms where char is unsigned as well: -16 becomes
        // 240 there, which is the same 0xF0.
        const bool inRange = Tesk::ColorYUVtoRGB(static_cast<unsigned char>(in.a), static_cast<char>(in.b), static_cast<char>(in.c), out);
        return py::make_tuple(RGBTuple(out), inRange);
    }, py::arg("yuv"), "yuv_to_rgb(yuv) -> ((r, g, b), in_range)\n\nClamped to 0-255; in_range is True when a channel was within 0-255 before clamping.");
    color.def("yuv_to_rgbf", [](py::object inYUV) {
        const Floats3 in = ReadFloats(inYUV, "a float YUV colour");
        ParamColor<RGBColor> out;
        Tesk::ColorYUVtoRGBf(in.a, in.b, in.c, out);
        return RGBTuple(out);
    }, py::arg("yuv"), "yuv_to_rgbf(yuv) -> (r, g, b)\n\nyuv_to_rgb in float, each channel rounded to nearest and clamped.");
    color.def("hsv_to_yuv", [](py::object inHSV) {
        const Ints3 in = ReadDegreesPercent(inHSV, "an HSV colour");
        unsigned char y = 0;
        char u = 0, v = 0;
        Tesk::ColorHSVtoYUV(unsigned(in.a), unsigned(in.b), unsigned(in.c), y, u, v);
        return YUVTuple(y, u, v);
    }, py::arg("hsv"), "hsv_to_yuv(hsv) -> (y, u, v)");
    color.def("hsl_to_yuv", [](py::object inHSL) {
        const Ints3 in = ReadDegreesPercent(inHSL, "an HSL colour");
        unsigned char y = 0;
        char u = 0, v = 0;
        Tesk::ColorHSLtoYUV(unsigned(in.a), unsigned(in.b), unsigned(in.c), y, u, v);
        return YUVTuple(y, u, v);
    }, py::arg("hsl"), "hsl_to_yuv(hsl) -> (y, u, v)");
    color.def("yuv_to_hsv", [](py::object inYUV) {
        const Ints3 in = ReadYUV8(inYUV);
        // All three outputs get the marker because this function has no validity flags. Starting
        // from 0 would make an undefined hue look like a real hue of 0.
        unsigned int h = kUnwritten, s = kUnwritten, v = kUnwritten;
        Tesk::ColorYUVtoHSV(static_cast<unsigned char>(in.a), static_cast<char>(in.b), static_cast<char>(in.c), h, s, v);
        return py::make_tuple(OrNone(h), OrNone(s), OrNone(v));
    }, py::arg("yuv"), "yuv_to_hsv(yuv) -> (hue | None, saturation | None, value)");
    color.def("yuv_to_hsl", [](py::object inYUV) {
        const Ints3 in = ReadYUV8(inYUV);
        unsigned int h = kUnwritten, s = kUnwritten, l = kUnwritten;
        Tesk::ColorYUVtoHSL(static_cast<unsigned char>(in.a), static_cast<char>(in.b), static_cast<char>(in.c), h, s, l);
        return py::make_tuple(OrNone(h), OrNone(s), OrNone(l));
    }, py::arg("yuv"), "yuv_to_hsl(yuv) -> (hue | None, saturation | None, lightness)");

    // ---- analog forms
    DefFloat3(color, "rgb_to_ypbpr", &Tesk::ColorRGBToYPbPr, "a normalised RGB colour", "rgb_to_ypbpr(rgb) -> (y, pb, pr)\n\nRGB 0-1.");
    DefFloat3(color, "ypbpr_to_rgb", &Tesk::ColorYPbPrToRGB, "a Y'PbPr colour", "ypbpr_to_rgb(ypbpr) -> (r, g, b)");
    DefFloat3(color, "rgb_to_real_yuv", &Tesk::ColorRGBToRealYUV, "a normalised RGB colour", "rgb_to_real_yuv(rgb) -> (y, u, v)");
    DefFloat3(color, "ypbpr_to_real_yuv", &Tesk::ColorYPbPrToRealYUV, "a Y'PbPr colour", "ypbpr_to_real_yuv(ypbpr) -> (y, u, v)");
    DefFloat3(color, "ypbpr_to_yiq", &Tesk::ColorYPbPrToYIQ, "a Y'PbPr colour",
              "ypbpr_to_yiq(ypbpr) -> (y, i, q)\n\nThe chroma plane turned by 33 degrees.");
    DefFloat3(color, "yiq_to_ypbpr", &Tesk::ColorYIQtoYPbPr, "a YIQ colour", "yiq_to_ypbpr(yiq) -> (y, pb, pr)\n\nThe exact inverse of ypbpr_to_yiq.");
    color.def("pbpr_to_hue", [](py::object inPbPr) {
        // The one binding that takes two numbers, so it calls Items directly with a count of 2 and
        // converts the elements itself. It returns a bare float, not a one-element tuple.
        py::sequence items = Items(inPbPr, 2, "a (pb, pr) pair");
        float hue = 0;
        Tesk::ColorPbPrToHue(py::cast<float>(items[0]), py::cast<float>(items[1]), hue);
        return hue;
    }, py::arg("pbpr"), "pbpr_to_hue(pbpr) -> float\n\nThe hue of the chroma, 0-1 with pure red at 0.");
    color.def("ypbpr_to_hsl", [](py::object inYPbPr) {
        const Floats3 in = ReadFloats(inYPbPr, "a Y'PbPr colour");
        // NaN marks what the library leaves unwritten, and OrNone turns it into None. A NaN that
        // comes out of the calculation, as from NaN input, therefore also shows up as None.
        float h = kUnwrittenFloat, s = kUnwrittenFloat, l = kUnwrittenFloat;
        Tesk::ColorYPbPrToHSL(in.a, in.b, in.c, h, s, l);
        return py::make_tuple(OrNone(h), OrNone(s), OrNone(l));
    }, py::arg("ypbpr"), "ypbpr_to_hsl(ypbpr) -> (hue | None, saturation | None, lightness)\n\nNormalised (0-1).");
    DefFloatPair(color, "ypbpr_to_ire", &Tesk::ColorYPbPrToIRE, "a Y'PbPr colour",
                 "ypbpr_to_ire(ypbpr) -> (luma, chroma)\n\nIRE units (100 for white).");
    DefFloatPair(color, "rgb_to_ire", &Tesk::ColorRGBToIRE, "a normalised RGB colour", "rgb_to_ire(rgb) -> (luma, chroma)");
    DefFloatPair(color, "ypbpr_to_mv", &Tesk::ColorYPbPrToMV, "a Y'PbPr colour",
                 "ypbpr_to_mv(ypbpr) -> (luma, chroma)\n\nMillivolts (7.142857 mV an IRE unit).");
    DefFloatPair(color, "rgb_to_mv", &Tesk::ColorRGBToMV, "a normalised RGB colour", "rgb_to_mv(rgb) -> (luma, chroma)");

    // ---- legal colours
    color.def("make_rgb_ntsc_safe", [](py::object inRGB) {
        ParamColor<RGBColor> out;
        // The library's verdict is returned next to the colour and not raised as an error, so the
        // caller gets a nested tuple: the RGB triple first, then the bool.
        const bool legal = Tesk::MakeRGBNTSCSafe(ReadRGB(inRGB), out);
        return py::make_tuple(RGBTuple(out), legal);
    }, py::arg("rgb"), "make_rgb_ntsc_safe(rgb) -> ((r, g, b), True)\n\nThe library takes every colour as legal.");
    color.def("make_rgb_web_safe", [](py::object inRGB) {
        ParamColor<RGBColor> out;
        const bool unchanged = Tesk::MakeRGBWebSafe(ReadRGB(inRGB), out);
        return py::make_tuple(RGBTuple(out), unchanged);
    }, py::arg("rgb"), "make_rgb_web_safe(rgb) -> ((r, g, b), unchanged)\n\nThe top three bits of each value (0, 32, ..., 224).");
}

} // namespace teskpy
