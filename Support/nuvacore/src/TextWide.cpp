// Conversions between UTF-16 and wide strings.
#include "nuvacore/text/WideString.h"

#include <cstdint>

namespace nuvacore { namespace utility {

// Null gives an empty string. Surrogate values in the input are copied as they stand.
UTF16String WcharToUTF16(const wchar_t* inZeroTerminated) {
    UTF16String result;
    if (!inZeroTerminated) return result;
    for (const wchar_t* in = inZeroTerminated; *in != 0; ++in) {
        // The unsigned cast turns a negative wchar_t into a huge value, which ends as U+FFFD
        // below.
        const std::uint32_t value = static_cast<std::uint32_t>(*in);
        if (value <= 0xFFFF) {
            result += static_cast<UTF16Char>(value);
        } else if (value <= 0x10FFFF) {
            // U+1F600 minus 0x10000 is 0xF600: its upper bits, 0x3D, give D83D, and its low ten
            // bits, 0x200, give DE00.
            result += static_cast<UTF16Char>(((value - 0x10000) >> 10) + 0xD800);
            result += static_cast<UTF16Char>(((value - 0x10000) & 0x3FF) | 0xDC00);
        } else {
            result += static_cast<UTF16Char>(0xFFFD);
        }
    }
    return result;
}

// Goes by size, so embedded zeros survive. An unpaired surrogate becomes U+FFFD and does not
// survive a round trip.
std::wstring UTF16ToWstring(const UTF16String& inText) {
    std::wstring result;
    result.reserve(inText.size());
    for (std::size_t i = 0; i < inText.size(); ++i) {
        const UTF16Char unit = inText[i];
        if (unit < 0xD800 || unit > 0xDFFF) {
            result += static_cast<wchar_t>(unit);
        } else if (unit <= 0xDBFF && i + 1 < inText.size() && inText[i + 1] >= 0xDC00 && inText[i + 1] <= 0xDFFF) {
            result += static_cast<wchar_t>((unit - 0xD800) * 0x400 + (inText[i + 1] - 0xDC00) + 0x10000);
            // The low surrogate is already used; without this step it would be read again as
            // unpaired.
            ++i;
        } else {
            result += static_cast<wchar_t>(0xFFFD);
        }
    }
    return result;
}

}} // namespace nuvacore::utility
