// nuvacore::StringToNumber: the strict form against an independent reading of
// the C grammar (values from strtod), and the relations between the flags.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "nuvacore/text/StringToNumber.h"

using nuvacore::UTF16String;
namespace Flags = nuvacore::StringToNumberFlags;

namespace {

bool IsDigit(unsigned inUnit) { return inUnit >= '0' && inUnit <= '9'; }

// The length of the longest prefix of inText that is a number in the C form
// ([+-]? (d+ (. d*)? | . d+) ([eE] [+-]? d+)?), 0 when there is none.
std::size_t StrictPrefix(const UTF16String& inText) {
    std::size_t at = 0;
    if (at < inText.size() && (inText[at] == '+' || inText[at] == '-')) ++at;
    std::size_t digits = 0;
    while (at < inText.size() && IsDigit(inText[at])) ++at, ++digits;
    if (at < inText.size() && inText[at] == '.') {
        std::size_t fraction = 0;
        std::size_t after = at + 1;
        while (after < inText.size() && IsDigit(inText[after])) ++after, ++fraction;
        if (digits + fraction > 0) at = after;
        digits += fraction;
    }
    if (digits == 0) return 0;
    if (at < inText.size() && (inText[at] == 'e' || inText[at] == 'E')) {
        std::size_t after = at + 1;
        if (after < inText.size() && (inText[after] == '+' || inText[after] == '-')) ++after;
        std::size_t exponent = 0;
        while (after < inText.size() && IsDigit(inText[after])) ++after, ++exponent;
        if (exponent > 0) at = after;
    }
    return at;
}

// strtod of ASCII text; false when it is out of range.
bool ReferenceValue(const UTF16String& inText, double& outValue) {
    const std::string ascii(inText.begin(), inText.end());
    errno = 0;
    char* end = nullptr;
    outValue = std::strtod(ascii.c_str(), &end);
    FUZZ_CHECK(end == ascii.c_str() + ascii.size());
    return errno != ERANGE;
}

bool SameValue(double inA, double inB) {
    return inA == inB && std::signbit(inA) == std::signbit(inB);
}

void CheckStrict(const UTF16String& inText, unsigned inExtraFlags) {
    const bool trailing = (inExtraFlags & Flags::kAllowTrailingText) != 0;
    const std::size_t prefix = StrictPrefix(inText);
    const bool grammatical = prefix > 0 && (trailing || prefix == inText.size());

    double value = 12345.0;
    const bool read = nuvacore::StringToNumber(inText, Flags::kStrict | inExtraFlags, value);
    if (!grammatical) {
        FUZZ_CHECK(!read);
        FUZZ_CHECK(value == 12345.0);
        return;
    }
    double expected = 0.0;
    const bool inRange = ReferenceValue(inText.substr(0, prefix), expected);
    if (read) {
        FUZZ_CHECK(SameValue(value, expected) || (!inRange && expected == 0.0 && value == 0.0));
    } else {
        // Refused only for a value outside the range of double.
        FUZZ_CHECK(!inRange);
        FUZZ_CHECK(value == 12345.0);
    }
}

void CheckFlagRelations(const UTF16String& inText) {
    double strict = 0, strictTrailing = 0, display = 0, displayTrailing = 0;
    const bool readStrict = nuvacore::StringToNumber(inText, Flags::kStrict, strict);
    const bool readStrictTrailing = nuvacore::StringToNumber(inText, Flags::kAllowTrailingText, strictTrailing);
    const bool readDisplay = nuvacore::StringToNumber(inText, Flags::kDisplayText, display);
    const bool readDisplayTrailing =
        nuvacore::StringToNumber(inText, Flags::kDisplayText | Flags::kAllowTrailingText, displayTrailing);

    for (double value : {strict, strictTrailing, display, displayTrailing}) FUZZ_CHECK(std::isfinite(value));
    // Each flag only widens what is read, and a number read stays the same number.
    if (readStrict) {
        FUZZ_CHECK(readStrictTrailing && SameValue(strict, strictTrailing));
        FUZZ_CHECK(readDisplay && SameValue(strict, display));
    }
    if (readDisplay) FUZZ_CHECK(readDisplayTrailing && SameValue(display, displayTrailing));

    // White space around display text is ignored.
    if (readDisplay) {
        UTF16String padded = inText;
        padded.insert(padded.begin(), ' ');
        padded.push_back(0x3000);
        double paddedValue = 0;
        FUZZ_CHECK(nuvacore::StringToNumber(padded, Flags::kDisplayText, paddedValue));
        FUZZ_CHECK(SameValue(paddedValue, display));
    }

    const double shortForm = nuvacore::StringToNumber(inText, Flags::kDisplayText);
    FUZZ_CHECK(SameValue(shortForm, readDisplay ? display : 0.0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    if (inSize > 2048) return 0;
    // Short inputs as bytes (so that the fuzzer finds the ASCII grammar fast),
    // inputs starting with 0xFF as UTF-16 units.
    const UTF16String text = inSize > 0 && inData[0] == 0xFF
                                 ? fuzz::UnitsFromBytes(inData + 1, inSize - 1)
                                 : UTF16String(inData, inData + inSize);
    CheckStrict(text, 0);
    CheckStrict(text, Flags::kAllowTrailingText);
    CheckFlagRelations(text);
    return 0;
}
