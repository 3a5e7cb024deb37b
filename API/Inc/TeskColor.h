// Colour conversions between 8-bit RGB, HSV, HSL, studio-range YUV (BT.601),
// normalised YUV and its polar form, analog Y'PbPr, YIQ and "real" YUV, and
// analog video levels in IRE units and millivolts. All are pure functions.
//
// Usage:
//   const ParamColor<RGBColor> gold(208, 161, 43);
//   unsigned int hue = 0, saturation = 0, value = 0;
//   bool hueValid = false;
//   ColorRGBtoHSV(gold, hue, saturation, value, &hueValid, nullptr);   // 43, 79, 82
//   unsigned char y = 0;
//   char u = 0, v = 0;
//   ColorRGBtoYUV(gold, y, u, v);                                     // 154, -59, 29
//
// Rules shared by the functions (this library's own, kept on purpose):
// - A magnitude is below the threshold when smaller than 0.0001f; hue and
//   saturation below it are not written, and the validity flags say so
//   (hue flag, then saturation flag; a null flag pointer is skipped; outputs
//   not written keep the caller's values).
// - Integer outputs round half up (add 0.5, truncate); a value that is not a
//   number or is below zero rounds to 0. RGB outputs of the HSV and HSL
//   conversions are trunc(c x 255 + 0.5), of which the low 8 bits are stored.
// - RGB inputs are the low bytes of the 16-bit fields.
// - HSL saturation is max - min itself (not divided by max + min or by
//   2 - max - min), and MakeRGBNTSCSafe takes every colour as already legal.
#pragma once

#include "TeskTypes.h"

namespace Tesk {

// Red, green and blue, each a 16-bit field carrying an 8-bit value.
struct RGBColor {
    //@{
    // The channel, 0-255 in the low byte.
    UInt16 red;
    UInt16 green;
    UInt16 blue;
    //@}
};

template <class ColorRecord>
class ParamColor;

// The library's colour value over RGBColor.
template <>
class ParamColor<RGBColor> : public RGBColor {
public:
    //@{
    constexpr ParamColor() : RGBColor{0, 0, 0} {}
    // Black, the given channels, or a copy of inColor.
    constexpr ParamColor(UInt16 inRed, UInt16 inGreen, UInt16 inBlue) : RGBColor{inRed, inGreen, inBlue} {}
    constexpr explicit ParamColor(const RGBColor& inColor) : RGBColor(inColor) {}
    //@}

    //@{
    // Equal when all three channels are.
    friend constexpr bool operator==(const ParamColor& inA, const ParamColor& inB) {
        return inA.red == inB.red && inA.green == inB.green && inA.blue == inB.blue;
    }
    friend constexpr bool operator!=(const ParamColor& inA, const ParamColor& inB) { return !(inA == inB); }
    //@}
};

template <class T>
// y, u and v.
struct YUVParamColor {
    T y;  // luma
    T u;  // blue-difference chroma
    T v;  // red-difference chroma
};

// y, hue (radians) and saturation: the polar form of u and v.
template <class T>
struct YHSParamColor {
    T y;           // luma
    T hue;         // the angle of (u, v), in radians
    T saturation;  // the length of (u, v)
};

// ---------------------------------------------------------------- YUV forms
// y / 255, (u - 128) / 255, (v - 128) / 255.
TESK_API void ConvertYUVColor8ToYUVColor32(const YUVParamColor<unsigned char>& inColor, YUVParamColor<float>& outColor);
// trunc(y x 255), trunc(u x 255 + 128), trunc(v x 255 + 128), each its low 8 bits (0 for a value that is not a number).
TESK_API void ConvertYUVColor32ToYUVColor8(const YUVParamColor<float>& inColor, YUVParamColor<unsigned char>& outColor);
// y; hue = atan2(v, u) in radians (-pi to pi); saturation = sqrt(u^2 + v^2).
TESK_API void ConvertYUVColor32ToYHSColor32(const YUVParamColor<float>& inColor, YHSParamColor<float>& outColor);
// y; u = cos(hue) x saturation; v = sin(hue) x saturation.
TESK_API void ConvertYHSColor32ToYUVColor32(const YHSParamColor<float>& inColor, YUVParamColor<float>& outColor);

// ---------------------------------------------------------------- RGB, HSV, HSL (degrees, percent)
// Hue in degrees, saturation and value in percent. Black writes only v (0),
// both flags false; a grey writes s (0) and v, hue flag false.
TESK_API void ColorRGBtoHSV(const ParamColor<RGBColor>& inColor, unsigned int& outHue, unsigned int& outSaturation,
                            unsigned int& outValue, bool* outHueValid = nullptr, bool* outSaturationValid = nullptr);
// A hue above 360 uses the formulas of the first sextant.
TESK_API void ColorHSVtoRGB(unsigned int inHue, unsigned int inSaturation, unsigned int inValue,
                            ParamColor<RGBColor>& outColor);
// Hue in degrees, saturation (max - min) and lightness in percent. A lightness
// below the threshold writes only l, both flags false.
TESK_API void ColorRGBtoHSL(const ParamColor<RGBColor>& inColor, unsigned int& outHue, unsigned int& outSaturation,
                            unsigned int& outLightness, bool* outHueValid = nullptr, bool* outSaturationValid = nullptr);
// A hue of 360 or more gives black.
TESK_API void ColorHSLtoRGB(unsigned int inHue, unsigned int inSaturation, unsigned int inLightness,
                            ParamColor<RGBColor>& outColor);
// The hue unchanged; saturation and value of the unrounded RGB (s itself when black).
TESK_API void ColorHSLtoHSV(unsigned int inHue, unsigned int inSaturation, unsigned int inLightness,
                            unsigned int& outHue, unsigned int& outSaturation, unsigned int& outValue);
// The hue unchanged; saturation and lightness of the unrounded RGB (s itself when black).
TESK_API void ColorHSVtoHSL(unsigned int inHue, unsigned int inSaturation, unsigned int inValue, unsigned int& outHue,
                            unsigned int& outSaturation, unsigned int& outLightness);

// ---------------------------------------------------------------- normalised forms (0-1, hue a full turn = 1)
// v always; s when max >= 0.0001; h when also s >= 0.0001.
TESK_API void NormalizedRGBtoHSV(float inRed, float inGreen, float inBlue, float& outHue, float& outSaturation,
                                 float& outValue, bool* outHueValid = nullptr, bool* outSaturationValid = nullptr);
// Writes nothing when the hue's sextant is outside 0-5 (a hue below 0 or above 1).
TESK_API void NormalizedHSVtoRGB(float inHue, float inSaturation, float inValue, float& outRed, float& outGreen,
                                 float& outBlue);
// l always; s = max - min when l >= 0.0001; h when also s >= 0.0001.
TESK_API void NormalizedRGBtoHSL(float inRed, float inGreen, float inBlue, float& outHue, float& outSaturation,
                                 float& outLightness, bool* outHueValid = nullptr, bool* outSaturationValid = nullptr);
// Black for a sextant outside 0-5 or when l(1 + s) (or l + s - ls) is not above 0.
TESK_API void NormalizedHSLtoRGB(float inHue, float inSaturation, float inLightness, float& outRed, float& outGreen,
                                 float& outBlue);

// ---------------------------------------------------------------- 8-bit studio-range YUV (BT.601)
// Y 16-235 for legal colours; u and v centred on 0. Each clamped to its 8-bit range.
TESK_API void ColorRGBtoYUV(const ParamColor<RGBColor>& inColor, unsigned char& outY, char& outU, char& outV);
// Truncated and clamped to 0-255; true when at least one channel was within 0-255 before clamping.
TESK_API bool ColorYUVtoRGB(unsigned char inY, char inU, char inV, ParamColor<RGBColor>& outColor);
// The same in float, each channel rounded to nearest (halves away from zero) and clamped.
TESK_API void ColorYUVtoRGBf(float inY, float inU, float inV, ParamColor<RGBColor>& outColor);
//@{
// HSV or HSL to YUV and back, by way of RGB: the conversions above, one
// after the other (without validity flags).
TESK_API void ColorHSVtoYUV(unsigned int inHue, unsigned int inSaturation, unsigned int inValue, unsigned char& outY,
                            char& outU, char& outV);
TESK_API void ColorYUVtoHSV(unsigned char inY, char inU, char inV, unsigned int& outHue, unsigned int& outSaturation,
                            unsigned int& outValue);
TESK_API void ColorHSLtoYUV(unsigned int inHue, unsigned int inSaturation, unsigned int inLightness,
                            unsigned char& outY, char& outU, char& outV);
TESK_API void ColorYUVtoHSL(unsigned char inY, char inU, char inV, unsigned int& outHue, unsigned int& outSaturation,
                            unsigned int& outLightness);
//@}

// ---------------------------------------------------------------- analog forms (RGB 0-1)

//@{
// RGB to analog Y'PbPr and back.
TESK_API void ColorRGBToYPbPr(float inRed, float inGreen, float inBlue, float& outY, float& outPb, float& outPr);
TESK_API void ColorYPbPrToRGB(float inY, float inPb, float inPr, float& outRed, float& outGreen, float& outBlue);
//@}
//@{
// RGB or Y'PbPr to "real" YUV.
TESK_API void ColorRGBToRealYUV(float inRed, float inGreen, float inBlue, float& outY, float& outU, float& outV);
TESK_API void ColorYPbPrToRealYUV(float inY, float inPb, float inPr, float& outY, float& outU, float& outV);
//@}
//@{
// A rotation of the chroma plane by 33 degrees, and its exact inverse.
TESK_API void ColorYPbPrToYIQ(float inY, float inPb, float inPr, float& outY, float& outI, float& outQ);
TESK_API void ColorYIQtoYPbPr(float inY, float inI, float inQ, float& outY, float& outPb, float& outPr);
//@}
// The hue of the chroma, 0-1 with pure red at 0.
TESK_API void ColorPbPrToHue(float inPb, float inPr, float& outHue);
// l always; s = max - min when l >= 0.0001; h when also s >= 0.0001 (outputs not written keep their values).
TESK_API void ColorYPbPrToHSL(float inY, float inPb, float inPr, float& outHue, float& outSaturation,
                              float& outLightness);
//@{
// Luma and chroma amplitude in IRE units (100 for white).
TESK_API void ColorYPbPrToIRE(float inY, float inPb, float inPr, float& outLuma, float& outChroma);
TESK_API void ColorRGBToIRE(float inRed, float inGreen, float inBlue, float& outLuma, float& outChroma);
//@}
//@{
// The same in millivolts (7.142857 mV an IRE unit).
TESK_API void ColorYPbPrToMV(float inY, float inPb, float inPr, float& outLuma, float& outChroma);
TESK_API void ColorRGBToMV(float inRed, float inGreen, float inBlue, float& outLuma, float& outChroma);
//@}

// ---------------------------------------------------------------- legal colours
// Copies the colour and answers true: every colour is taken as legal.
TESK_API bool MakeRGBNTSCSafe(const ParamColor<RGBColor>& inColor, ParamColor<RGBColor>& outColor);
// Keeps the top three bits of each 8-bit value (0, 32, ..., 224; not the
// multiples of 51); true when nothing changed.
TESK_API bool MakeRGBWebSafe(const ParamColor<RGBColor>& inColor, ParamColor<RGBColor>& outColor);

} // namespace Tesk
