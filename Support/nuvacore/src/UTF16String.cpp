// UTF-8 and UTF-16 conversions: replacing and escaping forms, with an ASCII
// fast path in both directions.
#include "nuvacore/UTF16String.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Malformed UTF-8 is replaced the way the Unicode standard recommends
// ("maximal subpart" substitution, as ICU, the WHATWG encoding standard and
// Python do): each maximal prefix of a well-formed sequence, or a single byte
// that starts none, becomes one U+FFFD. The byte that breaks a sequence is
// not consumed with it, so a truncated sequence never swallows the next
// character.
//
// Both directions keep runs of ASCII on a fast path that handles 16 units at
// a time; a result never needs more units than the source has bytes (UTF-8 to
// UTF-16) or more than three bytes per source unit (UTF-16 to UTF-8), which
// lets the fast path store whole blocks without per-unit bound checks.

namespace nuvacore {

namespace {

constexpr UTF16Char kReplacementUnit = 0xFFFD;
// Bytes that do not decode travel as U+DC00 + byte in the escaping forms.
constexpr UTF16Char kEscapeBase = 0xDC00;
constexpr UTF16Char kFirstEscape = 0xDC80;
constexpr UTF16Char kLastEscape = 0xDCFF;
constexpr std::size_t kStackUnits = 512;

inline bool IsContinuation(UTF8Char inByte) {
    return (inByte & 0xC0) == 0x80;
}

inline unsigned CountTrailingZeros(unsigned inValue) {
    return static_cast<unsigned>(__builtin_ctz(inValue));
}

// Widens the leading ASCII bytes of [ioIn, inEnd) to ioOut; stops at the
// first byte >= 0x80 or when fewer than 16 bytes remain. ioOut must have
// room for as many units as there are bytes left.
inline void WidenASCIIRun(const UTF8Char*& ioIn, const UTF8Char* inEnd, UTF16Char*& ioOut) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (inEnd - ioIn >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ioIn));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ioOut), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ioOut + 8), _mm_unpackhi_epi8(bytes, zero));
        const unsigned highBits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (highBits != 0) {
            const unsigned ascii = CountTrailingZeros(highBits);
            ioIn += ascii;
            ioOut += ascii;
            return;
        }
        ioIn += 16;
        ioOut += 16;
    }
#else
    while (inEnd - ioIn >= 8) {
        std::uint64_t word;
        std::memcpy(&word, ioIn, sizeof word);
        if (word & 0x8080808080808080ull) return;
        for (int i = 0; i < 8; ++i) ioOut[i] = ioIn[i];
        ioIn += 8;
        ioOut += 8;
    }
#endif
}

// Narrows the leading ASCII units of [ioIn, inEnd) to ioOut; stops at the
// first unit >= 0x80 or when fewer than 16 units remain. ioOut must have
// room for three bytes per unit left.
inline void NarrowASCIIRun(const UTF16Char*& ioIn, const UTF16Char* inEnd, UTF8Char*& ioOut) {
#if defined(__SSE2__)
    const __m128i highMask = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (inEnd - ioIn >= 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ioIn));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ioIn + 8));
        const __m128i lowASCII = _mm_cmpeq_epi16(_mm_and_si128(low, highMask), zero);
        const __m128i highASCII = _mm_cmpeq_epi16(_mm_and_si128(high, highMask), zero);
        // One bit per unit: set where the unit is ASCII.
        const unsigned asciiBits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lowASCII, highASCII)));
        if (__builtin_expect(asciiBits != 0xFFFF, 0)) {
            const unsigned ascii = CountTrailingZeros(~asciiBits);
            for (unsigned i = 0; i < ascii; ++i) ioOut[i] = static_cast<UTF8Char>(ioIn[i]);
            ioIn += ascii;
            ioOut += ascii;
            return;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ioOut), _mm_packus_epi16(low, high));
        ioIn += 16;
        ioOut += 16;
        // A run this long likely goes on: 32 units at a time while it does.
        while (inEnd - ioIn >= 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ioIn));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ioIn + 8));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ioIn + 16));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ioIn + 24));
            const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(all, highMask), zero)) != 0xFFFF) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ioOut), _mm_packus_epi16(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ioOut + 16), _mm_packus_epi16(c, d));
            ioIn += 32;
            ioOut += 32;
        }
    }
#else
    while (inEnd - ioIn >= 4) {
        std::uint64_t word;
        std::memcpy(&word, ioIn, sizeof word);
        if (word & 0xFF80FF80FF80FF80ull) return;
        for (int i = 0; i < 4; ++i) ioOut[i] = static_cast<UTF8Char>(ioIn[i]);
        ioIn += 4;
        ioOut += 4;
    }
#endif
}

inline bool IsHighSurrogate(UTF16Char inUnit) {
    return inUnit >= 0xD800 && inUnit <= 0xDBFF;
}
inline bool IsLowSurrogate(UTF16Char inUnit) {
    return inUnit >= 0xDC00 && inUnit <= 0xDFFF;
}

// The UTF-8 length of the character at ioIndex, which moves past it.
inline std::size_t UTF8BytesAt(const UTF16Char* inText, std::size_t inLength, std::size_t& ioIndex) {
    const UTF16Char unit = inText[ioIndex++];
    if (unit < 0x80) return 1;
    if (unit < 0x800) return 2;
    if (IsHighSurrogate(unit) && ioIndex < inLength && IsLowSurrogate(inText[ioIndex])) {
        ++ioIndex;
        return 4;
    }
    return 3;
}

template <typename CharT>
std::size_t ZeroTerminatedLength(const CharT* inText) {
    if (!inText) return 0;
    std::size_t length = 0;
    while (inText[length] != 0) ++length;
    return length;
}

template <typename StringT>
StringT ToUTF8(const UTF16Char* inText, std::size_t inLength) {
    using Unit = typename StringT::value_type;
    if (inLength == 0) return StringT();
    if (inLength <= kStackUnits) {
        UTF8Char buffer[3 * kStackUnits];
        const std::size_t written = ConvertUTF16toUTF8(inText, inLength, buffer);
        return StringT(reinterpret_cast<const Unit*>(buffer), written);
    }
    // The converter writes exactly the counted bytes, so the result is
    // allocated once at its final size.
    StringT result;
    result.resize(UTF8LengthOfUTF16(inText, inLength));
    ConvertUTF16toUTF8(inText, inLength, reinterpret_cast<UTF8Char*>(&result[0]));
    return result;
}

UTF16String ToUTF16(const UTF8Char* inText, std::size_t inLength, bool* outError, std::size_t* outErrorOffset) {
    if (inLength == 0 || !inText) {
        if (outError) *outError = false;
        if (outErrorOffset) *outErrorOffset = 0;
        return UTF16String();
    }
    if (inLength <= kStackUnits) {
        UTF16Char buffer[kStackUnits];
        const std::size_t written = ConvertUTF8toUTF16(inText, inLength, buffer, outError, outErrorOffset);
        return UTF16String(buffer, written);
    }
    UTF16String result;
    result.resize(inLength);
    const std::size_t written = ConvertUTF8toUTF16(inText, inLength, &result[0], outError, outErrorOffset);
    result.resize(written);
    // Text of mostly multi-byte characters leaves much of the bound unused.
    if (inLength - written > inLength / 2) result.shrink_to_fit();
    return result;
}

// Both decoders: kEscape writes the bytes of a malformed subpart as U+DC00 +
// byte each instead of one U+FFFD for the subpart.
template <bool kEscape>
std::size_t DecodeUTF8(const UTF8Char* inText, std::size_t inLength, UTF16Char* outText, bool* outError,
                       std::size_t* outErrorOffset) {
    const UTF8Char* in = inText;
    const UTF8Char* const end = inText + inLength;
    UTF16Char* out = outText;
    bool failed = false;
    std::size_t failedAt = 0;

    while (in < end) {
        const UTF8Char lead = *in;
        if (lead < 0x80) {
            // The block path pays only for runs of ASCII, not for a lone
            // space between words of other scripts.
            if (end - in > 1 && in[1] < 0x80) WidenASCIIRun(in, end, out);
            while (in < end && *in < 0x80) *out++ = *in++;
            continue;
        }
        const std::size_t available = static_cast<std::size_t>(end - in);
        std::size_t consumed = 1;  // bytes of a malformed subpart
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (available >= 2 && IsContinuation(in[1])) {
                *out++ = static_cast<UTF16Char>(((lead & 0x1F) << 6) | (in[1] & 0x3F));
                in += 2;
                continue;
            }
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            // E0 excludes overlong forms, ED excludes encoded surrogates.
            const UTF8Char low = lead == 0xE0 ? 0xA0 : 0x80;
            const UTF8Char high = lead == 0xED ? 0x9F : 0xBF;
            if (available >= 2 && in[1] >= low && in[1] <= high) {
                if (available >= 3 && IsContinuation(in[2])) {
                    *out++ = static_cast<UTF16Char>(((lead & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
                    in += 3;
                    continue;
                }
                consumed = 2;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            // F0 excludes overlong forms, F4 code points above U+10FFFF.
            const UTF8Char low = lead == 0xF0 ? 0x90 : 0x80;
            const UTF8Char high = lead == 0xF4 ? 0x8F : 0xBF;
            if (available >= 2 && in[1] >= low && in[1] <= high) {
                consumed = 2;
                if (available >= 3 && IsContinuation(in[2])) {
                    consumed = 3;
                    if (available >= 4 && IsContinuation(in[3])) {
                        const std::uint32_t codePoint = ((lead & 0x07u) << 18) | ((in[1] & 0x3Fu) << 12) |
                                                        ((in[2] & 0x3Fu) << 6) | (in[3] & 0x3Fu);
                        const std::uint32_t offset = codePoint - 0x10000;
                        out[0] = static_cast<UTF16Char>(0xD800 + (offset >> 10));
                        out[1] = static_cast<UTF16Char>(0xDC00 | (offset & 0x3FF));
                        out += 2;
                        in += 4;
                        continue;
                    }
                }
            }
        }
        if (!failed) {
            failed = true;
            failedAt = static_cast<std::size_t>(in - inText);
        }
        if (kEscape) {
            for (std::size_t i = 0; i < consumed; ++i) *out++ = static_cast<UTF16Char>(kEscapeBase + in[i]);
        } else {
            *out++ = kReplacementUnit;
        }
        in += consumed;
    }

    if (outError) *outError = failed;
    if (outErrorOffset) *outErrorOffset = failed ? failedAt : 0;
    return static_cast<std::size_t>(out - outText);
}

// The UTF-8 form of a code point of four bytes.
inline void StoreFourBytes(std::uint32_t inCodePoint, UTF8Char* outText) {
    outText[0] = static_cast<UTF8Char>(0xF0 | (inCodePoint >> 18));
    outText[1] = static_cast<UTF8Char>(0x80 | ((inCodePoint >> 12) & 0x3F));
    outText[2] = static_cast<UTF8Char>(0x80 | ((inCodePoint >> 6) & 0x3F));
    outText[3] = static_cast<UTF8Char>(0x80 | (inCodePoint & 0x3F));
}

// Both encoders: kEscape writes U+DC80..U+DCFF as the single bytes they stand for.
//
// The words below hold units and bytes in memory order, lowest first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the UTF-8 encoder packs bytes little-endian");
//
// Mixed text changes script every few units, so each form has its own short
// loop, each leaving the next unit loaded for the next form, and ASCII goes
// to the block path only after kWordsForBlocks words of four ASCII units: a
// vector load pays for a run, not for a word between words of other scripts.
template <bool kEscape>
std::size_t EncodeUTF8(const UTF16Char* inText, std::size_t inLength, UTF8Char* outText) {
    constexpr int kWordsForBlocks = 3;
    const UTF16Char* in = inText;
    const UTF16Char* const end = inText + inLength;
    UTF8Char* out = outText;
    if (in == end) return 0;

    std::uint32_t unit = *in;
    for (;;) {
        if (unit < 0x80) {
            // Four units at a time in a word while all four are ASCII.
            int words = 0;
            while (end - in >= 4) {
                std::uint64_t units;
                std::memcpy(&units, in, sizeof units);
                if (units & 0xFF80FF80FF80FF80ull) break;
                const std::uint64_t merged = units | (units >> 8);
                const std::uint32_t bytes =
                    static_cast<std::uint32_t>((merged & 0xFFFF) | ((merged >> 16) & 0xFFFF0000));
                std::memcpy(out, &bytes, sizeof bytes);
                in += 4;
                out += 4;
                if (++words == kWordsForBlocks) {
                    NarrowASCIIRun(in, end, out);
                    break;
                }
            }
            for (;;) {
                if (in == end) goto done;
                unit = *in;
                if (unit >= 0x80) break;
                *out++ = static_cast<UTF8Char>(unit);
                ++in;
            }
        }
        while (unit < 0x800) {
            const std::uint16_t bytes = static_cast<std::uint16_t>(0x80C0u | (unit >> 6) | ((unit & 0x3F) << 8));
            std::memcpy(out, &bytes, sizeof bytes);
            out += 2;
            if (++in == end) goto done;
            unit = *in;
            if (unit < 0x80) break;
        }
        if (unit < 0x80) continue;
        while (unit - 0xD800 >= 0x800) {
            const std::uint32_t bytes =
                0x8080E0u | (unit >> 12) | (((unit >> 6) & 0x3F) << 8) | ((unit & 0x3F) << 16);
            if (end - in == 1) {
                // The last unit: no room for a fourth byte.
                out[0] = static_cast<UTF8Char>(bytes);
                out[1] = static_cast<UTF8Char>(bytes >> 8);
                out[2] = static_cast<UTF8Char>(bytes >> 16);
                out += 3;
                goto done;
            }
            std::memcpy(out, &bytes, sizeof bytes);  // the next character writes over the fourth
            out += 3;
            unit = *++in;
            if (unit < 0x800) break;
        }
        if (unit < 0x800) continue;
        // A surrogate: a pair, an escaped byte, or U+FFFD.
        ++in;
        if (unit <= 0xDBFF && in < end && IsLowSurrogate(*in)) {
            const std::uint32_t codePoint = 0x10000 + ((unit - 0xD800) << 10) + (*in++ - 0xDC00u);
            out[0] = static_cast<UTF8Char>(0xF0 | (codePoint >> 18));
            out[1] = static_cast<UTF8Char>(0x80 | ((codePoint >> 12) & 0x3F));
            out[2] = static_cast<UTF8Char>(0x80 | ((codePoint >> 6) & 0x3F));
            out[3] = static_cast<UTF8Char>(0x80 | (codePoint & 0x3F));
            out += 4;
        } else if (kEscape && unit >= kFirstEscape && unit <= kLastEscape) {
            *out++ = static_cast<UTF8Char>(unit - kEscapeBase);
        } else {
            out[0] = 0xEF;  // U+FFFD
            out[1] = 0xBF;
            out[2] = 0xBD;
            out += 3;
        }
        if (in == end) break;
        unit = *in;
    }
done:
    return static_cast<std::size_t>(out - outText);
}

} // namespace

std::size_t ConvertUTF8toUTF16(const UTF8Char* inText, std::size_t inLength, UTF16Char* outText, bool* outError,
                               std::size_t* outErrorOffset) {
    return DecodeUTF8<false>(inText, inLength, outText, outError, outErrorOffset);
}

std::size_t ConvertUTF16toUTF8(const UTF16Char* inText, std::size_t inLength, UTF8Char* outText) {
    return EncodeUTF8<false>(inText, inLength, outText);
}

std::size_t ConvertUTF8toUTF16Escaped(const char* inText, std::size_t inLength, UTF16Char* outText) {
    return DecodeUTF8<true>(reinterpret_cast<const UTF8Char*>(inText), inLength, outText, nullptr, nullptr);
}

std::size_t ConvertUTF16toUTF8Escaped(const UTF16Char* inText, std::size_t inLength, char* outText) {
    return EncodeUTF8<true>(inText, inLength, reinterpret_cast<UTF8Char*>(outText));
}

std::size_t UTF8LengthOfUTF16(const UTF16Char* inText, std::size_t inLength) {
    std::size_t bytes = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Blocks of 8 units without surrogates count three bytes a unit, less one
    // for each unit below 0x800 and one more for each below 0x80. The lanes
    // of "fewer" gather those as -1s and are summed before they can overflow.
    const __m128i zero = _mm_setzero_si128();
    const __m128i surrogateMask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i limit80 = _mm_set1_epi16(0x7F);
    const __m128i limit800 = _mm_set1_epi16(0x7FF);
    __m128i fewer = zero;
    unsigned gathered = 0;
    auto flush = [&] {
        std::int32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_madd_epi16(fewer, _mm_set1_epi16(1)));
        bytes -= static_cast<std::size_t>(-(static_cast<std::int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3]));
        fewer = zero;
        gathered = 0;
    };
    const __m128i asciiMask = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (inLength - i >= 8) {
        // Runs of ASCII, 16 units at a time.
        while (inLength - i >= 16) {
            const __m128i both = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inText + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(inText + i + 8)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(both, asciiMask), zero)) != 0xFFFF) break;
            bytes += 16;
            i += 16;
        }
        if (inLength - i < 8) break;
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inText + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, surrogateMask), surrogateBits)) != 0) {
            // Count this block unit by unit, pairing surrogates.
            const std::size_t blockEnd = i + 8;
            while (i < blockEnd) bytes += UTF8BytesAt(inText, inLength, i);
            continue;
        }
        const __m128i below80 = _mm_cmpeq_epi16(_mm_subs_epu16(units, limit80), zero);
        const __m128i below800 = _mm_cmpeq_epi16(_mm_subs_epu16(units, limit800), zero);
        fewer = _mm_add_epi16(fewer, _mm_add_epi16(below80, below800));
        bytes += 3 * 8;
        i += 8;
        if (++gathered == 8192) flush();
    }
    flush();
#endif
    while (i < inLength) bytes += UTF8BytesAt(inText, inLength, i);
    return bytes;
}

UTF16String AsciiToUTF16(const char* inText, std::size_t inLength) {
    UTF16String result;
    if (!inText || inLength == 0) return result;
    result.resize(inLength);
    for (std::size_t i = 0; i < inLength; ++i) result[i] = static_cast<unsigned char>(inText[i]);
    return result;
}

UTF16String AsciiToUTF16(const char* inZeroTerminated) {
    return AsciiToUTF16(inZeroTerminated, ZeroTerminatedLength(inZeroTerminated));
}

UTF8String UTF16to8(const UTF16String& inText) {
    return ToUTF8<UTF8String>(inText.data(), inText.size());
}

UTF8String UTF16to8(const UTF16Char* inZeroTerminated) {
    return ToUTF8<UTF8String>(inZeroTerminated, ZeroTerminatedLength(inZeroTerminated));
}

UTF8String UTF16to8(const UTF16Char* inText, std::size_t inLength) {
    if (!inText) return UTF8String();
    return ToUTF8<UTF8String>(inText, inLength);
}

std::string UTF16toStdString(const UTF16String& inText) {
    return ToUTF8<std::string>(inText.data(), inText.size());
}

std::string UTF16toStdString(const UTF16Char* inText, std::size_t inLength) {
    if (!inText) return std::string();
    return ToUTF8<std::string>(inText, inLength);
}

UTF16String UTF8to16(const UTF8Char* inText, std::size_t inLength, bool* outError, std::size_t* outErrorOffset) {
    return ToUTF16(inText, inLength, outError, outErrorOffset);
}

UTF16String UTF8to16(const UTF8String& inText, bool* outError, std::size_t* outErrorOffset) {
    return ToUTF16(inText.data(), inText.size(), outError, outErrorOffset);
}

UTF16String UTF8to16(const std::string& inText, bool* outError, std::size_t* outErrorOffset) {
    return ToUTF16(reinterpret_cast<const UTF8Char*>(inText.data()), inText.size(), outError, outErrorOffset);
}

UTF16String UTF8to16(const char* inZeroTerminated, bool* outError, std::size_t* outErrorOffset) {
    return ToUTF16(reinterpret_cast<const UTF8Char*>(inZeroTerminated), ZeroTerminatedLength(inZeroTerminated),
                   outError, outErrorOffset);
}

UTF16String UTF8to16Escaped(const char* inText, std::size_t inLength) {
    if (!inText || inLength == 0) return UTF16String();
    const auto* bytes = reinterpret_cast<const UTF8Char*>(inText);
    if (inLength <= kStackUnits) {
        UTF16Char buffer[kStackUnits];
        return UTF16String(buffer, DecodeUTF8<true>(bytes, inLength, buffer, nullptr, nullptr));
    }
    UTF16String result;
    result.resize(inLength);
    result.resize(DecodeUTF8<true>(bytes, inLength, &result[0], nullptr, nullptr));
    return result;
}

std::string UTF16toUTF8Escaped(const UTF16Char* inText, std::size_t inLength) {
    if (!inText || inLength == 0) return std::string();
    if (inLength <= kStackUnits) {
        UTF8Char buffer[3 * kStackUnits];
        return std::string(reinterpret_cast<const char*>(buffer), EncodeUTF8<true>(inText, inLength, buffer));
    }
    // The replacing length bounds the escaping one (an escape takes one byte, not three).
    std::string result;
    result.resize(UTF8LengthOfUTF16(inText, inLength));
    result.resize(EncodeUTF8<true>(inText, inLength, reinterpret_cast<UTF8Char*>(&result[0])));
    return result;
}

} // namespace nuvacore
