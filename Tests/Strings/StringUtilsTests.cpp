/*
 * Checks placeholder filling, tokenizing, splitting, trimming and case-insensitive comparison,
 * most of them through tables of input and expected result. ParseString replaces placeholders one
 * value at a time in a working text and hands over the result only when every value found its
 * place. The tokenizer and SplitString run on both UTF-16 and UTF-8 strings, and both must cut the
 * same text in the same places. Outputs often start with old text, so a result that was wrongly
 * written, or not written, shows up.
 */
#include "TeskStringConversions.h"
#include "TeskStringUtils.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Tesk;
using nuvacore::utility::CoercedVector;

namespace {

String U(const char* inUTF8) {
    return MakeString(inUTF8);
}

// Wraps the bytes without decoding them, so the UTF-8 versions of the templates get the same table
// rows as the UTF-16 ones.
nuvacore::UTF8String B(const char* inText) {
    return nuvacore::UTF8String(reinterpret_cast<const unsigned char*>(inText));
}

} // namespace

// Value n replaces the first "%n" found in the text as it stands after the earlier replacements.
// The values may be of mixed types: the number 2 is turned into "2".
TEST(ParseString, FillsNumberedPlaceholders) {
    String out;
    EXPECT_EQ(ParseString(U("This %1 %2 sample %3 %4"), {"is", "a", "case", 2}, out), kSuccess);
    EXPECT_EQ(out, U("This is a sample case 2"));

    StdString stdOut;
    EXPECT_EQ(ParseStdString("This %1 %2 sample %3 %4", {"is", "a", "case", 1}, stdOut), kSuccess);
    EXPECT_EQ(stdOut, "This is a sample case 1");

    EXPECT_EQ(ParseString(U("A %1 %2"), {"x"}, out), kSuccess);
    EXPECT_EQ(out, U("A x %2"));  // placeholders beyond the values stay

    EXPECT_EQ(ParseString(U("%1 and %1"), {"once"}, out), kSuccess);
    EXPECT_EQ(out, U("once and %1"));  // only the first occurrence

    // The text goes from "%1 %2" to "%2 %2", and the second search then meets the inserted "%2"
    // first. Values that may contain a percent sign and a digit can thus change the result.
    EXPECT_EQ(ParseString(U("%1 %2"), {"%2", "y"}, out), kSuccess);
    EXPECT_EQ(out, U("y %2"));  // a value holding a later placeholder is filled too

    EXPECT_EQ(ParseString(U("%10 %1"), {"v"}, out), kSuccess);
    EXPECT_EQ(out, U("v0 %1"));  // "%1" matches the start of "%10"

    EXPECT_EQ(ParseString(U("caf\xC3\xA9 %1"), {"\xE6\x97\xA5"}, out), kSuccess);
    EXPECT_EQ(out, (String{'c', 'a', 'f', 0xE9, ' ', 0x65E5}));
}

TEST(ParseString, FailuresLeaveTheOutputAlone) {
    String out = U("untouched");
    // "%1" is filled before the search for "%2" fails, yet nothing of that partial work may reach
    // the output.
    EXPECT_EQ(ParseString(U("A %1"), {"x", "y"}, out), eUnknown);  // "%2" is missing
    EXPECT_EQ(out, U("untouched"));
    // An empty list of values is a failure too, although no placeholder was missed.
    EXPECT_EQ(ParseString(U("A %1"), CoercedVector<String>(), out), eUnknown);
    EXPECT_EQ(out, U("untouched"));
    StdString stdOut = "kept";
    EXPECT_EQ(ParseStdString("no placeholder", {"x"}, stdOut), eUnknown);
    EXPECT_EQ(stdOut, "kept");
}

TEST(ParseString, MalformedAndHugeInput) {
    String out;
    // Embedded zeros are text.
    const String format{'%', '1', 0, '!'};
    // Lengths count here, not terminators: the zeros in the format and in the value both survive.
    EXPECT_EQ(ParseString(format, {String{'a', 0, 'b'}}, out), kSuccess);
    EXPECT_EQ(out, (String{'a', 0, 'b', 0, '!'}));

    // Unpaired surrogates pass through untouched.
    EXPECT_EQ(ParseString(String{0xD800, '%', '1', 0xDC00}, {"x"}, out), kSuccess);
    EXPECT_EQ(out, (String{0xD800, 'x', 0xDC00}));

    // A placeholder number far beyond any value count.
    out = U("before");
    // The digits in the format are never read as a number, so they cannot overflow. Only the text
    // "%1" is searched for, and it does not occur here.
    EXPECT_EQ(ParseString(U("%99999999999999999999"), {"x"}, out), eUnknown);
    EXPECT_EQ(out, U("before"));
    EXPECT_EQ(ParseString(U("%1 %99999999999999999999"), {"x"}, out), kSuccess);
    EXPECT_EQ(out, U("x %99999999999999999999"));

    // Very many values: the search stops at the first missing placeholder.
    CoercedVector<String> many;
    for (int i = 0; i < 200000; ++i) many << i;
    out = U("before");
    // The third value finds no "%3", so the remaining values must not each cost a search.
    EXPECT_EQ(ParseString(U("%1 %2"), many, out), eUnknown);
    EXPECT_EQ(out, U("before"));

    // Thousands of placeholders, all filled.
    String bigFormat;
    CoercedVector<String> values;
    String expected;
    for (int i = 1; i <= 3000; ++i) {
        // The numbers rise from left to right, which the order of filling relies on: "[%1]" stands
        // before "[%10]", so the search for "%1" meets its own place first.
        bigFormat += U("[%") + MakeString(std::to_string(i)) + U("]");
        values << "v" + std::to_string(i);
        expected += U("[v") + MakeString(std::to_string(i)) + U("]");
    }
    // "%1" would also match "%10"; in order, each first meets its own placeholder.
    EXPECT_EQ(ParseString(bigFormat, values, out), kSuccess);
    EXPECT_EQ(out, expected);
}

// A delimiter at the start gives an empty first token even when skipping, but one at the end gives
// no empty token after it. Empty text yields one empty token, and an empty delimiter set yields
// the whole text.
TEST(Tokenizer, TokensWithAndWithoutSkipping) {
    struct Case {
        const char* text;
        const char* delimiters;
        bool skip;
        std::vector<const char*> tokens;
    } cases[] = {
        {"a==b", "=", true, {"a", "b"}},
        {"a==b", "=", false, {"a", "", "b"}},
        {"a= b", "= ", true, {"a", "", "b"}},  // runs are skipped only for a one-character set
        {"=a", "=", false, {"", "a"}},
        {"=a", "=", true, {"", "a"}},
        {"a=", "=", false, {"a"}},
        {"a===", "=", true, {"a"}},
        {"abc", "=", true, {"abc"}},
        {"", "=", true, {""}},
        {"a b\tc", " \t", false, {"a", "b", "c"}},
        {"abc", "", false, {"abc"}},
    };
    for (const Case& c : cases) {
        const String text = U(c.text);
        Tokenizer<String> tokenizer(text, U(c.delimiters), c.skip);
        for (const char* token : c.tokens) EXPECT_EQ(tokenizer.NextToken(), U(token)) << c.text;
        // An exhausted tokenizer keeps returning empty strings, so AtEnd is what tells the end
        // from an empty token such as the middle one of "a==b".
        EXPECT_TRUE(tokenizer.AtEnd()) << c.text;
        EXPECT_EQ(tokenizer.NextToken(), String()) << c.text;
        EXPECT_EQ(tokenizer.NextToken(), String()) << c.text;

        const nuvacore::UTF8String bytes = B(c.text);
        Tokenizer<nuvacore::UTF8String> byteTokenizer(bytes, B(c.delimiters), c.skip);
        for (const char* token : c.tokens) EXPECT_EQ(byteTokenizer.NextToken(), B(token)) << c.text;
        EXPECT_EQ(byteTokenizer.NextToken(), nuvacore::UTF8String()) << c.text;
    }
}

// Runs of the delimiter count as one, so "a==b" gives "a" and "b". Without a delimiter the second
// output is emptied, and a third token is dropped.
TEST(SplitString, FirstTwoTokens) {
    struct Case {
        const char* text;
        const char* first;
        const char* second;
    } cases[] = {
        {"a=b=c", "a", "b"}, {"name = path", "name ", " path"}, {"nodelimiter", "nodelimiter", ""},
        {"=b", "", "b"},     {"a==b", "a", "b"},                {"", "", ""},
    };
    for (const Case& c : cases) {
        // Starting from "old" shows that both outputs are overwritten even when the result is
        // empty.
        String first = U("old");
        String second = U("old");
        SplitString(U(c.text), U("="), first, second);
        EXPECT_EQ(first, U(c.first)) << c.text;
        EXPECT_EQ(second, U(c.second)) << c.text;

        nuvacore::UTF8String firstBytes;
        nuvacore::UTF8String secondBytes;
        SplitString(B(c.text), B("="), firstBytes, secondBytes);
        EXPECT_EQ(firstBytes, B(c.first)) << c.text;
        EXPECT_EQ(secondBytes, B(c.second)) << c.text;
    }
    // The text may be one of the outputs.
    String text = U("key=value");
    String second;
    // The first output is also the input. Writing "key" into it before the second token was taken
    // would lose "value".
    SplitString(text, U("="), text, second);
    EXPECT_EQ(text, U("key"));
    EXPECT_EQ(second, U("value"));
}

// Trim works in place. A newline and the no-break space U+00A0 are kept at the ends, and spaces
// inside the text are not touched.
TEST(Trim, SpacesAndTabsOnly) {
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"\tSample String3\t", "Sample String3"},
        {" \t ", ""},
        {"", ""},
        {"  a b  ", "a b"},
        {"\na\n", "\na\n"},  // only spaces and tabs
        {"x", "x"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const Case& c : cases) {
        String text = U(c.text);
        StringUtils::Trim(text);
        EXPECT_EQ(text, U(c.trimmed)) << c.text;
    }
}

// Folding can change the length: the sharp s becomes "ss", so strings must not be rejected because
// their sizes differ. Both sigma forms fold to one letter and the Kelvin sign folds to "k", but
// accents still count.
TEST(CaseInsensitive, FullCaseFolding) {
    const CaseInsensitive::EqualString<String> equal;
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"ABC", "abc", true},
        {"abc", "abcd", false},
        {"", "", true},
        {"Stra\xC3\x9F" "e", "STRASSE", true},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
        {"\xCE\x8C\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x8C\xCF\x83\xCE\xBF\xCF\x82", true},  // final sigma
        {"\xE2\x84\xAA", "k", true},                                                    // KELVIN SIGN
        {"a", "b", false},
        {"\xC3\xA9", "e", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equal(U(c.a), U(c.b)), c.equal) << c.a << " / " << c.b;
        // The operands are swapped to show that the result does not depend on their order.
        EXPECT_EQ(equal(U(c.b), U(c.a)), c.equal) << c.b << " / " << c.a;
    }
    // An unpaired surrogate must compare equal to itself, and the zero before it must not end the
    // comparison.
    EXPECT_TRUE(equal(String{'A', 0, 0xD800}, String{'a', 0, 0xD800}));
    EXPECT_FALSE(equal(String{'A', 0, 'B'}, String{'a', 0, 'c'}));  // units after a zero count
}

TEST(CaseInsensitive, ConcurrentComparisons) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the plain ints need no lock, and they are read
    // after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            const CaseInsensitive::EqualString<String> equal;
            for (int i = 0; i < 2000; ++i) {
                // The literal is split because a hex escape takes every hex digit that follows,
                // and the "e" would become part of it.
                if (!equal(U("Stra\xC3\x9F" "e"), U("STRASSE"))) ++failures[t];
                if (equal(U("\xC3\xA9"), U("E"))) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int failure : failures) EXPECT_EQ(failure, 0);
}
