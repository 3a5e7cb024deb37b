#include "Linux/LinuxPathConversion.h"

#include <unistd.h>

#include <cstdlib>

namespace Tesk { namespace Linux {

namespace {

constexpr StringChar kEscapeBase = 0xDC00;
constexpr StringChar kFirstEscape = 0xDC80;
constexpr StringChar kLastEscape = 0xDCFF;

inline bool IsContinuation(unsigned char inByte) { return (inByte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at inText[0] (at most
// inAvailable bytes), or 0 when it is not one; the code point goes to outCode.
std::size_t DecodeOne(const unsigned char* inText, std::size_t inAvailable, char32_t& outCode) {
    const unsigned char lead = inText[0];
    if (lead < 0x80) {
        outCode = lead;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        outCode = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        outCode = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;        // no overlong forms
        else if (lead == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        outCode = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        else if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (inAvailable < length) return 0;
    if (inText[1] < low || inText[1] > high) return 0;
    outCode = (outCode << 6) | (inText[1] & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if (!IsContinuation(inText[i])) return 0;
        outCode = (outCode << 6) | (inText[i] & 0x3F);
    }
    return length;
}

void AppendUTF8(std::string& ioOut, char32_t inCode) {
    if (inCode < 0x80) {
        ioOut.push_back(static_cast<char>(inCode));
    } else if (inCode < 0x800) {
        ioOut.push_back(static_cast<char>(0xC0 | (inCode >> 6)));
        ioOut.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
    } else if (inCode < 0x10000) {
        ioOut.push_back(static_cast<char>(0xE0 | (inCode >> 12)));
        ioOut.push_back(static_cast<char>(0x80 | ((inCode >> 6) & 0x3F)));
        ioOut.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
    } else {
        ioOut.push_back(static_cast<char>(0xF0 | (inCode >> 18)));
        ioOut.push_back(static_cast<char>(0x80 | ((inCode >> 12) & 0x3F)));
        ioOut.push_back(static_cast<char>(0x80 | ((inCode >> 6) & 0x3F)));
        ioOut.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
    }
}

} // namespace

std::string PathToNative(const String& inPath) {
    std::string out;
    out.reserve(inPath.size());
    const std::size_t count = inPath.size();
    for (std::size_t i = 0; i < count; ++i) {
        const StringChar unit = inPath[i];
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < count && inPath[i + 1] >= 0xDC00 && inPath[i + 1] <= 0xDFFF) {
                AppendUTF8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(inPath[i + 1]) - 0xDC00));
                ++i;
            } else {
                AppendUTF8(out, 0xFFFD);
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (unit >= kFirstEscape && unit <= kLastEscape) out.push_back(static_cast<char>(unit - kEscapeBase));
            else AppendUTF8(out, 0xFFFD);
        } else {
            AppendUTF8(out, unit);
        }
    }
    return out;
}

String PathFromNative(const char* inBytes, std::size_t inLength) {
    String out;
    if (inBytes == nullptr || inLength == 0) return out;
    out.reserve(inLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(inBytes);
    std::size_t i = 0;
    while (i < inLength) {
        if (bytes[i] < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        char32_t code = 0;
        const std::size_t length = DecodeOne(bytes + i, inLength - i, code);
        if (length == 0) {
            out.push_back(static_cast<StringChar>(kEscapeBase + bytes[i]));
            ++i;
        } else if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<StringChar>(0xD800 + (code >> 10)));
            out.push_back(static_cast<StringChar>(0xDC00 + (code & 0x3FF)));
            i += length;
        } else {
            out.push_back(static_cast<StringChar>(code));
            i += length;
        }
    }
    return out;
}

String PathFromNative(const std::string& inBytes) { return PathFromNative(inBytes.data(), inBytes.size()); }

std::string NormalizedNativePath(const String& inPath) {
    std::string native = PathToNative(inPath);
    if (native.empty() || native[0] == '/') return native;
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) return native;
    std::string absolute(current);
    std::free(current);
    if (absolute.empty() || absolute[0] != '/') return native;
    if (absolute.back() != '/') absolute.push_back('/');
    absolute += native;
    return absolute;
}

bool IsUsableNativePath(const std::string& inNative) {
    return !inNative.empty() && inNative.find('\0') == std::string::npos;
}

bool ToNativePath(const String& inPath, std::string& outNative) {
    outNative = PathToNative(inPath);
    return IsUsableNativePath(outNative);
}

}} // namespace Tesk::Linux
