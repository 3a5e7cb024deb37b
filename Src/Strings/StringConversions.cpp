// Conversions between the library's UTF-16 strings and UTF-8, wide and numeric text, and the UTF-16 streams.
#include "TeskStringConversions.h"

#include <cstring>

#include "nuvacore/text/Streams.h"

namespace Tesk {

namespace {

template <class StringT>
StringT TrimZeros(const StringT& inText) {
    StringT result(inText);
    while (result.size() >= 3 && result.back() == '0') result.pop_back();
    return result;
}

} // namespace

String MakeString(const StdString& inUTF8) {
    return nuvacore::UTF8to16(inUTF8.c_str());
}

String MakeString(const char* inUTF8) {
    return nuvacore::UTF8to16(inUTF8);
}

String MakeString(const unsigned char* inUTF8) {
    return nuvacore::UTF8to16(reinterpret_cast<const char*>(inUTF8));
}

String MakeString(const nuvacore::UTF8String& inUTF8) {
    return nuvacore::UTF8to16(inUTF8);
}

String MakeString(const unsigned short* inText) {
    return inText ? String(inText) : String();
}

StdString MakeStdString(const String& inText) {
    return nuvacore::UTF16toStdString(inText);
}

StdString MakeStdString(const ConstString& inText) {
    return nuvacore::UTF16toStdString(inText.c_str(), inText.size());
}

String MakeStringFromWchar(const wchar_t* inText) {
    return nuvacore::utility::WcharToUTF16(inText);
}

namespace StringUtils {

String ToUnicode(const StdString& inUTF8) {
    return MakeString(inUTF8);
}

String ToUnicode(const String& inText) {
    return inText;
}

StdString ToMultiByte(const String& inText) {
    StdString bytes = nuvacore::UTF16toStdString(inText);
    const std::size_t zero = bytes.find('\0');
    if (zero != StdString::npos) bytes.resize(zero);
    return bytes;
}

StdString ToMultiByte(const StdString& inText) {
    return inText;
}

String TrimTrailingZeros(const String& inText) {
    return TrimZeros(inText);
}

nuvacore::UTF8String TrimTrailingZeros(const nuvacore::UTF8String& inText) {
    return TrimZeros(inText);
}

} // namespace StringUtils

std::ostream& operator<<(std::ostream& ioStream, const unsigned short* inText) {
    if (!inText) {
        ioStream.setstate(std::ios_base::badbit);
        return ioStream;
    }
    const StdString bytes = nuvacore::UTF16toStdString(String(inText));
    ioStream << bytes.c_str();
    ioStream.flush();
    return ioStream;
}

std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream, const char* inUTF8) {
    if (!inUTF8) {
        ioStream.setstate(std::ios_base::badbit);
        return ioStream;
    }
    return std::operator<<(ioStream, MakeString(inUTF8));
}

std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream, const StdString& inUTF8) {
    return std::operator<<(ioStream, MakeString(inUTF8));
}

// A stream object is never destroyed and rebuilt in place: the object may be
// a base subobject of a string or file stream, whose own parts would be left
// pointing at a stream of the wrong type. Copying the format of a newly made
// stream resets the same settings.
std::streambuf* SetStreamBuffer(std::ostream& ioStream, std::streambuf* inBuffer) {
    std::streambuf* const old = ioStream.rdbuf();
    const std::ostream pristine(nullptr);
    ioStream.copyfmt(pristine);
    ioStream.rdbuf(inBuffer);  // clears the state; badbit for null
    return old;
}

std::basic_streambuf<unsigned short>* SetStreamBuffer(std::basic_ostream<unsigned short>& ioStream,
                                                      std::basic_streambuf<unsigned short>* inBuffer) {
    std::basic_streambuf<unsigned short>* const old = ioStream.rdbuf();
    std::basic_ostream<unsigned short> pristine(nullptr);
    pristine.imbue(nuvacore::WithUTF16Facets(pristine.getloc()));
    // Copying the fill character reads the stream's own first, which needs a
    // ctype facet; detached, the stream takes one without passing the locale
    // on to the old buffer. The exception mask is dropped first, so that
    // detaching (a bad state) throws nothing.
    ioStream.exceptions(std::ios_base::goodbit);
    ioStream.rdbuf(nullptr);
    ioStream.imbue(pristine.getloc());
    ioStream.copyfmt(pristine);
    ioStream.rdbuf(inBuffer);
    return old;
}

} // namespace Tesk
