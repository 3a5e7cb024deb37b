#include "nuvacore/UTF16String.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace nuvacore;

namespace {

// Appends unit by unit, so zeros and lone surrogates go in as given and the length comes from the
// list, not from a terminator.
UTF16String Units(std::initializer_list<UTF16Char> inUnits) {
    UTF16String units;
    for (UTF16Char unit : inUnits) units += unit;
    return units;
}

// Copies by iterator range, so an embedded zero does not cut the text short.
UTF8String Bytes(const std::string& inText) {
    return UTF8String(inText.begin(), inText.end());
}

// Converts from a heap block of exactly the input's size, so a sanitizer
// reports any read past the end.
UTF16String ConvertExact(const std::string& inBytes, bool* outError = nullptr, std::size_t* outOffset = nullptr) {
    // An empty input still gets a one-element block, but the length passed on stays 0, so the
    // converter has to go by the length.
    std::unique_ptr<UTF8Char[]> block(new UTF8Char[inBytes.size() ? inBytes.size() : 1]);
    std::copy(inBytes.begin(), inBytes.end(), block.get());
    return UTF8to16(block.get(), inBytes.size(), outError, outOffset);
}

// The UTF-16 counterpart of ConvertExact: no zero follows the units in the block, so the converter
// must stop at the given length.
std::string ConvertExact16(const UTF16String& inUnits) {
    std::unique_ptr<UTF16Char[]> block(new UTF16Char[inUnits.size() ? inUnits.size() : 1]);
    std::copy(inUnits.begin(), inUnits.end(), block.get());
    return UTF16toStdString(block.get(), inUnits.size());
}

// An independent encoder of one code point, for building expected text.
void AppendUTF8(std::string& ioText, std::uint32_t inCodePoint) {
    // The ranges decide the length: U+20AC is below 0x10000, so it gives 0xE0 | 2, 0x80 | 0x02 and
    // 0x80 | 0x2C, which is E2 82 AC. Surrogate values are not refused but would be written as
    // three bytes, so callers must skip or replace them first.
    if (inCodePoint < 0x80) {
        ioText += static_cast<char>(inCodePoint);
    } else if (inCodePoint < 0x800) {
        ioText += static_cast<char>(0xC0 | (inCodePoint >> 6));
        ioText += static_cast<char>(0x80 | (inCodePoint & 0x3F));
    } else if (inCodePoint < 0x10000) {
        ioText += static_cast<char>(0xE0 | (inCodePoint >> 12));
        ioText += static_cast<char>(0x80 | ((inCodePoint >> 6) & 0x3F));
        ioText += static_cast<char>(0x80 | (inCodePoint & 0x3F));
    } else {
        ioText += static_cast<char>(0xF0 | (inCodePoint >> 18));
        ioText += static_cast<char>(0x80 | ((inCodePoint >> 12) & 0x3F));
        ioText += static_cast<char>(0x80 | ((inCodePoint >> 6) & 0x3F));
        ioText += static_cast<char>(0x80 | (inCodePoint & 0x3F));
    }
}

void AppendUTF16(UTF16String& ioText, std::uint32_t inCodePoint) {
    if (inCodePoint < 0x10000) {
        ioText += static_cast<UTF16Char>(inCodePoint);
    } else {
        // The offset above 0x10000 is split into two 10-bit halves: 0x1F600 leaves 0xF600, whose
        // upper half 0x3D gives 0xD83D and lower half 0x200 gives 0xDE00.
        ioText += static_cast<UTF16Char>(0xD800 + ((inCodePoint - 0x10000) >> 10));
        ioText += static_cast<UTF16Char>(0xDC00 + ((inCodePoint - 0x10000) & 0x3FF));
    }
}

bool HasUnpairedSurrogate(const UTF16String& inText) {
    for (std::size_t i = 0; i < inText.size(); ++i) {
        const UTF16Char unit = inText[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The bounds test comes first, so a high surrogate in the last place is reported
            // without reading past the end.
            if (i + 1 >= inText.size() || inText[i + 1] < 0xDC00 || inText[i + 1] > 0xDFFF) return true;
            // Steps over the low half of a good pair; otherwise the next pass would report it as
            // unpaired.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// ICU's encoder, a writer we did not write, with U+FFFD for each unpaired
// surrogate.
std::string ICUToUTF8(const UTF16Char* inUnits, std::size_t inLength) {
    std::string bytes(3 * inLength + 1, '\0');
    int32_t written = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(&bytes[0], static_cast<int32_t>(bytes.size()), &written,
                       reinterpret_cast<const UChar*>(inUnits), static_cast<int32_t>(inLength), 0xFFFD,
                       &substitutions, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    bytes.resize(static_cast<std::size_t>(written));
    return bytes;
}

// The same for the escaping form: each unpaired U+DC80..U+DCFF is the byte it
// stands for, the text between them is as ICU writes it. A low surrogate is
// unpaired when the unit before it is no high surrogate.
std::string ICUToUTF8Escaped(const UTF16String& inUnits) {
    std::string bytes;
    std::size_t from = 0;
    for (std::size_t i = 0; i < inUnits.size(); ++i) {
        const UTF16Char unit = inUnits[i];
        const bool paired = i > 0 && inUnits[i - 1] >= 0xD800 && inUnits[i - 1] <= 0xDBFF;
        if (unit >= 0xDC80 && unit <= 0xDCFF && !paired) {
            bytes += ICUToUTF8(inUnits.data() + from, i - from);
            bytes += static_cast<char>(unit - 0xDC00);
            from = i + 1;
        }
    }
    return bytes + ICUToUTF8(inUnits.data() + from, inUnits.size() - from);
}

// Both buffer forms, from and into heap blocks of exactly the sizes they
// read and write, so a sanitizer reports any access past either end.
std::pair<std::string, std::string> EncodeExact(const UTF16String& inUnits, std::size_t inExpected,
                                                std::size_t inExpectedEscaped) {
    std::unique_ptr<UTF16Char[]> units(new UTF16Char[inUnits.size() ? inUnits.size() : 1]);
    std::copy(inUnits.begin(), inUnits.end(), units.get());
    std::unique_ptr<UTF8Char[]> bytes(new UTF8Char[inExpected ? inExpected : 1]);
    const std::size_t written = ConvertUTF16toUTF8(units.get(), inUnits.size(), bytes.get());
    std::unique_ptr<char[]> escaped(new char[inExpectedEscaped ? inExpectedEscaped : 1]);
    const std::size_t writtenEscaped = ConvertUTF16toUTF8Escaped(units.get(), inUnits.size(), escaped.get());
    return {std::string(reinterpret_cast<const char*>(bytes.get()), written),
            std::string(escaped.get(), writtenEscaped)};
}

} // namespace

TEST(AsciiToUTF16, WidensEveryByteIncludingZeroAndHighBytes) {
    // The array has no terminating zero, so the length must be passed. Where char is signed,
    // '\xE9' is negative, and it must still widen to 0x00E9 rather than 0xFFE9.
    const char text[] = {'a', '\0', 'b', '\xE9'};
    EXPECT_EQ(AsciiToUTF16(text, 4), Units({'a', 0, 'b', 0x00E9}));
    EXPECT_EQ(AsciiToUTF16("abc"), Units({'a', 'b', 'c'}));
    EXPECT_TRUE(AsciiToUTF16(nullptr).empty());
}

TEST(UTF8to16, ValidTextRoundTrips) {
    struct Case {
        const char* utf8;
        UTF16String utf16;
    } cases[] = {
        {"", Units({})},
        {"A", Units({'A'})},
        {"\xC3\xA9", Units({0x00E9})},
        {"\xE2\x82\xAC", Units({0x20AC})},
        {"\xEF\xBF\xBF", Units({0xFFFF})},
        {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
        {"\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
        {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z", Units({'a', 0xE9, 0x65E5, 0xD83D, 0xDE00, 'z'})},
    };
    for (const Case& c : cases) {
        // Both outputs start at values that a correct run cannot leave, which shows that success
        // writes them too: false for the error and 0 for the offset.
        bool error = true;
        std::size_t offset = 99;
        EXPECT_EQ(ConvertExact(c.utf8, &error, &offset), c.utf16) << c.utf8;
        EXPECT_FALSE(error) << c.utf8;
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(ConvertExact16(c.utf16), c.utf8);
        EXPECT_EQ(UTF16to8(c.utf16), Bytes(c.utf8));
    }
}

TEST(UTF8to16, MalformedSequencesBecomeOneReplacementPerMaximalSubpart) {
    // A maximal subpart is the longest start of a valid sequence. E2 82 before 'A' is one such
    // start and gives one U+FFFD, while in E0 80 AF the 80 may not follow E0, so each of the three
    // bytes gives its own.
    constexpr UTF16Char R = 0xFFFD;
    // errorOffset is the byte index where the first malformed subpart starts, and also 0 when
    // there is none, so only the flag tells these apart. Literals such as "a\xBF" "b" are split
    // because a hex escape would take the 'b' as another digit.
    struct Case {
        std::string utf8;
        UTF16String utf16;
        std::size_t errorOffset;
    } cases[] = {
        {"\x80", Units({R}), 0},
        {"a\xBF" "b", Units({'a', R, 'b'}), 1},
        {"a\xC3", Units({'a', R}), 1},                              // truncated at the end
        {"\xC3" "A", Units({R, 'A'}), 0},                           // the breaking byte is kept
        {"\xC0\xAF", Units({R, R}), 0},                             // overlong '/'
        {"\xC1\xBF", Units({R, R}), 0},
        {"\xE0\x80\xAF", Units({R, R, R}), 0},                      // overlong 3-byte
        {"\xE0\x9F\xBF", Units({R, R, R}), 0},
        {"\xED\xA0\x80", Units({R, R, R}), 0},                      // encoded high surrogate
        {"\xED\xBF\xBF", Units({R, R, R}), 0},                      // encoded low surrogate
        {"\xE2\x82", Units({R}), 0},                                // truncated 3-byte
        {"\xE2\x82" "A", Units({R, 'A'}), 0},
        {"\xF0\x9F\x98", Units({R}), 0},                            // truncated 4-byte
        {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", Units({R, 0xD83D, 0xDE00}), 0},
        {"\xF0\x80\x80\x80", Units({R, R, R, R}), 0},               // overlong 4-byte
        {"\xF4\x90\x80\x80", Units({R, R, R, R}), 0},               // above U+10FFFF
        {"\xF5\x80", Units({R, R}), 0},
        {"\xFE\xFF", Units({R, R}), 0},
        {std::string("x\0\xC3\xA9", 4), Units({'x', 0, 0xE9}), 0}, // embedded zero is text
        // The example of the Unicode standard's chapter 3 (U+FFFD substitution).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         Units({0x61, R, R, R, 0x62, R, 0x63, R, R, 0x64}), 1},
    };
    for (const Case& c : cases) {
        bool error = false;
        std::size_t offset = 99;
        const UTF16String result = ConvertExact(c.utf8, &error, &offset);
        EXPECT_EQ(result, c.utf16) << testing::PrintToString(c.utf8);
        // Deriving the flag from the expected units works only while no input holds a valid
        // encoding of U+FFFD itself; such a case would need its own expected flag.
        const bool expectError = c.utf16.find(R) != UTF16String::npos;
        EXPECT_EQ(error, expectError) << testing::PrintToString(c.utf8);
        EXPECT_EQ(offset, c.errorOffset) << testing::PrintToString(c.utf8);
    }
}

TEST(UTF8to16, ZeroTerminatedFormsStopAtTheZero) {
    EXPECT_EQ(UTF8to16("ab\xC3\xA9"), Units({'a', 'b', 0xE9}));
    // The cast picks the char pointer overload, since a bare nullptr would not say which one is
    // meant.
    EXPECT_TRUE(UTF8to16(static_cast<const char*>(nullptr)).empty());
    EXPECT_EQ(UTF8to16(std::string("a\0b", 3)).size(), 3u);
}

// Non-ASCII characters at every position around the 16-unit blocks of the
// fast path, in short (stack) and long (heap) strings.
TEST(UTF8to16, FastPathBoundaries) {
    // One character each of two, three and four UTF-8 bytes; the last also takes two UTF-16 units.
    const std::uint32_t specials[] = {0xE9, 0x65E5, 0x1F600};
    for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16),
                               std::size_t(17), std::size_t(33), std::size_t(600), std::size_t(2000)}) {
        for (std::uint32_t special : specials) {
            // With step 1 the last position equals the length, where nothing is inserted, so pure
            // ASCII is covered too. The long strings use 97, which is 6 * 16 + 1, so each step
            // moves the character one place on within a 16-unit block; at length 2000 the 21
            // positions reach all 16 places.
            for (std::size_t at = 0; at <= length; at += (length > 64 ? 97 : 1)) {
                std::string utf8;
                UTF16String utf16;
                for (std::size_t i = 0; i < length; ++i) {
                    if (i == at) {
                        AppendUTF8(utf8, special);
                        AppendUTF16(utf16, special);
                    }
                    const char ascii = static_cast<char>('a' + i % 26);
                    utf8 += ascii;
                    utf16 += static_cast<UTF16Char>(ascii);
                }
                ASSERT_EQ(ConvertExact(utf8), utf16) << "length " << length << " at " << at;
                ASSERT_EQ(ConvertExact16(utf16), utf8) << "length " << length << " at " << at;
                ASSERT_EQ(UTF8LengthOfUTF16(utf16.data(), utf16.size()), utf8.size());
            }
        }
    }
}

TEST(UTF8to16, EveryTruncationOfLongMixedTextStaysInBounds) {
    std::string utf8;
    // The three-byte and four-byte characters recur at periods 7 and 11, so they drift against the
    // 16-unit blocks, and cutting at each byte splits them at every inner position.
    for (int i = 0; i < 700; ++i) {
        AppendUTF8(utf8, 'A' + i % 26);
        if (i % 7 == 0) AppendUTF8(utf8, 0x65E5);
        if (i % 11 == 0) AppendUTF8(utf8, 0x1F600);
    }
    for (std::size_t cut = 0; cut <= utf8.size(); ++cut) {
        const UTF16String result = ConvertExact(utf8.substr(0, cut));
        ASSERT_FALSE(HasUnpairedSurrogate(result)) << cut;
        // At most one replacement, at the end, for the cut sequence.
        const std::size_t replacement = result.find(0xFFFD);
        // find returns the first replacement, so requiring it to be the last unit also proves that
        // there is no second one.
        ASSERT_TRUE(replacement == UTF16String::npos || replacement == result.size() - 1) << cut;
    }
}

TEST(UTF16to8, UnpairedSurrogatesBecomeReplacement) {
    const std::string R = "\xEF\xBF\xBD";
    // A high surrogate without a partner must not swallow the unit after it: in D83D D83D DE00 the
    // first becomes U+FFFD and the second still pairs with DE00. The last row takes units at the
    // edges of the one-, two- and three-byte ranges.
    struct Case {
        UTF16String utf16;
        std::string utf8;
    } cases[] = {
        {Units({0xD800}), R},
        {Units({'a', 0xD83D}), "a" + R},                 // high surrogate last
        {Units({0xDE00, 'A'}), R + "A"},                 // low surrogate first
        {Units({0xDC00, 0xD800}), R + R},                // reversed pair
        {Units({0xD83D, 0xD83D, 0xDE00}), R + "\xF0\x9F\x98\x80"},
        {Units({0xD83D, 'A', 0xDE00}), R + "A" + R},
        {Units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertExact16(c.utf16), c.utf8) << testing::PrintToString(c.utf16);
        EXPECT_EQ(UTF8LengthOfUTF16(c.utf16.data(), c.utf16.size()), c.utf8.size());
        // Long enough for the heap path, with the case in the middle of ASCII.
        const UTF16String padding(700, 'x');
        EXPECT_EQ(UTF16toStdString(padding + c.utf16 + padding), std::string(700, 'x') + c.utf8 + std::string(700, 'x'));
    }
}

TEST(UTF16to8, ZeroTerminatedAndSizedForms) {
    // The zero at index 2 ends the terminated form after three bytes. The sized form with length 4
    // passes over it and gives 1 + 2 + 1 + 1 = 5 bytes.
    const UTF16Char text[] = {'a', 0xE9, 0, 'b', 0};
    EXPECT_EQ(UTF16to8(text), Bytes("a\xC3\xA9"));
    EXPECT_EQ(UTF16to8(text, 4), Bytes(std::string("a\xC3\xA9\0b", 5)));
    EXPECT_EQ(UTF16to8(UTF16String(text, 4)).size(), 5u);  // embedded zero kept
    EXPECT_TRUE(UTF16to8(static_cast<const UTF16Char*>(nullptr)).empty());
    // A null pointer gives empty text even with a length that is not zero.
    EXPECT_TRUE(UTF16toStdString(nullptr, 3).empty());
}

// Random bytes, biased toward the bytes that start and continue sequences:
// the result is always well-formed UTF-16, and converting it back and forth
// again changes nothing.
TEST(UTF8to16, RandomBytesGiveWellFormedTextThatRoundTrips) {
    std::mt19937 random(12345);
    const UTF8Char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                    0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(random() % 80, '\0');
        for (char& byte : bytes) {
            // About two bytes in three come from the table, since evenly spread bytes would seldom
            // form long or nearly valid sequences.
            byte = static_cast<char>(random() % 3 ? interesting[random() % sizeof interesting] : random() % 256);
        }
        const UTF16String utf16 = ConvertExact(bytes);
        // No sequence gives more units than it has bytes: four bytes give two units, and a
        // malformed subpart of one to three bytes gives one.
        ASSERT_LE(utf16.size(), bytes.size());
        ASSERT_FALSE(HasUnpairedSurrogate(utf16));
        const std::string utf8 = ConvertExact16(utf16);
        // Compares units, not bytes, because malformed input has already been replaced and the
        // original bytes cannot come back.
        ASSERT_EQ(UTF8to16(utf8), utf16);
        ASSERT_EQ(UTF8LengthOfUTF16(utf16.data(), utf16.size()), utf8.size());
    }
}

TEST(UTF8to16, EveryScalarValueRoundTrips) {
    std::string utf8;
    UTF16String utf16;
    for (std::uint32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        // Surrogates are not scalar values, and their three-byte encodings count as malformed, so
        // including them would set the error flag.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
        AppendUTF8(utf8, codePoint);
        AppendUTF16(utf16, codePoint);
    }
    bool error = true;
    EXPECT_EQ(UTF8to16(utf8, &error), utf16);
    EXPECT_FALSE(error);
    EXPECT_EQ(UTF16toStdString(utf16), utf8);
}

// Random units, lone surrogates included, against a plain reference encoder.
TEST(UTF16to8, RandomUnitsMatchAReferenceEncoder) {
    std::mt19937 random(777);
    // Values on both sides of the limits where the encoded length changes, and at both ends of the
    // two surrogate ranges.
    const UTF16Char interesting[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0x65E5, 0xD7FF,
                                     0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    for (int round = 0; round < 3000; ++round) {
        UTF16String units(random() % 90, 0);
        for (UTF16Char& unit : units) {
            unit = random() % 2 ? interesting[random() % (sizeof interesting / sizeof interesting[0])]
                                : static_cast<UTF16Char>(random() % 3 ? random() % 0x80 : random() % 0x10000);
        }
        std::string expected;
        for (std::size_t i = 0; i < units.size(); ++i) {
            const UTF16Char unit = units[i];
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                // Undoes the split in AppendUTF16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                AppendUTF8(expected, 0x10000 + ((unit - 0xD800u) << 10) + (units[i + 1] - 0xDC00u));
                ++i;
            } else {
                AppendUTF8(expected, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
            }
        }
        ASSERT_EQ(ConvertExact16(units), expected) << round;
        ASSERT_EQ(UTF8LengthOfUTF16(units.data(), units.size()), expected.size()) << round;
    }
}

// The escaping forms lose nothing: any bytes come back as they were, valid
// UTF-8 decodes as UTF8to16 decodes it, and each byte of a malformed subpart
// becomes U+DC00 + byte. Lengths above the stack buffer and the 16-unit fast
// path are included.
TEST(UTF8to16Escaped, AnyBytesRoundTripAndValidTextDecodesAsUsual) {
    // Unlike UTF8to16, a malformed subpart keeps one unit per byte: E2 82 before 'A' becomes DCE2
    // DC82, not a single U+FFFD.
    const struct Case {
        std::string bytes;
        UTF16String units;
    } cases[] = {
        {"", {}},
        {std::string("a\0b", 3), Units({u'a', 0, u'b'})},
        {"\xE9t\xC3\xA9", Units({0xDCE9, u't', 0xE9})},
        {"\xE2\x82" "A", Units({0xDCE2, 0xDC82, u'A'})},
        {"\xED\xA0\x80", Units({0xDCED, 0xDCA0, 0xDC80})}, // an encoded surrogate
        {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UTF8to16Escaped(c.bytes.data(), c.bytes.size()), c.units);
        EXPECT_EQ(UTF16toUTF8Escaped(c.units.data(), c.units.size()), c.bytes);
    }
    // Unpaired surrogates that are not escapes become U+FFFD, as UTF16to8 writes them.
    const UTF16String lone = Units({0xD800, u'x', 0xDC7F, 0xDD00});
    EXPECT_EQ(UTF16toUTF8Escaped(lone.data(), lone.size()), UTF16toStdString(lone));

    std::mt19937 random(777);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 1500, '\0');
        // Every third round is nearly all ASCII, so long plain runs occur with an occasional
        // arbitrary byte to interrupt them.
        const bool ascii = round % 3 == 0;
        for (char& byte : bytes) byte = static_cast<char>(ascii && random() % 50 ? random() % 128 : random() % 256);
        const UTF16String units = UTF8to16Escaped(bytes.data(), bytes.size());
        ASSERT_LE(units.size(), bytes.size());
        // The way back is unambiguous: decoding yields a high surrogate only together with its low
        // half, so an escape never follows an unpaired one and cannot be taken for part of a pair.
        ASSERT_EQ(UTF16toUTF8Escaped(units.data(), units.size()), bytes);
        bool malformed = true;
        const UTF16String plain = UTF8to16(bytes, &malformed);
        // The two forms agree only on valid input; otherwise one holds U+FFFD where the other
        // holds escapes.
        if (!malformed) {
            ASSERT_EQ(units, plain);
        }
    }
}

// The buffer forms write what the string forms return, and never past the
// bound their callers reserve (one unit a byte; three bytes a unit).
TEST(ConvertEscaped, WritesTheStringFormsWithinTheBound) {
    constexpr std::size_t kGuard = 32;
    std::mt19937 random(4242);
    for (int round = 0; round < 500; ++round) {
        std::string bytes(random() % 300, '\0');
        for (char& byte : bytes) byte = static_cast<char>(round % 2 ? random() % 128 : random() % 256);
        std::vector<UTF16Char> units(bytes.size() + kGuard, 0xABCD);
        const std::size_t unitCount = ConvertUTF8toUTF16Escaped(bytes.data(), bytes.size(), units.data());
        ASSERT_EQ(UTF16String(units.data(), unitCount), UTF8to16Escaped(bytes.data(), bytes.size()));
        // The check starts at the reserved bound, not at unitCount, so the converter may use the
        // space between the two as scratch.
        for (std::size_t i = bytes.size(); i < units.size(); ++i) ASSERT_EQ(units[i], 0xABCD) << "written past the bound";

        // Three bytes a unit is enough: a single unit needs at most three, a surrogate pair four
        // for its two units, and an escape one.
        std::vector<char> back(3 * unitCount + kGuard, '\x5A');
        const std::size_t byteCount = ConvertUTF16toUTF8Escaped(units.data(), unitCount, back.data());
        ASSERT_EQ(std::string(back.data(), byteCount), bytes);
        for (std::size_t i = 3 * unitCount; i < back.size(); ++i) ASSERT_EQ(back[i], '\x5A') << "written past the bound";
    }
}

// The encoders change between an ASCII path, word and block paths and one
// loop per form; runs of ASCII of every length from 0 to 40 on both sides of
// every kind of unit (and of pairs of kinds), surrogates paired and unpaired,
// a high surrogate as the last unit, all against ICU.
TEST(UTF16to8, PathBoundariesMatchICU) {
    const std::vector<UTF16String> specials = {
        Units({0x80}),          Units({0xE9}),           Units({0x7FF}),          Units({0x800}),
        Units({0x4E2D}),        Units({0xFFFF}),         Units({0xD83D, 0xDE00}), Units({0xD83D}),
        Units({0xDBFF}),        Units({0xDC00}),         Units({0xDC80}),         Units({0xDCFF}),
        Units({0xDFFF}),        Units({0xE9, 0xE8}),     Units({0xE9, 0x4E2D}),   Units({0x4E2D, 0xE9}),
        Units({0x4E2D, 0x6587}), Units({0x4E2D, 0xD800}), Units({0xE9, 0xDC80}),  Units({0xD83D, 0xD83D, 0xDE00}),
        Units({0xDE00, 0xD83D}), Units({0xD83D, 0xDE00, 0xE9}),
    };
    auto check = [](const UTF16String& inUnits) {
        const std::string expected = ICUToUTF8(inUnits.data(), inUnits.size());
        const std::string expectedEscaped = ICUToUTF8Escaped(inUnits);
        const std::pair<std::string, std::string> ours = EncodeExact(inUnits, expected.size(), expectedEscaped.size());
        ASSERT_EQ(ours.first, expected) << testing::PrintToString(inUnits);
        ASSERT_EQ(ours.second, expectedEscaped) << testing::PrintToString(inUnits);
        ASSERT_EQ(UTF8LengthOfUTF16(inUnits.data(), inUnits.size()), expected.size());
        ASSERT_EQ(UTF16toStdString(inUnits), expected);
    };
    for (std::size_t kind = 0; kind < specials.size(); ++kind) {
        for (std::size_t before = 0; before <= 40; ++before) {
            for (std::size_t after = 0; after <= 40; ++after) {
                UTF16String units;
                for (std::size_t i = 0; i < before; ++i) units += static_cast<UTF16Char>('a' + i % 26);
                units += specials[kind];
                for (std::size_t i = 0; i < after; ++i) units += static_cast<UTF16Char>('A' + i % 26);
                ASSERT_NO_FATAL_FAILURE(check(units));
                // And another kind after the second run.
                ASSERT_NO_FATAL_FAILURE(check(units + specials[(kind + after) % specials.size()]));
            }
        }
        // Runs long enough for the wider blocks of a long run.
        for (std::size_t before = 41; before <= 140; ++before) {
            for (std::size_t after : {0, 1, 17, 40}) {
                UTF16String units(before, 'x');
                units += specials[kind];
                units += UTF16String(after, 'y');
                ASSERT_NO_FATAL_FAILURE(check(units));
            }
        }
    }
    // Runs of each form of random lengths, one after another.
    std::mt19937 random(2027);
    for (int round = 0; round < 3000; ++round) {
        UTF16String units;
        const std::size_t length = random() % 300;
        while (units.size() < length) {
            const std::size_t run = random() % 24;
            const unsigned form = random() % 4;
            for (std::size_t i = 0; i < run; ++i) {
                switch (form) {
                case 0: units += static_cast<UTF16Char>(random() % 0x80); break;
                case 1: units += static_cast<UTF16Char>(0x80 + random() % 0x780); break;
                case 2: units += static_cast<UTF16Char>(0x800 + random() % 0xD000); break;
                default: units += static_cast<UTF16Char>(0xD800 + random() % 0x800); break;  // paired or not
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(check(units)) << round;
    }
}
