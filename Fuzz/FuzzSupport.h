// Helpers shared by the fuzz targets: a property check that stops the run
// with a message, and independent validators of UTF-8 and UTF-16.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nuvacore/UTF16String.h"

// Stops the run (libFuzzer then saves the input) when inCondition is false.
#define FUZZ_CHECK(inCondition)                                                                   \
    do {                                                                                          \
        if (!(inCondition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #inCondition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

namespace fuzz {

// Length of the well-formed UTF-8 sequence at inText[inAt] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
inline std::size_t UTF8SequenceLength(const unsigned char* inText, std::size_t inLength, std::size_t inAt) {
    const unsigned char lead = inText[inAt];
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (inLength - inAt < length) return 0;
    if (inText[inAt + 1] < low || inText[inAt + 1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (inText[inAt + i] < 0x80 || inText[inAt + i] > 0xBF) return 0;
    return length;
}

// The number of leading bytes that are well-formed UTF-8 (whole sequences only).
inline std::size_t ValidUTF8Prefix(const unsigned char* inText, std::size_t inLength) {
    std::size_t at = 0;
    while (at < inLength) {
        const std::size_t length = UTF8SequenceLength(inText, inLength, at);
        if (length == 0) break;
        at += length;
    }
    return at;
}

inline bool IsValidUTF8(const unsigned char* inText, std::size_t inLength) {
    return ValidUTF8Prefix(inText, inLength) == inLength;
}
inline bool IsValidUTF8(const std::string& inText) {
    return IsValidUTF8(reinterpret_cast<const unsigned char*>(inText.data()), inText.size());
}
inline bool IsValidUTF8(const nuvacore::UTF8String& inText) { return IsValidUTF8(inText.data(), inText.size()); }

inline bool IsHighSurrogate(unsigned inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }
inline bool IsLowSurrogate(unsigned inUnit) { return inUnit >= 0xDC00 && inUnit <= 0xDFFF; }

// Calls inVisit(unit, index) for every surrogate of inText that has no partner.
template <class Visit>
void ForEachLoneSurrogate(const nuvacore::UTF16String& inText, Visit inVisit) {
    for (std::size_t i = 0; i < inText.size(); ++i) {
        if (IsHighSurrogate(inText[i]) && i + 1 < inText.size() && IsLowSurrogate(inText[i + 1])) {
            ++i;
            continue;
        }
        if (IsHighSurrogate(inText[i]) || IsLowSurrogate(inText[i])) inVisit(inText[i], i);
    }
}

inline bool HasLoneSurrogate(const nuvacore::UTF16String& inText) {
    bool found = false;
    ForEachLoneSurrogate(inText, [&](unsigned, std::size_t) { found = true; });
    return found;
}

// The bytes read as little-endian 16-bit units (an odd last byte is dropped).
inline nuvacore::UTF16String UnitsFromBytes(const unsigned char* inData, std::size_t inSize) {
    nuvacore::UTF16String units;
    units.reserve(inSize / 2);
    for (std::size_t i = 0; i + 1 < inSize; i += 2)
        units.push_back(static_cast<nuvacore::UTF16Char>(inData[i] | (inData[i + 1] << 8)));
    return units;
}

} // namespace fuzz
