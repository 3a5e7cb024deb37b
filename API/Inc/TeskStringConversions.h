// Conversions between the library's text forms, and stream inserters that
// mix 8-bit and 16-bit text.
//
// String is UTF-16; StdString, C strings and nuvacore::UTF8String hold UTF-8.
// No conversion here reports an error: malformed UTF-8 becomes U+FFFD and an
// unpaired surrogate becomes U+FFFD in UTF-8.
//
// The platform-string functions of the original platform, MakeString(CFStringRef)
// and MakeCFString, have no Linux counterpart and are left out.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "TeskConfig.h"
#include "TeskConstString.h"
#include "TeskTypes.h"
#include "nuvacore/UTF16String.h"
#include "nuvacore/text/WideString.h"

namespace Tesk {

// The UTF-8 text up to its first zero byte, as UTF-16.
TESK_API String MakeString(const StdString& inUTF8);
//@{
// The zero-terminated UTF-8 text as UTF-16; null gives an empty string.
TESK_API String MakeString(const char* inUTF8);
TESK_API String MakeString(const unsigned char* inUTF8);
//@}
// The whole UTF-8 string (zero bytes included) as UTF-16.
TESK_API String MakeString(const nuvacore::UTF8String& inUTF8);
// A copy of the units up to the first zero; null gives an empty string.
TESK_API String MakeString(const unsigned short* inText);

// The whole string (zero units included) as UTF-8.
TESK_API StdString MakeStdString(const String& inText);
// The characters up to the zero as UTF-8.
TESK_API StdString MakeStdString(const ConstString& inText);

// 32-bit wide text as UTF-16 (nuvacore::utility::WcharToUTF16).
TESK_API String MakeStringFromWchar(const wchar_t* inText);

namespace StringUtils {

// As MakeString(const StdString&).
TESK_API String ToUnicode(const StdString& inUTF8);
// A copy.
TESK_API String ToUnicode(const String& inText);
// The UTF-8 form, up to the first zero byte.
TESK_API StdString ToMultiByte(const String& inText);
// A copy.
TESK_API StdString ToMultiByte(const StdString& inText);

//@{
// Removes "0" characters from the end while the text has at least three
// characters, so at least two stay: "2.50" gives "2.5", "2.00" gives "2.",
// "100" gives "10"; text shorter than three characters is returned as it is.
TESK_API String TrimTrailingZeros(const String& inText);
TESK_API nuvacore::UTF8String TrimTrailingZeros(const nuvacore::UTF8String& inText);
//@}

} // namespace StringUtils

// Writes the units up to the zero as UTF-8 and flushes the stream; a null
// pointer sets badbit.
TESK_API std::ostream& operator<<(std::ostream& ioStream, const unsigned short* inText);
//@{
// Writes the UTF-8 text decoded to UTF-16 (width and fill apply); a null
// pointer sets badbit.
TESK_API std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream,
                                                        const char* inUTF8);
TESK_API std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream,
                                                        const StdString& inUTF8);
//@}

// Gives the stream a new buffer and returns the old one, which is not
// destroyed. Every formatting setting (flags, fill, precision, width, the
// locale, the tied stream, registered callbacks and storage) returns to what
// a newly made stream has; the state becomes good, or bad for a null buffer.
// Works for streams of any derived class (string and file streams too).
TESK_API std::streambuf* SetStreamBuffer(std::ostream& ioStream, std::streambuf* inBuffer);
// The same for a UTF-16 stream; its new locale is the global locale with the
// UTF-16 facets (nuvacore::WithUTF16Facets), so that it formats numbers.
TESK_API std::basic_streambuf<unsigned short>* SetStreamBuffer(std::basic_ostream<unsigned short>& ioStream,
                                                               std::basic_streambuf<unsigned short>* inBuffer);

} // namespace Tesk
