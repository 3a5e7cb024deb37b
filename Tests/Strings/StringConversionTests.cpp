/*
 * Checks the conversions between UTF-8, UTF-16 and wide text, the trimming of zeros, and the
 * stream helpers built around them. The conversion tests fix two rules for each form: whether text
 * stops at an embedded zero, and that malformed input becomes U+FFFD instead of an error. The
 * stream tests write through a string buffer and compare its content and the stream's state bits.
 * SetStreamBuffer swaps a stream's buffer and returns the old one, and the tests set unusual
 * formatting first to show that the swap also resets it.
 */
#include "TeskStringConversions.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "nuvacore/text/Streams.h"

using namespace Tesk;

namespace {

String U(const char* inUTF8) {
    return MakeString(inUTF8);
}

// Counts flushes.
class CountingBuffer : public std::stringbuf {
public:
    int mSyncs = 0;

protected:
    // Flushing a stream reaches this through pubsync, so the counter shows whether an inserter
    // flushed.
    int sync() override {
        ++mSyncs;
        return std::stringbuf::sync();
    }
};

} // namespace

TEST(MakeString, EveryEightBitForm) {
    // The length keeps the zero inside the string. MakeString cuts a StdString there, while the
    // UTF8String below converts all five bytes.
    const StdString withZero("ab\0cd", 5);
    EXPECT_EQ(MakeString(withZero), U("ab"));
    const nuvacore::UTF8String bytes(reinterpret_cast<const unsigned char*>("ab\0cd"), 5);
    EXPECT_EQ(MakeString(bytes), (String{'a', 'b', 0, 'c', 'd'}));
    EXPECT_EQ(MakeString("caf\xC3\xA9"), (String{'c', 'a', 'f', 0xE9}));
    EXPECT_EQ(MakeString(reinterpret_cast<const unsigned char*>("\xE6\x97\xA5")), String(1, 0x65E5));
    EXPECT_EQ(MakeString(static_cast<const char*>(nullptr)), String());
    EXPECT_EQ(MakeString(static_cast<const unsigned char*>(nullptr)), String());
    // Malformed UTF-8 is replaced, never read past.
    EXPECT_EQ(MakeString("a\xC3"), (String{'a', 0xFFFD}));
    // Three bytes of a four-byte sequence become a single replacement character.
    EXPECT_EQ(MakeString(StdString("\xF0\x9F\x98")), String(1, 0xFFFD));
}

TEST(MakeString, UnitsAndBackToUTF8) {
    const unsigned short units[] = {'A', 'B', 0, 'C', 0};
    EXPECT_EQ(MakeString(units), U("AB"));
    EXPECT_EQ(MakeString(static_cast<const unsigned short*>(nullptr)), String());

    EXPECT_EQ(MakeStdString(U("ABCDE")), "ABCDE");
    EXPECT_EQ(MakeStdString(String{'a', 0, 'b'}), StdString("a\0b", 3));  // full length
    // An unpaired surrogate has no UTF-8 form, so it is written as the three bytes of U+FFFD.
    EXPECT_EQ(MakeStdString(String{0xD800, 'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(MakeStdString(ConstString("ABCDE")), "ABCDE");
    EXPECT_EQ(MakeStdString(ConstString()), "");

    EXPECT_EQ(StringUtils::ToUnicode(StdString("ABCDE")), U("ABCDE"));
    EXPECT_EQ(StringUtils::ToUnicode(U("ABCDE")), U("ABCDE"));
    EXPECT_EQ(StringUtils::ToMultiByte(U("ABCDE")), "ABCDE");
    // Unlike MakeStdString above, which keeps the full length, ToMultiByte stops UTF-16 text at
    // the zero. A StdString passes through it whole.
    EXPECT_EQ(StringUtils::ToMultiByte(String{'a', 0, 'b'}), "a");  // cut at the zero
    EXPECT_EQ(StringUtils::ToMultiByte(StdString("a\0b", 3)), StdString("a\0b", 3));
}

TEST(MakeString, WideText) {
    // This needs a 32-bit wchar_t. 0x1F600 less 0x10000 is 0xF600, which splits into 0x3D and
    // 0x200 and so into 0xD83D and 0xDE00. 0x110000 is one past the last code point and is
    // replaced.
    const wchar_t text[] = {L'x', 0x1F600, 0x110000, 0};
    EXPECT_EQ(MakeStringFromWchar(text), (String{'x', 0xD83D, 0xDE00, 0xFFFD}));
    EXPECT_EQ(nuvacore::utility::UTF16ToWstring(String{0xD83D, 0xDE00}), std::wstring(1, 0x1F600));
    EXPECT_EQ(nuvacore::utility::UTF16ToWstring(String{0xDE00, 'A'}), (std::wstring{0xFFFD, L'A'}));
}

// Zeros are dropped from the end while more than two characters remain, with or without a decimal
// point. "2.00" therefore stops at "2.", "100" becomes "10" and "000" becomes "00".
TEST(TrimTrailingZeros, KeepsAtLeastTwoCharacters) {
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"Hello000", "Hello"}, {"2.50", "2.5"}, {"2.00", "2."}, {"100", "10"}, {"0", "0"},
        {"00", "00"},          {"000", "00"},   {"", ""},       {"abc", "abc"}, {"10.0500", "10.05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtils::TrimTrailingZeros(U(c.text)), U(c.trimmed)) << c.text;
        const nuvacore::UTF8String bytes(reinterpret_cast<const unsigned char*>(c.text));
        EXPECT_EQ(StringUtils::TrimTrailingZeros(bytes),
                  nuvacore::UTF8String(reinterpret_cast<const unsigned char*>(c.trimmed)))
            << c.text;
    }
}

TEST(StreamInserters, UTF16IntoNarrowStreamsIsUTF8AndFlushes) {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    // The surrogate pair must come out as one four-byte sequence, while the lone 0xDC00 before the
    // terminator is replaced.
    const unsigned short text[] = {'c', 'a', 'f', 0xE9, ' ', 0xD83D, 0xDE00, ' ', 0xDC00, 0};
    out << text;
    EXPECT_EQ(buffer.str(), "caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD");
    EXPECT_GE(buffer.mSyncs, 1);
    EXPECT_TRUE(out.good());

    // A null pointer sets badbit and is not read.
    out << static_cast<const unsigned short*>(nullptr);
    EXPECT_TRUE(out.bad());
}

TEST(StreamInserters, UTF8IntoUTF16Streams) {
    // No UTF-16 facets needed for text.
    std::basic_ostringstream<unsigned short> plain;
    plain << "caf\xC3\xA9" << StdString(" \xE6\x97\xA5") << StdString("\xFF");
    EXPECT_EQ(plain.str(), (String{'c', 'a', 'f', 0xE9, ' ', 0x65E5, 0xFFFD}));
    plain << static_cast<const char*>(nullptr);
    EXPECT_TRUE(plain.bad());

    nuvacore::oUTF16StringStream padded;
    // The width counts UTF-16 units after decoding: two bytes make one unit, so three fill
    // characters are added, not two.
    static_cast<std::basic_ostream<unsigned short>&>(padded) << std::setw(4) << "\xC3\xA9";
    EXPECT_EQ(padded.str(), (String{' ', ' ', ' ', 0xE9}));
}

TEST(SetStreamBuffer, ResetsTheFormatOfADerivedStream) {
    std::ostringstream stream;  // the std::ostream is a base subobject here
    std::stringbuf other;
    stream << std::hex << std::showbase << std::setfill('*') << std::setprecision(3);
    stream.width(8);
    // The locale takes ownership of the facet and deletes it.
    stream.imbue(std::locale(std::locale::classic(), new std::numpunct<char>));
    stream.setstate(std::ios_base::failbit);

    std::streambuf* const old = SetStreamBuffer(stream, &other);
    // The derived rdbuf() returns the stream's own buffer whatever is installed. Only the base
    // class call on the next line shows the buffer in use.
    EXPECT_EQ(old, stream.std::ostringstream::rdbuf());  // its own buffer, untouched
    EXPECT_EQ(static_cast<std::ostream&>(stream).rdbuf(), &other);
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.flags(), std::ios_base::dec | std::ios_base::skipws);
    EXPECT_EQ(stream.fill(), ' ');
    EXPECT_EQ(stream.width(), 0);
    EXPECT_EQ(stream.precision(), 6);
    // Left-over settings would show here: hex with showbase would print 0xff, and a precision of 3
    // would print 3.14.
    static_cast<std::ostream&>(stream) << 255 << ' ' << 3.14159265;
    EXPECT_EQ(other.str(), "255 3.14159");
    EXPECT_EQ(stream.str(), "");

    // A stream without a buffer is bad. Installing the old buffer again clears that state, so the
    // next write succeeds.
    SetStreamBuffer(stream, nullptr);
    EXPECT_TRUE(stream.bad());
    SetStreamBuffer(stream, old);
    static_cast<std::ostream&>(stream) << "back";
    EXPECT_EQ(stream.str(), "back");
}

TEST(SetStreamBuffer, UTF16StreamsFormatNumbersAfterwards) {
    std::basic_ostringstream<unsigned short> stream;
    std::basic_stringbuf<unsigned short> other;
    stream << std::hex;
    std::basic_streambuf<unsigned short>* const old = SetStreamBuffer(stream, &other);
    EXPECT_EQ(old, stream.std::basic_ostringstream<unsigned short>::rdbuf());
    // The standard locales format numbers only for char and wchar_t. This write works only if
    // SetStreamBuffer also gave the stream facets for 16-bit units; the decimal 255 shows that hex
    // was reset.
    static_cast<std::basic_ostream<unsigned short>&>(stream) << 255 << 2.5;
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(other.str(), U("2552.5"));
    SetStreamBuffer(stream, nullptr);
    EXPECT_TRUE(stream.bad());
}

// A stream that throws on a bad state is reset too, not left half done: the
// mask goes back to none before the buffer changes, as on a new stream.
TEST(SetStreamBuffer, StreamsThatThrowOnFailureAreResetWithoutThrowing) {
    for (const std::ios_base::iostate mask : {std::ios_base::badbit, std::ios_base::failbit | std::ios_base::badbit}) {
        std::ostringstream narrow;
        std::stringbuf narrowOther;
        narrow.exceptions(mask);
        EXPECT_NO_THROW(SetStreamBuffer(narrow, &narrowOther));
        EXPECT_EQ(narrow.exceptions(), std::ios_base::goodbit);
        EXPECT_TRUE(narrow.good());
        // The mask is set again because the first call cleared it. The null buffer then sets
        // badbit, which would throw if the mask were still in force.
        narrow.exceptions(mask);
        EXPECT_NO_THROW(SetStreamBuffer(narrow, nullptr));
        EXPECT_TRUE(narrow.bad());

        std::basic_ostringstream<unsigned short> wide;
        std::basic_stringbuf<unsigned short> wideOther;
        wide.exceptions(mask);
        std::basic_streambuf<unsigned short>* old = nullptr;
        EXPECT_NO_THROW(old = SetStreamBuffer(wide, &wideOther));
        EXPECT_EQ(old, wide.std::basic_ostringstream<unsigned short>::rdbuf());
        EXPECT_EQ(wide.exceptions(), std::ios_base::goodbit);
        static_cast<std::basic_ostream<unsigned short>&>(wide) << 42;
        EXPECT_TRUE(wide.good());
        EXPECT_EQ(wideOther.str(), U("42"));
        wide.exceptions(mask);
        EXPECT_NO_THROW(SetStreamBuffer(wide, nullptr));
        EXPECT_TRUE(wide.bad());
    }
}
