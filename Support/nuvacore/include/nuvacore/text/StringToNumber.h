// Reading numbers from text.
#pragma once

#include "nuvacore/Config.h"
#include "nuvacore/UTF16String.h"

namespace nuvacore {

// Flags of StringToNumber, combined with "|".
namespace StringToNumberFlags {
enum Type : unsigned int {
    // The text is exactly a number in the C form: an optional "+" or "-",
    // digits with an optional "." and fraction, an optional exponent ("e" or
    // "E", optional sign, digits). At least one digit before or after the ".".
    kStrict = 0,
    // The text is a number as a user types it: white space around it is
    // ignored; digits of any script (full-width ones too) count; "-" may also
    // be U+2212 MINUS SIGN; "," is accepted as the decimal separator in place
    // of "."; spaces, no-break spaces and apostrophes between digits of the
    // integer part group them and are dropped.
    kDisplayText = 1,
    // Reading stops at the first character that cannot continue the number
    // instead of failing (as strtod does); the number must still start the text.
    kAllowTrailingText = 2
};
} // namespace StringToNumberFlags

// Reads the text as a double under inFlags. True with outValue set on
// success; false (outValue unchanged) when the text is no number under those
// flags, or its value is outside the range of double.
NUVACORE_API bool StringToNumber(const UTF16String& inText, unsigned int inFlags, double& outValue);
// The same, answering 0.0 when the text is no number.
NUVACORE_API double StringToNumber(const UTF16String& inText, unsigned int inFlags);

} // namespace nuvacore
