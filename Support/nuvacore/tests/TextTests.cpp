/*
 * Checks text helpers against known answers: case folding, Unicode normalization, number parsing,
 * conversion between wchar_t and UTF-16 text, and a vector that turns mixed values into strings.
 * Larger sets of cases sit in tables that a loop runs through the function under test, often
 * through more than one overload, and failure messages there mostly name the row's text. Long
 * inputs are built by repetition, so that results outgrow small buffers and first size estimates.
 * The tests share no state and can run in any order.
 */
#include "nuvacore/text/FoldCase.h"
#include "nuvacore/text/NormalizedString.h"
#include "nuvacore/text/StringToNumber.h"
#include "nuvacore/text/WideString.h"
#include "nuvacore/utility/CoercedVector.h"

#include <gtest/gtest.h>

#include "Fixtures/TextLiterals.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace nuvacore;

namespace {

using textliterals::S;
using textliterals::Units;

} // namespace

TEST(FoldCase, FullUnicodeFolding) {
    struct Case {
        const char* text;
        const char* folded;
    } cases[] = {
        {"", ""},
        {"ABC xyz 123", "abc xyz 123"},
        {"Stra\xC3\x9F" "e", "strasse"},                 // ß expands
        {"STRASSE", "strasse"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},      // ÉTÉ
        {"\xCE\xA3\xCE\x8F\xCE\xA3", "\xCF\x83\xCF\x8E\xCF\x83"},  // Greek capital sigma
        {"\xCF\x82", "\xCF\x83"},                        // final sigma folds to sigma
        {"\xE2\x84\xAA", "k"},                           // KELVIN SIGN
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},        // DESERET CAPITAL LONG I (supplementary)
        {"\xEF\xAC\x80", "ff"},                          // ligature ff
    };
    for (const Case& c : cases) {
        // The UTF-16 and the std::string overloads must agree on each row. Folding may change the
        // length: six letters with ß give the seven of "strasse", so a result cannot be written
        // over its input unit by unit.
        EXPECT_EQ(FoldCase(S(c.text)), S(c.folded)) << c.text;
        EXPECT_EQ(FoldCase(std::string(c.text)), c.folded) << c.text;
    }
}

// A long folded text keeps no room beyond what it holds (it used to keep three
// times its input), whether it folds to as many units or to more.
TEST(FoldCase, ResultHoldsNoSpareRoom) {
    // The first piece folds from 4 units to 4, the second from 7 to 8, because ß becomes "ss".
    // Repeated 100000 times, the second grows from 700000 units to 800000.
    for (const char* piece : {"\xC3\x89t\xC3\xA9 ", "Stra\xC3\x9F" "e "}) {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += piece;
        const nuvacore::UTF16String folded = FoldCase(UTF8to16(text));
        EXPECT_GE(folded.size(), UTF8to16(text).size());
        // An eighth of slack leaves room for the string class to round its allocation up: 800000
        // units may hold a capacity of at most 900000.
        EXPECT_LE(folded.capacity(), folded.size() + folded.size() / 8) << piece;
    }
}

TEST(FoldCase, UnpairedSurrogatesAndZerosPassThrough) {
    // 0xC9 stands after both a lone high surrogate and a zero, so its folding to 0xE9 shows that
    // neither ends the work. The zero and 0xC9 also keep the two surrogates from forming a pair.
    EXPECT_EQ(FoldCase(Units({'A', 0xD800, 0, 0xC9, 0xDC00})), Units({'a', 0xD800, 0, 0xE9, 0xDC00}));
}

TEST(NormalizedString, FormsByNumber) {
    const UTF16String composed = Units({0x00E9});         // é
    const UTF16String decomposed = Units({'e', 0x0301});  // e + combining acute
    const UTF16String ligature = Units({0xFB01});         // ﬁ
    EXPECT_EQ(NormalizedString(decomposed, NormalizationForm::kNFC), composed);
    // The form may also be given as a plain number; 4 composes here just as kNFC does.
    EXPECT_EQ(NormalizedString(decomposed, 4), composed);
    EXPECT_EQ(NormalizedString(composed, NormalizationForm::kNFD), decomposed);
    EXPECT_EQ(NormalizedString(ligature, NormalizationForm::kNFKC), S("fi"));
    EXPECT_EQ(NormalizedString(ligature, NormalizationForm::kNFKD), S("fi"));
    // The ligature has only a compatibility mapping, so NFC must leave it whole while the two K
    // forms above split it into "fi".
    EXPECT_EQ(NormalizedString(ligature, NormalizationForm::kNFC), ligature);
    EXPECT_EQ(NormalizedString(decomposed, NormalizationForm::kNone), decomposed);
    EXPECT_EQ(NormalizedString(decomposed, NormalizationForm::kFCD), decomposed);
    EXPECT_TRUE(IsNormalized(composed, NormalizationForm::kNFC));
    EXPECT_FALSE(IsNormalized(decomposed, NormalizationForm::kNFC));
    EXPECT_EQ(NormalizedString(UTF16String(), 4), UTF16String());
}

TEST(NormalizedString, LongAndIllFormedText) {
    UTF16String decomposed;
    UTF16String composed;
    for (int i = 0; i < 5000; ++i) {
        // The unit after each 0xD800 is 'a' or the end of the text, so it never becomes half of a
        // pair. Composition must carry on past it: 15000 units shrink to 10000.
        decomposed += Units({'a', 0x0308, 0xD800});  // ä, then a lone surrogate
        composed += Units({0x00E4, 0xD800});
    }
    EXPECT_EQ(NormalizedString(decomposed, 4), composed);
    // Hangul syllables decompose to three jamo each: the result outgrows the first guess.
    const UTF16String hangul(3000, 0xD55C);
    // U+D55C has a final consonant, hence three jamo and not two: 3000 syllables give 9000 units.
    EXPECT_EQ(NormalizedString(hangul, NormalizationForm::kNFD).size(), 9000u);
    EXPECT_EQ(NormalizedString(NormalizedString(hangul, NormalizationForm::kNFD), 4), hangul);
}

TEST(NormalizedString, UnknownFormThrows) {
    // Both functions must reject a bad number with an exception, not fall back to some default
    // form.
    for (int form : {0, 7, -1, 100}) {
        EXPECT_THROW(NormalizedString(S("x"), form), std::invalid_argument) << form;
        EXPECT_THROW(IsNormalized(S("x"), form), std::invalid_argument) << form;
    }
}

TEST(StringToNumber, TableOfTexts) {
    using namespace StringToNumberFlags;
    // NaN can mark failure because no row expects it as a parsed value; even the text "nan" is
    // refused. It compares unequal to itself, so the loop has to ask std::isnan.
    const double kFails = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* text;
        // Flags combine with a bitwise or. "1 x" fails as display text alone, but gives 1 once
        // trailing text is allowed too.
        unsigned flags;
        double value;  // NaN: no number
    } cases[] = {
        {"42", kStrict, 42},
        {"-2.5", kStrict, -2.5},
        {"+7", kStrict, 7},
        {".5", kStrict, 0.5},
        {"-.5", kStrict, -0.5},
        {"5.", kStrict, 5},
        {"1e3", kStrict, 1000},
        {"1.5E-2", kStrict, 0.015},
        {"1e+2", kStrict, 100},
        {"0.1", kStrict, 0.1},
        {"", kStrict, kFails},
        {".", kStrict, kFails},
        {"-", kStrict, kFails},
        {"e5", kStrict, kFails},
        {" 42", kStrict, kFails},
        {"42 ", kStrict, kFails},
        {"1,5", kStrict, kFails},
        {"1e", kStrict, kFails},
        {"12abc", kStrict, kFails},
        {"inf", kStrict, kFails},
        {"nan", kStrict, kFails},
        {"0x10", kStrict, kFails},
        {"1e400", kStrict, kFails},  // outside the range of double
        {"12abc", kAllowTrailingText, 12},
        {"1e", kAllowTrailingText, 1},
        {"3.25 m", kAllowTrailingText, 3.25},
        {"abc", kAllowTrailingText, kFails},
        {"  42\t", kDisplayText, 42},
        {"1,5", kDisplayText, 1.5},
        {"-1,25", kDisplayText, -1.25},
        {"\xE2\x88\x92" "3", kDisplayText, -3},               // U+2212 MINUS SIGN
        {"\xEF\xBC\x91\xEF\xBC\x92", kDisplayText, 12},        // full-width digits
        {"\xD9\xA3\xD9\xA4", kDisplayText, 34},                // Arabic-Indic digits
        {"1 000 000", kDisplayText, 1000000},
        {"1\xC2\xA0" "234,5", kDisplayText, 1234.5},           // no-break space groups
        {"12'345.5", kDisplayText, 12345.5},
        {"1,000.5", kDisplayText, kFails},                     // one decimal separator only
        {"1 ", kDisplayText, 1},
        {"1 x", kDisplayText, kFails},
        {"1 x", kDisplayText | kAllowTrailingText, 1},
        {"\xEF\xBC\x91", kStrict, kFails},                     // full-width only in display text
    };
    for (const Case& c : cases) {
        // No row expects -999, so finding it afterwards proves that a failed parse left the output
        // argument alone.
        double value = -999;
        const bool ok = StringToNumber(S(c.text), c.flags, value);
        if (std::isnan(c.value)) {
            EXPECT_FALSE(ok) << c.text << " flags " << c.flags;
            EXPECT_EQ(value, -999) << c.text;
            // The two-argument form returns 0.0 on failure, which a caller cannot tell from a
            // parsed zero.
            EXPECT_EQ(StringToNumber(S(c.text), c.flags), 0.0) << c.text;
        } else {
            EXPECT_TRUE(ok) << c.text << " flags " << c.flags;
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
            EXPECT_DOUBLE_EQ(StringToNumber(S(c.text), c.flags), c.value) << c.text;
        }
    }
}

TEST(StringToNumber, IllFormedAndHugeText) {
    double value = 0;
    EXPECT_FALSE(StringToNumber(Units({'1', 0xD800}), 1, value));
    // A zero unit is ordinary content, not a terminator. With flags 1 it makes the text invalid;
    // with flags 2 parsing stops before it and yields 1.
    EXPECT_FALSE(StringToNumber(Units({'1', 0, '2'}), 1, value));
    EXPECT_TRUE(StringToNumber(Units({'1', 0, '2'}), 2, value));
    EXPECT_EQ(value, 1);
    // A thousand digits of one, then a fraction: read exactly as from_chars would.
    UTF16String many(1000, '1');
    EXPECT_FALSE(StringToNumber(many, 0, value));  // 1.1e999 does not fit
    UTF16String small = S("0.");
    small += UTF16String(2000, '0');
    small += S("1");
    // The text means 1e-2001, far below the smallest positive double (about 4.9e-324). That counts
    // as failure, not as a result of 0.
    EXPECT_FALSE(StringToNumber(small, 0, value));  // underflows
    // Here the value is 5e-301, still a normal double, so a long run of zeros alone is no reason
    // to fail.
    EXPECT_TRUE(StringToNumber(S("0.") + UTF16String(300, '0') + S("5"), 0, value));
    EXPECT_GT(value, 0);
}

TEST(WideString, WcharToUTF16) {
    // The values need a 32-bit wchar_t. 0x1F600 becomes a pair: less 0x10000 it is 0xF600, whose
    // upper bits give 0xD83D and lower ten bits 0xDE00. 0x110000 and -5 lie outside Unicode and
    // turn into 0xFFFD, while the lone 0xD800 passes unchanged. The last 0 ends the text.
    const wchar_t text[] = {L'A', 0xE9, 0x1F600, 0xD800, 0x110000, static_cast<wchar_t>(-5), 0xFFFF, 0};
    EXPECT_EQ(utility::WcharToUTF16(text), Units({'A', 0xE9, 0xD83D, 0xDE00, 0xD800, 0xFFFD, 0xFFFD, 0xFFFF}));
    EXPECT_TRUE(utility::WcharToUTF16(nullptr).empty());
    EXPECT_TRUE(utility::WcharToUTF16(L"").empty());
}

// Unlike the opposite direction, this one replaces a lone surrogate with 0xFFFD.
TEST(WideString, UTF16ToWstring) {
    struct Case {
        UTF16String text;
        std::wstring wide;
    } cases[] = {
        {Units({}), L""},
        {Units({0xD83D, 0xDE00}), std::wstring(1, 0x1F600)},
        {Units({0xDBFF, 0xDFFF}), std::wstring(1, 0x10FFFF)},
        {Units({0xD83D, 'A'}), std::wstring{0xFFFD, L'A'}},    // the unit after a lone high surrogate is kept
        {Units({0xDE00, 'A'}), std::wstring{0xFFFD, L'A'}},
        {Units({'x', 0xD83D}), std::wstring{L'x', 0xFFFD}},
        {Units({0xD83D, 0xD83D, 0xDE00}), std::wstring{0xFFFD, 0x1F600}},
        {Units({'a', 0, 'b'}), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) {
        const std::wstring wide = utility::UTF16ToWstring(c.text);
        EXPECT_EQ(wide, c.wide);
        // A pair shrinks to one character and a lone surrogate is replaced one for one, so the
        // result never has more elements than the input has units.
        EXPECT_LE(wide.size(), c.text.size());
    }
    // Well-formed text survives the round trip.
    const UTF16String text = Units({'a', 0xE9, 0xD83D, 0xDE00, 0xFFFF});
    // c_str() passes no length, so this text must hold no zero; a lone surrogate would not survive
    // either, coming back as 0xFFFD.
    EXPECT_EQ(utility::WcharToUTF16(utility::UTF16ToWstring(text).c_str()), text);
}

TEST(CoercedVector, CoercesTextNumbersAndBooleans) {
    const UTF16String wide = Units({0x65E5});
    // Each argument is converted by its own type: 'c' stays a letter and does not become 99, true
    // becomes a word and not 1, and 0.1 is written without the digits of its binary rounding
    // error.
    utility::CoercedVector<UTF16String> values{"is", "\xC3\xA9", wide, 42, -7L, 2.5, 0.1, true, 'c', std::string("s")};
    // ASSERT, not EXPECT, because the lines below index up to 9 and must not run on a shorter
    // vector.
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values[0], S("is"));
    EXPECT_EQ(values[1], Units({0xE9}));
    EXPECT_EQ(values[2], wide);
    EXPECT_EQ(values[3], S("42"));
    EXPECT_EQ(values[4], S("-7"));
    EXPECT_EQ(values[5], S("2.5"));
    EXPECT_EQ(values[6], S("0.1"));
    EXPECT_EQ(values[7], S("true"));
    EXPECT_EQ(values[8], S("c"));
    EXPECT_EQ(values[9], S("s"));

    utility::CoercedVector<std::string> narrow;
    // A null text pointer adds an empty element instead of being skipped, hence four elements. The
    // cast gives the null the type of a C string.
    narrow << wide << 3u << static_cast<const char*>(nullptr) << "x";
    ASSERT_EQ(narrow.size(), 4u);
    EXPECT_EQ(narrow[0], "\xE6\x97\xA5");
    EXPECT_EQ(narrow[1], "3");
    EXPECT_EQ(narrow[2], "");
    EXPECT_EQ(narrow[3], "x");

    // Parentheses ask for a number of elements, not for one element holding the text "3".
    utility::CoercedVector<UTF16String> sized(3);
    EXPECT_EQ(sized.size(), 3u);
    // Two arguments of the same type in braces are two elements, not a range or a count with a
    // fill value.
    utility::CoercedVector<UTF16String> plain{wide, wide};
    EXPECT_EQ(plain.size(), 2u);
}
