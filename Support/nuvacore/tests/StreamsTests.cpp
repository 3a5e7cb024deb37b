/*
 * Exercises the UTF-16 and UTF-8 string streams, and the locale facets they rest on, by comparing
 * formatted or parsed text with literals that S turns from UTF-8 into UTF-16. The stream types
 * come ready to use, whereas a standard stream over UTF16Char must first be imbued with
 * UTF16Locale or a locale completed by WithUTF16Facets. Later tests query the character
 * classification directly and run streams on several threads at once.
 */
#include "nuvacore/text/Streams.h"

#include <gtest/gtest.h>

#include "Fixtures/TextLiterals.h"

#include <iomanip>
#include <limits>
#include <thread>
#include <vector>

using namespace nuvacore;

namespace {

using textliterals::S;

} // namespace

TEST(UTF16Streams, FormatNumbersLikeNarrowStreams) {
    oUTF16StringStream out;
    out << 42 << ' ' << -7L << ' ' << 3.25 << ' ' << 1e300 << ' ' << 0.1f << ' ' << true << ' '
        << std::numeric_limits<unsigned long long>::max() << ' ' << static_cast<const void*>(nullptr);
    EXPECT_TRUE(out.good());
    EXPECT_EQ(out.str(), S("42 -7 3.25 1e+300 0.1 1 18446744073709551615 0"));

    oUTF16StringStream formatted;
    // setw covers just the next item, so 12 becomes ****12 and the space after it stays single,
    // while base, precision and float format persist until changed. With precision 2, 2.5 prints
    // as 2.50 and 1234.5 as 1.23e+03.
    formatted << std::hex << std::showbase << 255 << std::dec << ' ' << std::setw(6) << std::setfill(static_cast<UTF16Char>('*')) << 12
              << ' ' << std::fixed << std::setprecision(2) << 2.5 << ' ' << std::boolalpha << false << ' '
              << std::scientific << 1234.5 << std::endl;
    EXPECT_EQ(formatted.str(), S("0xff ****12 2.50 false 1.23e+03\n"));
}

TEST(UTF16Streams, NarrowTextIsUTF8AndUnitsAreWritten) {
    oUTF16StringStream out;
    out << "caf\xC3\xA9 " << std::string("\xE6\x97\xA5") << ' ' << S("x") << u'y';
    out.put(0x20AC);
    EXPECT_EQ(out.str(), S("caf\xC3\xA9 \xE6\x97\xA5 xy\xE2\x82\xAC"));

    oUTF16StringStream bad;
    bad << static_cast<const char*>(nullptr);
    EXPECT_TRUE(bad.bad());
}

TEST(UTF16Streams, ParseNumbersAndWords) {
    iUTF16StringStream in(S("  12 -3.5e2 0x1F word\xE3\x80\x80next 65536 true"));
    int integer = 0;
    double floating = 0;
    int hex = 0;
    UTF16String word;
    UTF16String next;
    in >> integer >> floating >> std::hex >> hex >> std::dec >> word >> next;
    EXPECT_EQ(integer, 12);
    EXPECT_EQ(floating, -350.0);
    EXPECT_EQ(hex, 0x1F);
    EXPECT_EQ(word, S("word"));  // U+3000 IDEOGRAPHIC SPACE separates words
    EXPECT_EQ(next, S("next"));
    // 65536 is one more than a 16-bit unsigned short can hold, so the extraction sets failbit.
    unsigned short tooBig = 0;
    in >> tooBig;
    EXPECT_TRUE(in.fail());

    iUTF16StringStream booleans(S("true 1"));
    bool named = false;
    bool numbered = false;
    booleans >> std::boolalpha >> named >> std::noboolalpha >> numbered;
    EXPECT_TRUE(named);
    EXPECT_TRUE(numbered);
    EXPECT_FALSE(booleans.fail());

    iUTF16StringStream notNumber(S("abc"));
    // Starting from 5 shows that a failed extraction overwrites the target with zero.
    int value = 5;
    notNumber >> value;
    EXPECT_TRUE(notNumber.fail());
    EXPECT_EQ(value, 0);
}

TEST(UTF16Streams, PlainStandardStreamsWorkWithTheLocale) {
    std::basic_ostringstream<UTF16Char> plain;
    plain << 5;
    EXPECT_TRUE(plain.bad());  // the global locale has no UTF-16 facets

    std::basic_ostringstream<UTF16Char> imbued;
    imbued.imbue(UTF16Locale());
    imbued << 5;
    imbued.put(' ');
    imbued << 6.5 << ' ';  // a plain stream formats a char's number
    EXPECT_EQ(imbued.str(), S("5 6.532"));
    EXPECT_TRUE(HasUTF16Facets(UTF16Locale()));
    EXPECT_FALSE(HasUTF16Facets(std::locale::classic()));

    const std::locale withFacets = WithUTF16Facets(std::locale::classic());
    EXPECT_TRUE(HasUTF16Facets(withFacets));
    EXPECT_TRUE(HasUTF16Facets(WithUTF16Facets(withFacets)));
}

namespace {
// Decimal comma, as a user's locale would have it.
class CommaPunctuation : public std::numpunct<UTF16Char> {
protected:
    UTF16Char do_decimal_point() const override { return ','; }
};
} // namespace

TEST(UTF16Streams, FacetsAreAddedToOtherLocalesKeepingTheirOwn) {
    // The locale takes ownership of the facet, which was built with a reference count of zero, and
    // the facet is deleted with its last user.
    const std::locale base(std::locale::classic(), new CommaPunctuation);
    const std::locale completed = WithUTF16Facets(base);
    EXPECT_TRUE(HasUTF16Facets(completed));
    EXPECT_EQ(std::use_facet<std::numpunct<UTF16Char>>(completed).decimal_point(), ',');
    EXPECT_TRUE(HasUTF16Facets(WithUTF16Facets(base)));  // from the cache

    std::basic_ostringstream<UTF16Char> out;
    out.imbue(completed);
    out << 2.5;
    EXPECT_EQ(out.str(), S("2,5"));
    std::basic_istringstream<UTF16Char> in(S("7,25"));
    in.imbue(completed);
    double value = 0;
    in >> value;
    EXPECT_EQ(value, 7.25);
}

TEST(UTF16Streams, ClassificationAndCase) {
    const std::ctype<UTF16Char>& ctype = std::use_facet<std::ctype<UTF16Char>>(UTF16Locale());
    EXPECT_TRUE(ctype.is(std::ctype_base::space, 0x3000));
    EXPECT_TRUE(ctype.is(std::ctype_base::space, ' '));
    EXPECT_TRUE(ctype.is(std::ctype_base::alpha, 0x00E9));
    EXPECT_TRUE(ctype.is(std::ctype_base::upper, 0x00C9));
    EXPECT_TRUE(ctype.is(std::ctype_base::digit, '7'));
    EXPECT_FALSE(ctype.is(std::ctype_base::digit, 0xFF17));  // digits are ASCII only
    EXPECT_TRUE(ctype.is(std::ctype_base::punct, 0x20AC));
    // is() answers true if any bit of the mask matches, so one false rules out both classes for a
    // lone surrogate.
    EXPECT_FALSE(ctype.is(std::ctype_base::alpha | std::ctype_base::space, 0xD800));
    EXPECT_EQ(ctype.toupper(0x00E9), 0x00C9);
    EXPECT_EQ(ctype.tolower('Q'), 'q');
    // widen and narrow map a single byte to the code point of the same value, here 0xE9 to U+00E9,
    // unlike operator<<, which decodes narrow text as UTF-8. A unit beyond a byte, such as U+20AC,
    // narrows to the given default.
    EXPECT_EQ(ctype.widen('\xE9'), 0x00E9);
    EXPECT_EQ(ctype.narrow(0x00E9, '?'), '\xE9');
    EXPECT_EQ(ctype.narrow(0x20AC, '?'), '?');
}

TEST(UTF8StringStream, EncodesUTF16AndFormats) {
    oUTF8StringStream out;
    // The lone surrogate comes out as U+FFFD, bytes EF BF BD. setw(4) pads ab with two spaces,
    // which follow the written space and make three.
    out << S("caf\xC3\xA9") << ' ' << 12 << ' ' << UTF16String(1, 0xD800) << ' ' << std::setw(4) << S("ab") << std::endl;
    EXPECT_EQ(out.str(), "caf\xC3\xA9 12 \xEF\xBF\xBD   ab\n");
    EXPECT_EQ(out.utf8(), UTF8String(reinterpret_cast<const UTF8Char*>("caf\xC3\xA9 12 \xEF\xBF\xBD   ab\n")));
    const UTF16Char units[] = {'h', 'i', 0};
    oUTF8StringStream second;
    second << units << static_cast<const UTF16Char*>(nullptr);
    EXPECT_EQ(second.str(), "hi");
    EXPECT_TRUE(second.bad());
}

TEST(UTF16Streams, StreamsOnManyThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so that each thread writes its own element and nothing
    // reallocates.
    std::vector<UTF16String> results(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &results] {
            for (int i = 0; i < 200; ++i) {
                oUTF16StringStream out;
                out << t << ':' << i * 0.5;
                iUTF16StringStream in(out.str());
                int back = -1;
                in >> back;
                // Parsing stops at the colon and gives the thread's number back. A mismatch ends
                // the thread early, leaving a result other than the final 199 * 0.5 = 99.5, which
                // the comparison after the joins detects.
                if (back != t) return;
                results[t] = out.str();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) {
        oUTF16StringStream expected;
        expected << t << ":99.5";
        EXPECT_EQ(results[t], expected.str());
    }
}
