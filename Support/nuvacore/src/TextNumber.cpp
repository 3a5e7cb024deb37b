// Reading numbers from text, strictly or leniently.
#include "nuvacore/text/StringToNumber.h"

#include <unicode/uchar.h>

#include <charconv>
#include <string>
#include <system_error>

namespace nuvacore {

namespace {

// Reads code points from UTF-16, unpaired surrogates as themselves.
class CodePointReader {
public:
    // Keeps a reference, not a copy: the text must outlive the reader and stay unchanged while it
    // is read.
    explicit CodePointReader(const UTF16String& inText) : mText(inText) {}

    bool AtEnd() const { return mPosition >= mText.size(); }
    std::size_t Position() const { return mPosition; }
    void Seek(std::size_t inPosition) { mPosition = inPosition; }

    // The code point at the position (or -1 at the end) without moving.
    UChar32 Peek(std::size_t* outWidth = nullptr) const {
        // The end leaves outWidth untouched. The -1 is no digit, sign or separator, so the parsing
        // code needs no separate end test before comparing.
        if (AtEnd()) return -1;
        const UTF16Char unit = mText[mPosition];
        if (unit >= 0xD800 && unit <= 0xDBFF && mPosition + 1 < mText.size()) {
            const UTF16Char next = mText[mPosition + 1];
            if (next >= 0xDC00 && next <= 0xDFFF) {
                if (outWidth) *outWidth = 2;
                // Each surrogate carries ten bits: D835 DFCE gives 0x10000 + (0x35 << 10) + 0x3CE
                // = 0x1D7CE.
                return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            }
        }
        if (outWidth) *outWidth = 1;
        return unit;
    }
    void Skip() {
        std::size_t width = 1;
        Peek(&width);
        mPosition += width;
    }

private:
    const UTF16String& mText;
    std::size_t mPosition = 0;
};

// Returns 0 to 9, or -1 for anything else, including the -1 that Peek gives at the end. With
// inAnyScript, decimal digits of other scripts count as well, so U+0663 gives 3.
int DigitValue(UChar32 inChar, bool inAnyScript) {
    if (inChar >= '0' && inChar <= '9') return inChar - '0';
    if (!inAnyScript || inChar < 0x80) return -1;
    if (u_charType(inChar) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(inChar);
}

bool IsGroupSeparator(UChar32 inChar) {
    return inChar == ' ' || inChar == 0x00A0 || inChar == 0x202F || inChar == 0x2009 || inChar == '\'' ||
           inChar == 0x2019;
}

// Appends the digits at the reader; in display text a group separator
// between two digits is dropped. Returns the number of digits read.
std::size_t ReadDigits(CodePointReader& ioReader, bool inDisplay, bool inAllowGroups, std::string& ioASCII) {
    std::size_t count = 0;
    for (;;) {
        const int value = DigitValue(ioReader.Peek(), inDisplay);
        if (value >= 0) {
            ioASCII += static_cast<char>('0' + value);
            ioReader.Skip();
            ++count;
            continue;
        }
        // A separator is dropped only if a digit follows at once. "1 234" reads as 1234, while "12
        // kg" stops after 12 and the reader goes back to the space, leaving it for the caller. Two
        // separators in a row also end the number.
        if (count > 0 && inDisplay && inAllowGroups && IsGroupSeparator(ioReader.Peek())) {
            const std::size_t separator = ioReader.Position();
            ioReader.Skip();
            if (DigitValue(ioReader.Peek(), inDisplay) >= 0) continue;
            ioReader.Seek(separator);
        }
        return count;
    }
}

void SkipWhiteSpace(CodePointReader& ioReader) {
    while (!ioReader.AtEnd() && u_isUWhiteSpace(ioReader.Peek())) ioReader.Skip();
}

} // namespace

// Rewrites the number as plain ASCII, then lets std::from_chars convert it. outValue is set only
// on success; on failure it keeps its old value.
bool StringToNumber(const UTF16String& inText, unsigned int inFlags, double& outValue) {
    const bool display = (inFlags & StringToNumberFlags::kDisplayText) != 0;
    const bool allowTrailing = (inFlags & StringToNumberFlags::kAllowTrailingText) != 0;
    CodePointReader reader(inText);
    std::string ascii;

    if (display) SkipWhiteSpace(reader);
    const UChar32 sign = reader.Peek();
    if (sign == '-' || (display && sign == 0x2212)) {
        ascii += '-';
        reader.Skip();
    } else if (sign == '+') {
        // The plus is dropped because std::from_chars does not accept a leading one.
        reader.Skip();
    }

    std::size_t digits = ReadDigits(reader, display, true, ascii);
    const UChar32 point = reader.Peek();
    // In display text a comma is a decimal point, not a group separator: "1,234" reads as 1.234.
    if (point == '.' || (display && point == ',')) {
        const std::size_t pointPosition = reader.Position();
        reader.Skip();
        std::string fraction;
        // Groups are off after the point, so in "1.5 2" the number ends at 1.5.
        const std::size_t fractionDigits = ReadDigits(reader, display, false, fraction);
        if (digits + fractionDigits == 0) {
            // A point without digits on either side is no number; the count stays zero and the
            // check below fails. A point after digits, as in "5.", is consumed and adds nothing.
            reader.Seek(pointPosition);
        } else if (fractionDigits > 0) {
            if (digits == 0) ascii += '0';
            ascii += '.';
            ascii += fraction;
            // Counting the fraction lets ".5" pass the check for digits below.
            digits += fractionDigits;
        }
    }
    if (digits == 0) return false;

    const UChar32 exponent = reader.Peek();
    // An exponent counts only if digits follow. In "5em" the reader returns to the "e", which then
    // is trailing text, accepted or refused by the flag.
    if (exponent == 'e' || exponent == 'E') {
        const std::size_t exponentPosition = reader.Position();
        std::string exponentText = "e";
        reader.Skip();
        const UChar32 exponentSign = reader.Peek();
        if (exponentSign == '-' || exponentSign == '+' || (display && exponentSign == 0x2212)) {
            exponentText += exponentSign == '+' ? '+' : '-';
            reader.Skip();
        }
        if (ReadDigits(reader, display, false, exponentText) > 0) {
            // Index 0 holds the "e", so a sign can only be at index 1: "e+5" becomes "e5", and
            // "e-5" stays.
            if (exponentText[1] == '+') exponentText.erase(1, 1);
            ascii += exponentText;
        } else {
            reader.Seek(exponentPosition);
        }
    }

    if (display) SkipWhiteSpace(reader);
    if (!reader.AtEnd() && !allowTrailing) return false;

    double value = 0.0;
    const std::from_chars_result parsed = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // A value outside the range of double, such as 1e999, is reported through ec and fails here.
    if (parsed.ec != std::errc() || parsed.ptr != ascii.data() + ascii.size()) return false;
    outValue = value;
    return true;
}

// Returns 0.0 both for a real zero and for unreadable text; use the other overload to tell them
// apart.
double StringToNumber(const UTF16String& inText, unsigned int inFlags) {
    double value = 0.0;
    return StringToNumber(inText, inFlags, value) ? value : 0.0;
}

} // namespace nuvacore
