// Streams of UTF-16 units that format and parse like the standard narrow
// streams, and a narrow stream that takes UTF-16 text.
//
// The standard library has number formatting and parsing for char and
// wchar_t only. This library provides, for UTF16Char, the four facets a
// stream needs: std::ctype (classification by Unicode properties, widening
// of a byte to the unit of the same value), std::numpunct ("C" punctuation:
// ".", no grouping, "true"/"false"), std::num_put and std::num_get. A
// std::basic_ostream<UTF16Char> or std::basic_istream<UTF16Char> formats
// and parses numbers when its locale has them: UTF16Locale() or
// WithUTF16Facets(someLocale). Without them numeric insertion and
// extraction set badbit.
//
// Note that a UTF16Char is unsigned short, so on a plain basic_ostream
// "stream << unit" and even "stream << 'x'" write a number (the standard
// widens a char to UTF16Char and then formats it); write characters with
// put(), or use oUTF16StringStream, which writes chars and char16_t as characters.
#pragma once

#include <istream>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

#include "nuvacore/Config.h"
#include "nuvacore/UTF16String.h"

namespace nuvacore {

// The classic "C" locale with the four UTF-16 facets.
NUVACORE_API const std::locale& UTF16Locale();
// inBase with each of the four UTF-16 facets added that it lacks (facets it
// has are kept).
NUVACORE_API std::locale WithUTF16Facets(const std::locale& inBase);
// True when the locale has all four UTF-16 facets.
NUVACORE_API bool HasUTF16Facets(const std::locale& inLocale);

// Formats into a UTF16String. 8-bit text (const char*, std::string) is
// decoded as UTF-8; everything else formats as on any basic_ostream<UTF16Char>.
class oUTF16StringStream : public std::basic_ostringstream<UTF16Char> {
public:
    using Stream = std::basic_ostream<UTF16Char>;

    explicit oUTF16StringStream(std::ios_base::openmode inMode = std::ios_base::out)
        : std::basic_ostringstream<UTF16Char>(inMode) {
        this->imbue(WithUTF16Facets(this->getloc()));
    }
    // Starts with inText; write at its end with std::ios_base::ate.
    explicit oUTF16StringStream(const UTF16String& inText, std::ios_base::openmode inMode = std::ios_base::out)
        : std::basic_ostringstream<UTF16Char>(inText, inMode) {
        this->imbue(WithUTF16Facets(this->getloc()));
    }

    template <class T>
    oUTF16StringStream& operator<<(const T& inValue) {
        static_cast<Stream&>(*this) << inValue;
        return *this;
    }
    oUTF16StringStream& operator<<(const char* inUTF8) {
        if (!inUTF8) {
            this->setstate(std::ios_base::badbit);
            return *this;
        }
        return *this << UTF8to16(inUTF8);
    }
    oUTF16StringStream& operator<<(const std::string& inUTF8) { return *this << UTF8to16(inUTF8); }
    oUTF16StringStream& operator<<(const UTF8String& inUTF8) { return *this << UTF8to16(inUTF8); }
    // One character (the standard inserter would write a char's number, as
    // it widens to UTF16Char); a byte above 0x7F is no UTF-8 character and
    // writes U+FFFD. Width and fill apply.
    oUTF16StringStream& operator<<(char inChar) {
        const UTF16Char unit = static_cast<unsigned char>(inChar) < 0x80 ? static_cast<UTF16Char>(inChar) : 0xFFFD;
        return *this << UTF16String(1, unit);
    }
    oUTF16StringStream& operator<<(char16_t inUnit) { return *this << UTF16String(1, static_cast<UTF16Char>(inUnit)); }
    oUTF16StringStream& operator<<(Stream& (*inManipulator)(Stream&)) {
        inManipulator(*this);
        return *this;
    }
    oUTF16StringStream& operator<<(std::basic_ios<UTF16Char>& (*inManipulator)(std::basic_ios<UTF16Char>&)) {
        inManipulator(*this);
        return *this;
    }
    oUTF16StringStream& operator<<(std::ios_base& (*inManipulator)(std::ios_base&)) {
        inManipulator(*this);
        return *this;
    }
};

// Parses a UTF16String as any basic_istream<UTF16Char> does (numbers, words
// separated by Unicode white space).
class iUTF16StringStream : public std::basic_istringstream<UTF16Char> {
public:
    explicit iUTF16StringStream(std::ios_base::openmode inMode = std::ios_base::in)
        : std::basic_istringstream<UTF16Char>(inMode) {
        this->imbue(WithUTF16Facets(this->getloc()));
    }
    explicit iUTF16StringStream(const UTF16String& inText, std::ios_base::openmode inMode = std::ios_base::in)
        : std::basic_istringstream<UTF16Char>(inText, inMode) {
        this->imbue(WithUTF16Facets(this->getloc()));
    }
};

// Formats into UTF-8 text. UTF-16 text (UTF16String, const UTF16Char*) is
// encoded as UTF-8 (unpaired surrogates become U+FFFD); everything else
// formats as on any std::ostream. str() gives a std::string, utf8() the same
// bytes as a UTF8String.
class oUTF8StringStream : public std::ostringstream {
public:
    using std::ostringstream::ostringstream;

    template <class T>
    oUTF8StringStream& operator<<(const T& inValue) {
        static_cast<std::ostream&>(*this) << inValue;
        return *this;
    }
    oUTF8StringStream& operator<<(const UTF16String& inText) { return WriteBytes(UTF16toStdString(inText)); }
    oUTF8StringStream& operator<<(const UTF16Char* inText) {
        if (!inText) {
            this->setstate(std::ios_base::badbit);
            return *this;
        }
        return WriteBytes(UTF16toStdString(UTF16String(inText)));
    }
    oUTF8StringStream& operator<<(const UTF8String& inText) {
        return WriteBytes(std::string(inText.begin(), inText.end()));
    }
    oUTF8StringStream& operator<<(std::ostream& (*inManipulator)(std::ostream&)) {
        inManipulator(*this);
        return *this;
    }
    oUTF8StringStream& operator<<(std::ios& (*inManipulator)(std::ios&)) {
        inManipulator(*this);
        return *this;
    }
    oUTF8StringStream& operator<<(std::ios_base& (*inManipulator)(std::ios_base&)) {
        inManipulator(*this);
        return *this;
    }

    UTF8String utf8() const {
        const std::string bytes = str();
        return UTF8String(bytes.begin(), bytes.end());
    }

private:
    // Formatted like a string (width and fill apply).
    oUTF8StringStream& WriteBytes(const std::string& inBytes) {
        static_cast<std::ostream&>(*this) << inBytes;
        return *this;
    }
};

} // namespace nuvacore

#if defined(__GLIBCXX__)
// The members of the standard facet templates that libstdc++ defines only
// for char and wchar_t, defined by this library for UTF16Char.
namespace std {
template <> ctype<unsigned short>::~ctype();
template <> bool ctype<unsigned short>::do_is(mask, char_type) const;
template <> const unsigned short* ctype<unsigned short>::do_is(const char_type*, const char_type*, mask*) const;
template <> const unsigned short* ctype<unsigned short>::do_scan_is(mask, const char_type*, const char_type*) const;
template <> const unsigned short* ctype<unsigned short>::do_scan_not(mask, const char_type*, const char_type*) const;
template <> unsigned short ctype<unsigned short>::do_toupper(char_type) const;
template <> const unsigned short* ctype<unsigned short>::do_toupper(char_type*, const char_type*) const;
template <> unsigned short ctype<unsigned short>::do_tolower(char_type) const;
template <> const unsigned short* ctype<unsigned short>::do_tolower(char_type*, const char_type*) const;
template <> unsigned short ctype<unsigned short>::do_widen(char) const;
template <> const char* ctype<unsigned short>::do_widen(const char*, const char*, char_type*) const;
template <> char ctype<unsigned short>::do_narrow(char_type, char) const;
template <> const unsigned short* ctype<unsigned short>::do_narrow(const char_type*, const char_type*, char, char*) const;
template <> numpunct<unsigned short>::~numpunct();
template <> void numpunct<unsigned short>::_M_initialize_numpunct(__c_locale);
} // namespace std
#endif
