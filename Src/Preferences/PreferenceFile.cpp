// Property-list files: an XML reader and writer of our own (one pass, no
// recursion, exact numbers and dates) and the binary form through libplist,
// after a check of its object graph's depth and size.
#include "Preferences/PreferenceFile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <plist/plist.h>

#include "nuvacore/UTF16String.h"
#include "nuvacore/utility/ScopeExit.h"

namespace Tesk { namespace Preferences {

namespace {

using Kind = PreferenceValue::Kind;
using nuvacore::utility::ScopeExit;
using Dictionary = PreferenceValue::Dictionary;

// The file's text is UTF-8 whatever the platform's paths are. A byte that does
// not decode keeps its value as U+DC80..U+DCFF and is written back as the same
// byte, so rewriting a file never changes what another program put in it.
String FromUTF8(const char* inText, std::size_t inLength) { return nuvacore::UTF8to16Escaped(inText, inLength); }

constexpr double kSecondsPerDay = 86400.0;
// Days from 1970-01-01 to 2001-01-01, the epoch of property-list dates.
constexpr SInt64 kEpochDays = 11323;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
SInt64 DaysFromCivil(SInt64 inYear, unsigned inMonth, unsigned inDay) {
    // January and February count as the last months of the year before, so that a leap day falls
    // at the end of its year. 2001-01-01 becomes month 10 of 2000: era 5, year of era 0, day 306,
    // and 5 * 146097 + 306 - 719468 = 11323, which is kEpochDays.
    inYear -= inMonth <= 2;
    // Subtracting 399 first makes the division round down for negative years: year -1 belongs to
    // era -1 as its year 399, not to era 0.
    const SInt64 era = (inYear >= 0 ? inYear : inYear - 399) / 400;
    const unsigned yearOfEra = unsigned(inYear - era * 400);
    // The months run from March = 0. The -3 wraps in unsigned arithmetic and the sum wraps back,
    // so April gives 1, and (153 * 1 + 2) / 5 = 31 is the number of days before it.
    const unsigned dayOfYear = (153 * (inMonth + (inMonth > 2 ? -3 : 9)) + 2) / 5 + inDay - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the number of days in 400 Gregorian years, and 719468 the number from 0000-03-01,
    // where era 0 starts, to 1970-01-01.
    return era * 146097 + SInt64(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil, with the same years that start in March. 11323 gives era 5 and day
// 306 of the era, then month index 10 and day 1, which is 2001-01-01 again.
void CivilFromDays(SInt64 inDays, SInt64& outYear, unsigned& outMonth, unsigned& outDay) {
    inDays += 719468;
    const SInt64 era = (inDays >= 0 ? inDays : inDays - 146096) / 146097;
    const unsigned dayOfEra = unsigned(inDays - era * 146097);
    // The three corrections take out the leap days before dividing by 365. The last one matters on
    // the last day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where without it the
    // result would be 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    outDay = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    outMonth = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // Month 1 or 2 belongs to the next calendar year, which undoes the shift made in
    // DaysFromCivil.
    outYear = SInt64(yearOfEra) + era * 400 + (outMonth <= 2);
}

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z, in seconds since 2001.
const double kFirstDate = double(DaysFromCivil(1, 1, 1) - kEpochDays) * kSecondsPerDay;
// This bound is exclusive, so every fraction of the last second of 9999 still lies below it.
const double kEndOfDates = double(DaysFromCivil(10000, 1, 1) - kEpochDays) * kSecondsPerDay;

// The four white space characters of XML. Unlike std::isspace this takes no form feed or vertical
// tab and doesn't depend on the locale.
bool IsSpace(char inByte) { return inByte == ' ' || inByte == '\t' || inByte == '\n' || inByte == '\r'; }

// Narrows the range in place without copying. Text made of blanks alone ends with both pointers
// equal, which the scalar parsers then refuse as empty.
void Trim(const char*& ioBegin, const char*& ioEnd) {
    while (ioBegin < ioEnd && IsSpace(*ioBegin)) ++ioBegin;
    while (ioEnd > ioBegin && IsSpace(ioEnd[-1])) --ioEnd;
}

// ------------------------------------------------------------------ scalars

// Decimal (or 0x hexadecimal) from -2^63 to 2^64-1; anything else is refused.
bool ParseInteger(const std::string& inText, PreferenceValue& outValue) {
    // outValue may be partly set when this fails, so a caller has to drop it then, as
    // ReadContainers does by giving up the whole file.
    const char* begin = inText.data();
    const char* end = begin + inText.size();
    Trim(begin, end);
    bool negative = false;
    // The sign is taken here because from_chars accepts none for an unsigned type. A second sign,
    // as in "--5", is therefore refused by from_chars below.
    if (begin < end && (*begin == '-' || *begin == '+')) negative = *begin++ == '-';
    int base = 10;
    // from_chars doesn't know the "0x" prefix, so it has to be skipped. At least one character
    // must follow it: a bare "0x" stays decimal and fails at the "x".
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    if (begin == end) return false;
    std::uint64_t magnitude = 0;
    const std::from_chars_result read = std::from_chars(begin, end, magnitude, base);
    // A number above 2^64-1 sets ec, and text after the digits, as in "12a", leaves ptr short of
    // the end.
    if (read.ec != std::errc() || read.ptr != end) return false;
    outValue.mKind = Kind::kInteger;
    if (negative) {
        if (magnitude > (std::uint64_t(1) << 63)) return false;
        // Negating in unsigned arithmetic avoids signed overflow for the lowest value: a magnitude
        // of 2^63 stays 2^63 and converts to -2^63.
        outValue.mInteger = SInt64(0 - magnitude);
        outValue.mUnsigned = false;
    } else {
        outValue.mInteger = SInt64(magnitude);
        // A number above 2^63-1 is kept as its bit pattern and marked. 18446744073709551615 is
        // held as -1 with mUnsigned set, and AppendScalar needs the mark to write it back as the
        // same number.
        outValue.mUnsigned = magnitude > std::uint64_t(std::numeric_limits<SInt64>::max());
    }
    return true;
}

bool ParseReal(const std::string& inText, double& outValue) {
    const char* begin = inText.data();
    const char* end = begin + inText.size();
    Trim(begin, end);
    // from_chars refuses a leading plus, so it is skipped here.
    if (begin < end && *begin == '+') ++begin;
    if (begin == end) return false;
    // Other writers' spellings of the infinities.
    const std::string word(begin, end);
    if (word == "infinity" || word == "Infinity" || word == "inf") return outValue = HUGE_VAL, true;
    if (word == "-infinity" || word == "-Infinity" || word == "-inf") return outValue = -HUGE_VAL, true;
    const std::from_chars_result read = std::from_chars(begin, end, outValue);
    // The whole text must be used up. A number outside the range of a double, such as "1e999", is
    // refused rather than turned into an infinity.
    return read.ec == std::errc() && read.ptr == end;
}

// to_chars without a precision gives the shortest text that reads back as exactly the same double,
// so 0.1 is written as "0.1". The words for the special values are ones that ParseReal reads back.
std::string FormatReal(double inValue) {
    if (std::isnan(inValue)) return "nan";
    if (std::isinf(inValue)) return inValue < 0 ? "-inf" : "inf";
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, inValue);
    return std::string(text, written.ptr);
}

// Takes exactly inCount digits and advances ioAt past them. On failure ioAt stays at the byte that
// didn't fit, and ParseDate gives up without using it.
bool Digits(const char*& ioAt, const char* inEnd, int inCount, SInt64& outValue) {
    outValue = 0;
    for (int index = 0; index < inCount; ++index, ++ioAt) {
        if (ioAt >= inEnd || *ioAt < '0' || *ioAt > '9') return false;
        outValue = outValue * 10 + (*ioAt - '0');
    }
    return true;
}

// YYYY-MM-DDTHH:MM:SS[.fraction]Z, in UTC.
bool ParseDate(const std::string& inText, double& outSeconds) {
    const char* at = inText.data();
    const char* end = at + inText.size();
    Trim(at, end);
    SInt64 year, month, day, hour, minute, second;
    // Each separator is tested for the end of the text before it is read. "2001-01" passes year,
    // dash and month, then stops at the end without touching a byte beyond it.
    if (!Digits(at, end, 4, year) || at >= end || *at++ != '-' || !Digits(at, end, 2, month) || at >= end ||
        *at++ != '-' || !Digits(at, end, 2, day) || at >= end || *at++ != 'T' || !Digits(at, end, 2, hour) ||
        at >= end || *at++ != ':' || !Digits(at, end, 2, minute) || at >= end || *at++ != ':' ||
        !Digits(at, end, 2, second))
        return false;
    // Second 60 lets a leap second through. It is counted as the first second of the following
    // minute, since seconds are simply added up below.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    double fraction = 0;
    if (at < end && *at == '.') {
        const char* start = at;
        ++at;
        while (at < end && *at >= '0' && *at <= '9') ++at;
        // start still points at the point, so from_chars reads ".5" as 0.5. A point without a
        // digit after it is refused.
        if (at == start + 1 || std::from_chars(start, at, fraction).ec != std::errc()) return false;
    }
    // Exactly one byte must be left. The length is compared first, so that the byte is not read
    // when the text has already ended.
    if (at + 1 != end || *at != 'Z') return false;
    const SInt64 days = DaysFromCivil(year, unsigned(month), unsigned(day)) - kEpochDays;
    // The result is in seconds since 2001-01-01: 2001-01-02T00:00:01.5Z gives 1 * 86400 + 1 + 0.5
    // = 86401.5.
    outSeconds = double(days) * kSecondsPerDay + double(hour * 3600 + minute * 60 + second) + fraction;
    return true;
}

// Whole seconds: the form every reader of XML property lists takes.
std::string FormatDate(double inSeconds) {
    // Dates are read within years 0001..9999 only; nothing else reaches here.
    if (!std::isfinite(inSeconds) || std::fabs(inSeconds) > 1e14) inSeconds = 0;
    // floor drops the fraction towards the past on both sides of 2001. -0.5 becomes -1, the last
    // second of 2000, where a plain cast would give 0 and so 2001.
    const SInt64 whole = SInt64(std::floor(inSeconds));
    SInt64 days = whole / 86400;
    SInt64 rest = whole % 86400;
    // Division truncates towards zero, so dates before 2001 can leave a negative remainder. -1
    // gives day 0 and rest -1, corrected to day -1 and rest 86399, which is 23:59:59 of the day
    // before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    SInt64 year;
    unsigned month, day;
    CivilFromDays(days + kEpochDays, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(year), month, day,
                  unsigned(rest / 3600), unsigned(rest / 60 % 60), unsigned(rest % 60));
    return text;
}

// The position of a character is its six-bit value, and Base64Digit is the inverse, so the two
// must stay in step.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Digit(char inByte) {
    if (inByte >= 'A' && inByte <= 'Z') return inByte - 'A';
    if (inByte >= 'a' && inByte <= 'z') return inByte - 'a' + 26;
    if (inByte >= '0' && inByte <= '9') return inByte - '0' + 52;
    if (inByte == '+') return 62;
    if (inByte == '/') return 63;
    return -1;
}

// Collects six bits per digit and puts out three bytes for every four digits. Blanks are skipped
// anywhere, because writers commonly break long data into indented lines.
bool DecodeBase64(const char* inText, std::size_t inLength, std::vector<char>& outData) {
    outData.clear();
    // Rounded up to a whole group, so that the vector doesn't grow again while it is filled.
    outData.reserve(inLength / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    bool padded = false;
    for (const char* at = inText; at < inText + inLength; ++at) {
        const char byte = *at;
        if (IsSpace(byte)) continue;
        // After a "=" only blanks and further "=" may follow. Their number isn't compared with the
        // digits, so "QQ" and "QQ==" both decode to the one byte 65.
        if (byte == '=') {
            padded = true;
            continue;
        }
        const int digit = Base64Digit(byte);
        if (digit < 0 || padded) return false;
        bits = (bits << 6) | std::uint32_t(digit);
        if (++count == 4) {
            outData.push_back(char(bits >> 16));
            outData.push_back(char(bits >> 8));
            outData.push_back(char(bits));
            bits = 0;
            count = 0;
        }
    }
    // A single digit left over holds six bits, too few for a byte.
    if (count == 1) return false;
    // Two digits hold twelve bits, of which the upper eight are the byte. "QQ" is 16 and 16, so
    // bits is 16 * 64 + 16 = 1040, and 1040 >> 4 = 65.
    if (count == 2) outData.push_back(char(bits >> 4));
    // Three digits hold eighteen bits: two bytes and two filler bits at the bottom.
    if (count == 3) {
        outData.push_back(char(bits >> 10));
        outData.push_back(char(bits >> 2));
    }
    return true;
}

// Where the writer puts its text: a string, or nothing but a count of the
// bytes, so that the string is made once at its full size.
class Sink {
public:
    explicit Sink(std::string* inOut) : mOut(inOut) {}
    std::size_t Size() const { return mSize; }
    // The size grows in both modes, which is what lets a counting run foretell the length of a
    // writing run.
    void append(const char* inText, std::size_t inLength) {
        mSize += inLength;
        if (mOut != nullptr) mOut->append(inText, inLength);
    }
    void append(std::size_t inCount, char inByte) {
        mSize += inCount;
        if (mOut != nullptr) mOut->append(inCount, inByte);
    }
    Sink& operator+=(const char* inText) {
        append(inText, std::strlen(inText));
        return *this;
    }
    Sink& operator+=(const std::string& inText) {
        append(inText.data(), inText.size());
        return *this;
    }
    Sink& operator+=(char inByte) {
        append(1, inByte);
        return *this;
    }

private:
    // Not owned, and it must outlive the sink. Null means that bytes are only counted.
    std::string* mOut;
    std::size_t mSize = 0;
};

void AppendBase64(const std::vector<char>& inData, Sink& ioOut) {
    // Read as unsigned, since a byte of 0x80 or more in a signed char would be sign-extended and
    // spill into the neighbouring bits.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(inData.data());
    const std::size_t size = inData.size();
    std::size_t index = 0;
    // Three bytes make 24 bits, cut into four indexes from the top. "Man" is 0x4D616E, which
    // splits into 19, 22, 5 and 46 and gives "TWFu".
    for (; index + 3 <= size; index += 3) {
        const std::uint32_t bits = std::uint32_t(bytes[index]) << 16 | std::uint32_t(bytes[index + 1]) << 8 | bytes[index + 2];
        const char quad[4] = {kBase64[bits >> 18], kBase64[(bits >> 12) & 63], kBase64[(bits >> 6) & 63], kBase64[bits & 63]};
        ioOut.append(quad, 4);
    }
    // The missing bytes count as zero, and "=" stands for each digit without data. The single byte
    // 65 gives 0x410000, digits 16 and 16, hence "QQ==".
    if (size - index == 1) {
        const std::uint32_t bits = std::uint32_t(bytes[index]) << 16;
        const char quad[4] = {kBase64[bits >> 18], kBase64[(bits >> 12) & 63], '=', '='};
        ioOut.append(quad, 4);
    } else if (size - index == 2) {
        const std::uint32_t bits = std::uint32_t(bytes[index]) << 16 | std::uint32_t(bytes[index + 1]) << 8;
        const char quad[4] = {kBase64[bits >> 18], kBase64[(bits >> 12) & 63], kBase64[(bits >> 6) & 63], '='};
        ioOut.append(quad, 4);
    }
}

// ------------------------------------------------------------------ XML reader

// One pass over the text with an explicit stack of open containers, so that
// neither depth nor size costs more than the file's own bytes.
class XmlReader {
public:
    // The bytes are borrowed and must stay in place while the reader works. mAt moves forward
    // through them, so one reader serves for one call of Read.
    XmlReader(const char* inBegin, const char* inEnd) : mAt(inBegin), mEnd(inEnd) {}

    // Accepts a dictionary as the root, with or without the plist element around it. outRoot is
    // touched only at the very end, so a file that fails halfway leaves it as it was.
    bool Read(Dictionary& outRoot) {
        if (!SkipMisc(true)) return false;
        std::string name;
        bool empty = false;
        if (!OpenTag(name, empty)) return false;
        bool wrapped = false;
        if (name == "plist") {
            if (empty) return false;
            wrapped = true;
            if (!SkipMisc(false) || !OpenTag(name, empty)) return false;
        }
        if (name != "dict") return false;
        // The frames on mStack point into this local tree, so it must not move until
        // ReadContainers has closed them all.
        PreferenceValue root = PreferenceValue::MakeDictionary();
        // "<dict/>" has no closing tag, so a frame opened for it would never be closed.
        if (!empty) {
            mStack.push_back(Frame{&root, {}, false});
            if (!ReadContainers()) return false;
        }
        if (wrapped && (!SkipMisc(false) || !CloseTag("plist"))) return false;
        // Only blanks, comments and processing instructions may follow the root; any other
        // remainder makes the file invalid.
        if (!SkipMisc(false) || mAt != mEnd) return false;
        outRoot.swap(*root.mDictionary);
        return true;
    }

private:
    // One open container. The pointer stays valid although arrays move their elements when they
    // grow, because values are added to the innermost container only, and the array holding an
    // open container is not the innermost one.
    struct Frame {
        PreferenceValue* mContainer;
        String mKey;
        // Kept apart from mKey because an empty name is a legal name.
        bool mHaveKey;
    };

    bool StartsWith(const char* inText) const {
        const std::size_t length = std::strlen(inText);
        return std::size_t(mEnd - mAt) >= length && std::memcmp(mAt, inText, length) == 0;
    }

    // Moves past inEnd; false when the text ends first.
    bool SkipPast(const char* inEnd) {
        // Callers first step over the opening mark, so that it can't serve as part of the closing
        // one: "<!-->" does not count as a complete comment.
        const std::size_t length = std::strlen(inEnd);
        for (; std::size_t(mEnd - mAt) >= length; ++mAt)
            if (std::memcmp(mAt, inEnd, length) == 0) {
                mAt += length;
                return true;
            }
        return false;
    }

    // Blanks, comments and processing instructions (and, in the prolog, the
    // document type declaration, internal subset and all).
    bool SkipMisc(bool inProlog) {
        // Goes round until nothing more can be skipped. The end of the text is a success here, and
        // false means a construct that isn't closed, so callers that need more text test for the
        // end themselves.
        for (;;) {
            while (mAt < mEnd && IsSpace(*mAt)) ++mAt;
            if (StartsWith("<!--")) {
                mAt += 4;
                if (!SkipPast("-->")) return false;
            } else if (StartsWith("<?")) {
                mAt += 2;
                if (!SkipPast("?>")) return false;
            } else if (inProlog && StartsWith("<!DOCTYPE")) {
                // The declaration ends at the first ">" outside quotes and brackets. In <!DOCTYPE
                // plist [<!ENTITY a ">">]> the first two belong to the entity and are passed over.
                // Entities declared there are not recorded, and ReadReference refuses their names.
                char quote = 0;
                int brackets = 0;
                for (mAt += 9;; ++mAt) {
                    if (mAt >= mEnd) return false;
                    const char byte = *mAt;
                    if (quote != 0) {
                        if (byte == quote) quote = 0;
                    } else if (byte == '"' || byte == '\'') {
                        quote = byte;
                    } else if (byte == '[') {
                        ++brackets;
                    } else if (byte == ']') {
                        --brackets;
                    } else if (byte == '>' && brackets <= 0) {
                        // The break skips the loop's own increment, so the ">" is stepped over
                        // here.
                        ++mAt;
                        break;
                    }
                }
            } else {
                return true;
            }
        }
    }

    // "<name attributes>" or "<name .../>"; the attributes are skipped.
    bool OpenTag(std::string& outName, bool& outEmpty) {
        if (mAt >= mEnd || *mAt != '<') return false;
        const char* start = ++mAt;
        while (mAt < mEnd && !IsSpace(*mAt) && *mAt != '>' && *mAt != '/') ++mAt;
        outName.assign(start, mAt);
        // A closing tag ends up here too: the name stops at its "/" and is empty.
        if (outName.empty()) return false;
        // A ">" inside a quoted attribute value doesn't end the tag, so quotes have to be followed
        // even though the attributes are ignored.
        char quote = 0;
        for (; mAt < mEnd; ++mAt) {
            const char byte = *mAt;
            if (quote != 0) {
                if (byte == quote) quote = 0;
            } else if (byte == '"' || byte == '\'') {
                quote = byte;
            } else if (byte == '>') {
                // There is a byte before this one, since "<" and a name have been read. A slash
                // inside quotes, as in a="/", is followed by the quote and so isn't taken for an
                // empty element.
                outEmpty = mAt[-1] == '/';
                ++mAt;
                return true;
            }
        }
        return false;
    }

    bool CloseTag(const std::string& inName) {
        if (!StartsWith("</")) return false;
        mAt += 2;
        if (std::size_t(mEnd - mAt) < inName.size() || std::memcmp(mAt, inName.data(), inName.size()) != 0)
            return false;
        mAt += inName.size();
        while (mAt < mEnd && IsSpace(*mAt)) ++mAt;
        // Demanding ">" right after the name and blanks keeps a longer name from matching:
        // "</dictionary>" does not close "dict".
        if (mAt >= mEnd || *mAt != '>') return false;
        ++mAt;
        return true;
    }

    // A character XML 1.0 allows.
    static bool IsXmlCharacter(std::uint32_t inCode) {
        return inCode == 0x09 || inCode == 0x0A || inCode == 0x0D || (inCode >= 0x20 && inCode <= 0xD7FF) ||
               (inCode >= 0xE000 && inCode <= 0xFFFD) || (inCode >= 0x10000 && inCode <= 0x10FFFF);
    }

    // Expects a code that IsXmlCharacter let through, so neither surrogates nor values above
    // 0x10FFFF arrive. U+20AC takes the three-byte branch and gives E2 82 AC.
    static void AppendUTF8(std::uint32_t inCode, std::string& ioOut) {
        if (inCode < 0x80) {
            ioOut += char(inCode);
        } else if (inCode < 0x800) {
            ioOut += char(0xC0 | (inCode >> 6));
            ioOut += char(0x80 | (inCode & 0x3F));
        } else if (inCode < 0x10000) {
            ioOut += char(0xE0 | (inCode >> 12));
            ioOut += char(0x80 | ((inCode >> 6) & 0x3F));
            ioOut += char(0x80 | (inCode & 0x3F));
        } else {
            ioOut += char(0xF0 | (inCode >> 18));
            ioOut += char(0x80 | ((inCode >> 12) & 0x3F));
            ioOut += char(0x80 | ((inCode >> 6) & 0x3F));
            ioOut += char(0x80 | (inCode & 0x3F));
        }
    }

    // Appends raw text with XML's line ends (CR LF and a lone CR read as LF);
    // control characters XML forbids are refused.
    static bool AppendRaw(const char* inBegin, const char* inEnd, std::string& ioOut) {
        // Copies whole runs and stops at control characters only. "a\r\nb\rc" becomes "a\nb\nc".
        // The unsigned cast matters: with a signed char, bytes of multi-byte characters would be
        // negative and look like controls.
        for (const char* at = inBegin; at < inEnd;) {
            const char* run = at;
            while (at < inEnd && (static_cast<unsigned char>(*at) >= 0x20 || *at == '\t' || *at == '\n')) ++at;
            ioOut.append(run, at);
            if (at >= inEnd) break;
            if (*at != '\r') return false;
            ioOut += '\n';
            ++at;
            if (at < inEnd && *at == '\n') ++at;
        }
        return true;
    }

    // The text of an element up to its closing tag: character data,
    // references, CDATA sections and comments; no element inside. The text
    // is outText, or, for one plain run, the file's own bytes, not copied.
    bool ReadText(const std::string& inName, std::string& outText, const char*& outBegin, std::size_t& outLength) {
        outText.clear();
        // Set when the whole text is one run in the file. The closing tag must follow directly and
        // outText must still be empty, so nothing can come before or after the run.
        const char* plain = nullptr;
        std::size_t plainLength = 0;
        // The range handed out lies in the file's bytes or in outText, so callers must use it
        // before they change or release that string.
        auto finish = [&] {
            outBegin = plain != nullptr ? plain : outText.data();
            outLength = plain != nullptr ? plainLength : outText.size();
            return true;
        };
        for (;;) {
            const char* run = mAt;
            while (mAt < mEnd && *mAt != '<' && *mAt != '&') ++mAt;
            if (run == mAt) {
                // nothing to add
            } else if (outText.empty() && mAt < mEnd && *mAt == '<' && StartsWith("</") &&
                       std::memchr(run, '\r', std::size_t(mAt - run)) == nullptr) {
                // The common case, one plain run up to the closing tag: no
                // second copy of a long value.
                bool clean = true;
                // The same characters as in AppendRaw are refused. A run with a carriage return
                // doesn't get here, because its line ends have to be rewritten and that takes a
                // copy.
                for (const char* at = run; at < mAt && clean; ++at)
                    clean = static_cast<unsigned char>(*at) >= 0x20 || *at == '\t' || *at == '\n';
                if (!clean) return false;
                plain = run;
                plainLength = std::size_t(mAt - run);
            } else if (!AppendRaw(run, mAt, outText)) {
                return false;
            }
            if (mAt >= mEnd) return false;
            if (*mAt == '&') {
                // The character goes straight into outText and past AppendRaw, so a carriage
                // return written as a reference stays one instead of becoming a line feed.
                if (!ReadReference(outText)) return false;
            } else if (StartsWith("<![CDATA[")) {
                mAt += 9;
                const char* start = mAt;
                if (!SkipPast("]]>")) return false;
                // The section's text ends before the three bytes of "]]>", which mAt has already
                // passed. "<" and "&" inside it are ordinary characters.
                if (!AppendRaw(start, mAt - 3, outText)) return false;
            } else if (StartsWith("<!--")) {
                mAt += 4;
                if (!SkipPast("-->")) return false;
            } else if (StartsWith("<?")) {
                mAt += 2;
                if (!SkipPast("?>")) return false;
            } else {
                // Any other "<" must start the closing tag of this element. An element nested in
                // the text fails here.
                return CloseTag(inName) && finish();
            }
        }
    }

    bool ReadReference(std::string& ioOut) {
        // The search is kept to 16 bytes, so that a stray "&" doesn't scan the rest of a large
        // file. The longest code point, "&#x10FFFF;", takes ten.
        const char* semicolon = static_cast<const char*>(std::memchr(mAt, ';', std::size_t(std::min<std::ptrdiff_t>(mEnd - mAt, 16))));
        if (semicolon == nullptr) return false;
        const std::string name(mAt + 1, semicolon);
        mAt = semicolon + 1;
        if (name == "lt") ioOut += '<';
        else if (name == "gt") ioOut += '>';
        else if (name == "amp") ioOut += '&';
        else if (name == "quot") ioOut += '"';
        else if (name == "apos") ioOut += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const char* begin = name.data() + (hex ? 2 : 1);
            const char* end = name.data() + name.size();
            std::uint32_t code = 0;
            const std::from_chars_result read = std::from_chars(begin, end, code, hex ? 16 : 10);
            // Refuses "&#;" and "&#x;", which have no digits, text after the digits, numbers
            // beyond 32 bits, and characters XML forbids, such as "&#0;".
            if (begin == end || read.ec != std::errc() || read.ptr != end || !IsXmlCharacter(code)) return false;
            AppendUTF8(code, ioOut);
        } else {
            return false;
        }
        return true;
    }

    // Blanks, comments and processing instructions between the elements of a
    // container, with more of the file after them.
    bool SkipBetween() { return SkipMisc(false) && mAt < mEnd; }

    // Places a finished value in the innermost open container.
    PreferenceValue* Place(PreferenceValue&& inValue) {
        // Returns where the value now lives, so that ReadContainers can open a container in place
        // and fill it there. Null means a dictionary value without a name.
        Frame& frame = mStack.back();
        PreferenceValue& container = *frame.mContainer;
        if (container.mKind == Kind::kArray) {
            container.mArray->push_back(std::move(inValue));
            return &container.mArray->back();
        }
        if (!frame.mHaveKey) return nullptr;
        frame.mHaveKey = false;
        Dictionary& dictionary = *container.mDictionary;
        // Our own files list their names in order: then each goes at the end.
        auto at = dictionary.end();
        // When the last name stored sorts before the new one, the end is the right place and no
        // search is needed. After "a" and "c", a "b" fails this test and lower_bound finds "c", in
        // front of which it is inserted.
        if (!dictionary.empty() && !NameOrder()(std::prev(at)->first, frame.mKey)) at = dictionary.lower_bound(frame.mKey);
        if (at != dictionary.end() && !NameOrder()(frame.mKey, at->first)) {
            at->second = std::move(inValue);  // a repeated name: the last one counts
        } else {
            at = dictionary.emplace_hint(at, std::move(frame.mKey), std::move(inValue));
        }
        // When a repeated name replaced a value, the key was not moved away, so it is cleared for
        // both cases.
        frame.mKey = String();
        return &at->second;
    }

    // Each round handles one tag for the innermost open container, and the loop ends when the
    // root's closing tag empties the stack. Any false gives up the whole file.
    bool ReadContainers() {
        std::string name, text;
        while (!mStack.empty()) {
            if (!SkipBetween()) return false;
            // This reference dies when mStack grows or shrinks, so the code that pushes or pops
            // starts the next round at once.
            Frame& frame = mStack.back();
            const bool inDictionary = frame.mContainer->mKind == Kind::kDictionary;
            if (StartsWith("</")) {
                // A name must be followed by its value before the dictionary closes.
                if (inDictionary && frame.mHaveKey) return false;
                if (!CloseTag(inDictionary ? "dict" : "array")) return false;
                mStack.pop_back();
                continue;
            }
            bool empty = false;
            if (!OpenTag(name, empty)) return false;
            // Empty elements keep this empty text: "<key/>" is an empty name, "<string/>" and
            // "<data/>" are empty values, while an empty number or date is refused by its parser.
            const char* textBegin = "";
            std::size_t textLength = 0;
            if (name == "key") {
                // Refuses a name inside an array and two names in a row.
                if (!inDictionary || frame.mHaveKey) return false;
                if (!empty && !ReadText(name, text, textBegin, textLength)) return false;
                frame.mKey = FromUTF8(textBegin, textLength);
                frame.mHaveKey = true;
                continue;
            }
            if (inDictionary && !frame.mHaveKey) return false;
            PreferenceValue value;
            if (name == "dict" || name == "array") {
                value = name == "dict" ? PreferenceValue::MakeDictionary() : PreferenceValue::MakeArray();
                // The container is put into the tree while still empty and filled there
                // afterwards, because its frame needs the address it will keep.
                PreferenceValue* placed = Place(std::move(value));
                if (placed == nullptr) return false;
                if (!empty) {
                    // The stack already counts the root and all containers around this one, so a
                    // new frame may be added only while it is below the limit.
                    if (int(mStack.size()) >= kMaximumPreferenceNesting) return false;
                    mStack.push_back(Frame{placed, {}, false});
                }
                continue;
            }
            if (name == "true" || name == "false") {
                // "<true></true>" is accepted like "<true/>", with nothing between the tags.
                if (!empty && !CloseTag(name)) return false;
                value.mKind = Kind::kBoolean;
                value.mInteger = name == "true";
            } else {
                if (!empty && !ReadText(name, text, textBegin, textLength)) return false;
                if (name == "string") {
                    value.mKind = Kind::kString;
                    value.mString = FromUTF8(textBegin, textLength);
                    // Swapping with an empty string gives the memory back, which clear() would not
                    // do, so a long value isn't kept twice. It must come after the conversion,
                    // since textBegin may point into text.
                    std::string().swap(text);
                } else if (name == "integer") {
                    if (!ParseInteger(std::string(textBegin, textLength), value)) return false;
                } else if (name == "real") {
                    value.mKind = Kind::kReal;
                    if (!ParseReal(std::string(textBegin, textLength), value.mReal)) return false;
                } else if (name == "date") {
                    value.mKind = Kind::kDate;
                    if (!ParseDate(std::string(textBegin, textLength), value.mReal)) return false;
                } else if (name == "data") {
                    value.mKind = Kind::kData;
                    if (!DecodeBase64(textBegin, textLength, value.mData)) return false;
                    std::string().swap(text);
                } else {
                    return false;
                }
            }
            if (Place(std::move(value)) == nullptr) return false;
        }
        return true;
    }

    const char* mAt;
    const char* mEnd;
    // The open containers, the root first; its size is the current nesting depth.
    std::vector<Frame> mStack;
};

// ------------------------------------------------------------------ XML writer

void AppendEscaped(const String& inText, Sink& ioOut) {
    // In slices, so that a long value is never held twice more in UTF-8.
    constexpr std::size_t kSlice = 2048;
    // UTF-8 needs at most three bytes for a single UTF-16 unit and four for a pair of units, so
    // three bytes per unit are enough for a slice.
    char bytes[kSlice * 3];
    for (std::size_t start = 0; start < inText.size();) {
        // Only a full slice with more text behind it can be shortened below, to 2047 units, so
        // every round moves forward.
        std::size_t count = std::min(kSlice, inText.size() - start);
        // Never split a surrogate pair between two slices.
        if (start + count < inText.size() && inText[start + count - 1] >= 0xD800 && inText[start + count - 1] <= 0xDBFF)
            --count;
        const std::size_t length = nuvacore::ConvertUTF16toUTF8Escaped(inText.data() + start, count, bytes);
        start += count;
        // run marks the first byte not yet passed on. For "a<b", "a" goes out when "<" is met,
        // then "&lt;", and "b" follows after the loop. Bytes of multi-byte characters are 0x80 or
        // more and can't be mistaken for markup.
        std::size_t run = 0;
        for (std::size_t index = 0; index < length; ++index) {
            const char byte = bytes[index];
            const char* replacement = nullptr;
            char numeric[16];
            if (byte == '<') replacement = "&lt;";
            else if (byte == '>') replacement = "&gt;";
            else if (byte == '&') replacement = "&amp;";
            else if (static_cast<unsigned char>(byte) < 0x20 && byte != '\t' && byte != '\n') {
                // A raw carriage return would read back as a line feed.
                std::snprintf(numeric, sizeof numeric, "&#%d;", int(byte));
                replacement = numeric;
            }
            if (replacement == nullptr) continue;
            ioOut.append(bytes + run, index - run);
            ioOut += replacement;
            run = index + 1;
        }
        ioOut.append(bytes + run, length - run);
    }
}

// Containers add nothing here, because WriteList opens and closes them itself.
void AppendScalar(const PreferenceValue& inValue, Sink& ioOut) {
    switch (inValue.mKind) {
    case Kind::kBoolean: ioOut += inValue.mInteger != 0 ? "<true/>" : "<false/>"; break;
    case Kind::kInteger:
        ioOut += "<integer>";
        // The mark from ParseInteger decides how the same 64 bits are read: -1 with mUnsigned set
        // is written as 18446744073709551615.
        ioOut += inValue.mUnsigned ? std::to_string(std::uint64_t(inValue.mInteger)) : std::to_string(inValue.mInteger);
        ioOut += "</integer>";
        break;
    case Kind::kReal: ioOut += "<real>" + FormatReal(inValue.mReal) + "</real>"; break;
    case Kind::kDate: ioOut += "<date>" + FormatDate(inValue.mReal) + "</date>"; break;
    case Kind::kString:
        ioOut += "<string>";
        AppendEscaped(inValue.mString, ioOut);
        ioOut += "</string>";
        break;
    case Kind::kData:
        ioOut += "<data>";
        AppendBase64(inValue.mData, ioOut);
        ioOut += "</data>";
        break;
    case Kind::kDictionary:
    case Kind::kArray: break;
    }
}

// ------------------------------------------------------------------ binary form

constexpr char kBinaryMagic[] = "bplist00";

// The caller must have checked that the bytes exist and that there are no more than eight of them;
// with more, the upper ones would be shifted out.
std::uint64_t BigEndian(const unsigned char* inBytes, std::size_t inCount) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < inCount; ++index) value = value << 8 | inBytes[index];
    return value;
}

// Finds its way in a binary property list without building anything. The bytes are borrowed from
// the string given to Read, and the other methods rely on the bounds that a successful Read has
// checked.
struct BinaryLayout {
    const unsigned char* mBytes = nullptr;
    std::size_t mSize = 0;
    std::size_t mOffsetSize = 0, mReferenceSize = 0;
    std::uint64_t mObjectCount = 0, mTopObject = 0, mTableOffset = 0;

    bool Read(const std::string& inBytes) {
        mBytes = reinterpret_cast<const unsigned char*>(inBytes.data());
        mSize = inBytes.size();
        // The least possible is the 8 bytes of the magic and the 32 bytes of the trailer. This
        // also keeps the subtractions of 32 below from wrapping.
        if (mSize < 8 + 32) return false;
        const unsigned char* trailer = mBytes + mSize - 32;
        mOffsetSize = trailer[6];
        mReferenceSize = trailer[7];
        mObjectCount = BigEndian(trailer + 8, 8);
        mTopObject = BigEndian(trailer + 16, 8);
        mTableOffset = BigEndian(trailer + 24, 8);
        // Both widths are passed to BigEndian, which holds eight bytes at most; a width of zero
        // would also divide by zero further on.
        if (mOffsetSize < 1 || mOffsetSize > 8 || mReferenceSize < 1 || mReferenceSize > 8) return false;
        if (mObjectCount == 0 || mTopObject >= mObjectCount || mTableOffset < 8 || mTableOffset > mSize - 32)
            return false;
        // The division limits the count first, so that the product on the next line can't
        // overflow.
        if (mObjectCount > (mSize - 32) / mOffsetSize) return false;
        return mTableOffset + mObjectCount * mOffsetSize <= mSize - 32;
    }

    // Where the object inIndex starts; 0 when outside the object area.
    std::size_t OffsetOf(std::uint64_t inIndex) const {
        // inIndex must be below mObjectCount: Read checks this for the top object and References
        // for all others. The object area lies between the magic and the offset table.
        const std::uint64_t offset = BigEndian(mBytes + mTableOffset + inIndex * mOffsetSize, mOffsetSize);
        return offset >= 8 && offset < mTableOffset ? std::size_t(offset) : 0;
    }

    // The count of the object at inOffset and where its contents start.
    bool CountOf(std::size_t inOffset, std::uint64_t& outCount, std::size_t& outStart) const {
        std::size_t at = inOffset + 1;
        std::uint64_t count = mBytes[inOffset] & 0x0F;
        // The low four bits hold a count up to 14; 15 says that an integer object with the real
        // count follows. The bytes 5F 10 14 are a string of 0x14 = 20 characters whose contents
        // start three bytes after the marker.
        if (count == 0x0F) {
            if (at >= mTableOffset || (mBytes[at] >> 4) != 0x1) return false;
            const std::size_t width = std::size_t(1) << (mBytes[at] & 0x0F);
            if (width > 8 || at + 1 + width > mTableOffset) return false;
            count = BigEndian(mBytes + at + 1, width);
            at += 1 + width;
        }
        outCount = count;
        outStart = at;
        return true;
    }

    // True unless the object at inOffset is a string holding a character an
    // XML file cannot carry (a zero, a control other than tab, line feed and
    // carriage return, U+FFFE, U+FFFF): written again, it could not be read;
    // or an integer beyond 64 bits, which libplist would read as another one.
    bool StorableString(std::size_t inOffset) const {
        const unsigned kind = mBytes[inOffset] >> 4;
        if (mBytes[inOffset] == 0x14) {
            // Sixteen bytes hold 2^63..2^64-1: more would be cut to 64 bits.
            if (inOffset + 17 > mTableOffset) return false;
            return BigEndian(mBytes + inOffset + 1, 8) == 0;
        }
        if (kind != 0x5 && kind != 0x6) return true;
        std::uint64_t count = 0;
        std::size_t at = 0;
        if (!CountOf(inOffset, count, at)) return false;
        const std::size_t width = kind == 0x5 ? 1 : 2;
        // Dividing the room that is left, rather than multiplying the count, avoids an overflow
        // with a huge count. at is not beyond mTableOffset after CountOf, so the subtraction can't
        // wrap.
        if (count > (mTableOffset - at) / width) return false;
        for (std::uint64_t index = 0; index < count; ++index) {
            const std::uint32_t unit = std::uint32_t(BigEndian(mBytes + at + index * width, width));
            if (unit < 0x20 && unit != 0x09 && unit != 0x0A && unit != 0x0D) return false;
            if (unit == 0xFFFE || unit == 0xFFFF) return false;
        }
        return true;
    }

    // The object references of a container at inOffset (none for other
    // objects); false when they do not fit in the file.
    bool References(std::size_t inOffset, std::vector<std::uint64_t>& outReferences) const {
        outReferences.clear();
        const unsigned char marker = mBytes[inOffset];
        const unsigned kind = marker >> 4;
        // Objects without references get their content checked here, so the walk in
        // BinaryShapeWithinLimits, which calls this for every object it reaches, checks the
        // strings and integers as well.
        if (kind != 0xA && kind != 0xC && kind != 0xD) return StorableString(inOffset);
        std::uint64_t count = 0;
        std::size_t at = 0;
        if (!CountOf(inOffset, count, at)) return false;
        // A dictionary of n entries holds n references to names and then n to values. The test
        // before doubling keeps the count from wrapping to a small number.
        if (kind == 0xD) {
            if (count > std::numeric_limits<std::uint64_t>::max() / 2) return false;
            count *= 2;
        }
        // Keeps the references inside the object area, and so keeps the reserve below in
        // proportion to the file's size.
        if (count > (mTableOffset - at) / mReferenceSize) return false;
        outReferences.reserve(std::size_t(count));
        for (std::uint64_t index = 0; index < count; ++index) {
            const std::uint64_t reference = BigEndian(mBytes + at + index * mReferenceSize, mReferenceSize);
            if (reference >= mObjectCount) return false;
            outReferences.push_back(reference);
        }
        return true;
    }
};

// libplist builds the tree by recursion, one copy per reference: refuse a
// graph deeper than we allow, one with a cycle, or one whose expansion would
// be far larger than the file (a small file of shared containers); and a
// string (a name too) that XML could not carry when the file is written again.
bool BinaryShapeWithinLimits(const BinaryLayout& inLayout) {
    // Walks the graph depth first with its own stack and visits each object once. Read has limited
    // the count by the file's size, so a forged count can't make these vectors large.
    const std::size_t count = std::size_t(inLayout.mObjectCount);
    std::vector<unsigned char> state(count, 0);  // 0 new, 1 open, 2 done
    std::vector<std::uint16_t> depth(count, 0);
    std::vector<std::uint64_t> expanded(count, 0);
    std::uint64_t referenceTotal = 0;
    // Stops the sums long before they could overflow 64 bits. Thirty arrays that each refer twice
    // to the next would already stand for more than 2^30 objects.
    const std::uint64_t cap = std::uint64_t(inLayout.mSize) * 4 + 1024;
    struct Step {
        std::uint64_t mObject;
        std::vector<std::uint64_t> mReferences;
        std::size_t mNext;
    };
    std::vector<Step> stack;
    // Checks an object and pushes it. The push may move the stack's elements, so a reference to a
    // Step must not be used after calling this.
    auto open = [&](std::uint64_t inObject) -> bool {
        const std::size_t offset = inLayout.OffsetOf(inObject);
        if (offset == 0) return false;
        Step step{inObject, {}, 0};
        if (!inLayout.References(offset, step.mReferences)) return false;
        referenceTotal += step.mReferences.size();
        state[std::size_t(inObject)] = 1;
        stack.push_back(std::move(step));
        return true;
    };
    if (!open(inLayout.mTopObject)) return false;
    while (!stack.empty()) {
        Step& step = stack.back();
        if (step.mNext < step.mReferences.size()) {
            const std::uint64_t child = step.mReferences[step.mNext++];
            // A child that is still open is one of the objects around this one, which means a
            // cycle. A finished child is not walked again; its stored depth and size are used.
            if (state[std::size_t(child)] == 1) return false;
            if (state[std::size_t(child)] == 0 && !open(child)) return false;
            continue;
        }
        // All children are done at this point, so their figures are final. size counts the object
        // itself and a full copy of each child per reference.
        std::uint16_t deepest = 0;
        std::uint64_t size = 1;
        for (std::uint64_t child : step.mReferences) {
            deepest = std::max(deepest, depth[std::size_t(child)]);
            size += expanded[std::size_t(child)];
            if (size > cap) return false;
        }
        // An empty array or dictionary has no references but is still one level deep, so the
        // marker has to be looked at as well.
        const bool container = !step.mReferences.empty() || (inLayout.mBytes[inLayout.OffsetOf(step.mObject)] >> 4) >= 0xA;
        depth[std::size_t(step.mObject)] = std::uint16_t(deepest + (container ? 1 : 0));
        if (depth[std::size_t(step.mObject)] > kMaximumPreferenceNesting) return false;
        expanded[std::size_t(step.mObject)] = size;
        state[std::size_t(step.mObject)] = 2;
        stack.pop_back();
    }
    // Without shared containers the expansion is exactly the number of references plus one, even
    // when names or other scalars are shared. Four times that, with some room for small files, is
    // the limit.
    return expanded[std::size_t(inLayout.mTopObject)] <= 4 * (referenceTotal + 1) + 1024;
}

// The first object of the binary form of inNode alone: libplist's accessors
// of this version cut dates to 32 bits and do not tell 2^64-1 from -1, its
// binary writer keeps both exactly.
bool OwnBinaryObject(plist_t inNode, std::string& outObject) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(inNode, &bytes, &length);
    std::string text;
    {
        // plist_to_bin allocates the buffer. The guard frees it even when the copy into text
        // throws.
        const ScopeExit freeBytes([&] { std::free(bytes); });
        text.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    }
    BinaryLayout layout;
    if (!layout.Read(text)) return false;
    const std::size_t offset = layout.OffsetOf(layout.mTopObject);
    if (offset == 0) return false;
    // Starts at the object's marker byte, which FromPlist uses to tell the forms apart. For a
    // single scalar nothing else lies before the table.
    outObject = text.substr(offset, layout.mTableOffset - offset);
    return true;
}

bool FromPlist(plist_t inNode, int inDepth, PreferenceValue& outValue);

// inDepth is the depth of this dictionary itself, so its values are one deeper. On failure
// outDictionary may be partly filled, and ParseBinary throws its copy away.
bool FromPlistDictionary(plist_t inNode, int inDepth, Dictionary& outDictionary) {
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(inNode, &iterator);
    const ScopeExit freeIterator([&] { std::free(iterator); });
    bool good = true;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(inNode, iterator, &key, &item);
        // The key is a copy made for the caller and is freed in each round, whereas the item
        // belongs to the tree and is not.
        const ScopeExit freeKey([&] { std::free(key); });
        if (item == nullptr) break;
        PreferenceValue value;
        good = key != nullptr && FromPlist(item, inDepth + 1, value);
        if (good) outDictionary[FromUTF8(key, std::strlen(key))] = std::move(value);
        if (!good) break;
    }
    return good;
}

bool FromPlist(plist_t inNode, int inDepth, PreferenceValue& outValue) {
    // Bounds the recursion here by the same limit as the other checks.
    if (inDepth > kMaximumPreferenceNesting) return false;
    switch (plist_get_node_type(inNode)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(inNode, &value);
        outValue.mKind = Kind::kBoolean;
        outValue.mInteger = value != 0;
        return true;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(inNode, &value);
        outValue.mKind = Kind::kInteger;
        outValue.mInteger = static_cast<SInt64>(value);
        // With the top bit set the number may be negative or above 2^63-1, and the accessor
        // returns the same bits for both. Smaller values need no second look.
        if (value > std::uint64_t(std::numeric_limits<SInt64>::max())) {
            // Sixteen bytes (marker 0x14) hold an unsigned number, eight a negative one.
            std::string object;
            if (!OwnBinaryObject(inNode, object) || object.empty()) return false;
            outValue.mUnsigned = static_cast<unsigned char>(object[0]) == 0x14;
        }
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(inNode, &value);
        outValue.mKind = Kind::kReal;
        outValue.mReal = value;
        return true;
    }
    case PLIST_DATE: {
        std::string object;
        // Marker 0x33 is a date, followed by the eight bytes of a big-endian double: nine bytes in
        // all.
        if (!OwnBinaryObject(inNode, object) || object.size() < 9 || static_cast<unsigned char>(object[0]) != 0x33)
            return false;
        const std::uint64_t bits = BigEndian(reinterpret_cast<const unsigned char*>(object.data()) + 1, 8);
        outValue.mKind = Kind::kDate;
        // Copies the bit pattern without converting it. A NaN is not within the bounds tested
        // below either, so it is refused with the other dates out of range.
        std::memcpy(&outValue.mReal, &bits, sizeof bits);
        // The XML form has four-digit years: a date outside 0001..9999 could
        // not be written back as itself.
        return outValue.mReal >= kFirstDate && outValue.mReal < kEndOfDates;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        // The text belongs to the node, so it is copied and not freed.
        const char* text = plist_get_string_ptr(inNode, &length);
        if (text == nullptr) return false;
        outValue.mKind = Kind::kString;
        outValue.mString = FromUTF8(text, std::size_t(length));
        return true;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(inNode, &bytes, &length);
        const ScopeExit freeBytes([&] { std::free(bytes); });
        outValue.mKind = Kind::kData;
        // Without a buffer the range is empty, whatever length says.
        outValue.mData.assign(bytes, bytes + (bytes != nullptr ? length : 0));
        return true;
    }
    case PLIST_DICT:
        outValue = PreferenceValue::MakeDictionary();
        return FromPlistDictionary(inNode, inDepth, *outValue.mDictionary);
    case PLIST_ARRAY: {
        outValue = PreferenceValue::MakeArray();
        plist_array_iter iterator = nullptr;
        plist_array_new_iter(inNode, &iterator);
        const ScopeExit freeIterator([&] { std::free(iterator); });
        bool good = true;
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(inNode, iterator, &item);
            if (item == nullptr) break;
            PreferenceValue value;
            if (!(good = FromPlist(item, inDepth + 1, value))) break;
            outValue.mArray->push_back(std::move(value));
        }
        return good;
    }
    // Node types without a counterpart in PreferenceValue make the whole file fail instead of
    // being dropped, since they would be lost when the file is written again.
    default:
        return false;
    }
}

bool ParseBinary(const std::string& inBytes, Dictionary& outRoot) {
    BinaryLayout layout;
    // Must come before plist_from_bin, which would otherwise build the tree from unchecked depths
    // and sizes.
    if (!layout.Read(inBytes) || !BinaryShapeWithinLimits(layout)) return false;
    plist_t root = nullptr;
    plist_from_bin(inBytes.data(), uint32_t(inBytes.size()), &root);
    const ScopeExit freeRoot([&] {
        if (root != nullptr) plist_free(root);
    });
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return false;
    Dictionary dictionary;
    // The root dictionary is level 1. It is read into a local, so a failure leaves outRoot alone.
    if (!FromPlistDictionary(root, 1, dictionary)) return false;
    outRoot.swap(dictionary);
    return true;
}

} // namespace

// ------------------------------------------------------------------ files

bool ParsePreferenceFile(const std::string& inBytes, Dictionary& outRoot) {
    // Keeps the size within the 32-bit length that ParseBinary passes to libplist.
    if (inBytes.size() > 0x7FFFFFFF) return false;
    if (inBytes.compare(0, 8, kBinaryMagic) == 0) return ParseBinary(inBytes, outRoot);
    // XML forbids a zero byte anywhere.
    if (inBytes.empty() || std::memchr(inBytes.data(), 0, inBytes.size()) != nullptr) return false;
    const char* begin = inBytes.data();
    // A UTF-8 byte order mark may come before the prolog, where the reader expects "<" or a blank.
    if (inBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) begin += 3;
    XmlReader reader(begin, inBytes.data() + inBytes.size());
    return reader.Read(outRoot);
}

namespace {

// Writes the tree with an explicit stack, like the reader. Names come out in the dictionary's own
// order, which lets Place append each one at the end when the file is read again.
void WriteList(const Dictionary& inRoot, Sink& out) {
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // One open container per level: the next entry of each is written next.
    struct Level {
        const PreferenceValue* mValue;  // null for the root
        Dictionary::const_iterator mNextEntry;
        std::size_t mNextItem;
    };
    std::vector<Level> stack;
    // The indent is taken before the new level is pushed. An empty container is written as a
    // closed tag and gets no level, so each level on the stack owes one closing tag.
    auto openContainer = [&](const PreferenceValue* inValue, const Dictionary& inDictionary, bool inIsArray,
                             std::size_t inItems) {
        const std::string indent(stack.size(), '\t');
        const bool empty = inIsArray ? inItems == 0 : inDictionary.empty();
        out += indent;
        out += inIsArray ? (empty ? "<array/>\n" : "<array>\n") : (empty ? "<dict/>\n" : "<dict>\n");
        if (!empty) stack.push_back(Level{inValue, inDictionary.begin(), 0});
    };
    // Stands in for the entries of an array, which has none. It is static because a level keeps an
    // iterator into it.
    static const Dictionary kNoEntries;
    openContainer(nullptr, inRoot, false, 0);
    while (!stack.empty()) {
        Level& level = stack.back();
        const bool isArray = level.mValue != nullptr && level.mValue->mKind == Kind::kArray;
        const Dictionary& dictionary = level.mValue == nullptr ? inRoot : isArray ? kNoEntries : *level.mValue->mDictionary;
        const PreferenceValue* next = nullptr;
        if (isArray) {
            if (level.mNextItem < level.mValue->mArray->size()) next = &(*level.mValue->mArray)[level.mNextItem++];
        } else if (level.mNextEntry != dictionary.end()) {
            out.append(stack.size(), '\t');
            out += "<key>";
            AppendEscaped(level.mNextEntry->first, out);
            out += "</key>\n";
            // Points into the tree, which doesn't change while writing, so it stays valid when the
            // stack grows.
            next = &level.mNextEntry->second;
            ++level.mNextEntry;
        }
        // Nothing is left in this container. The level is popped before the indent is written,
        // which puts the closing tag in line with its opening one; isArray is a copy and survives
        // the pop.
        if (next == nullptr) {
            stack.pop_back();
            out.append(stack.size(), '\t');
            out += isArray ? "</array>\n" : "</dict>\n";
            continue;
        }
        if (next->mKind == Kind::kDictionary) {
            openContainer(next, *next->mDictionary, false, 0);
        } else if (next->mKind == Kind::kArray) {
            openContainer(next, kNoEntries, true, next->mArray->size());
        } else {
            out.append(stack.size(), '\t');
            AppendScalar(*next, out);
            out += '\n';
        }
    }
    out += "</plist>\n";
}

} // namespace

// Runs the writer twice, first to count and then to fill a string reserved at that size, so that a
// large file isn't held twice while the string grows. inRoot must stay the same between the two
// runs.
std::string FormatPreferenceFile(const Dictionary& inRoot) {
    Sink counter(nullptr);
    WriteList(inRoot, counter);
    std::string text;
    text.reserve(counter.Size());
    Sink writer(&text);
    WriteList(inRoot, writer);
    return text;
}

}} // namespace Tesk::Preferences
