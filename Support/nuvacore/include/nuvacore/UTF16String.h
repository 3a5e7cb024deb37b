// UTF-16 and UTF-8 strings and the conversions between them.
//
// Conversions are validating: an invalid or truncated UTF-8 sequence, an
// unpaired surrogate or an overlong form becomes U+FFFD, and nothing is read
// past the end of the input.
#pragma once

#include <cstddef>
#include <string>

#include "nuvacore/Config.h"

namespace nuvacore {

using UTF16Char = unsigned short;
using UTF8Char = unsigned char;

// A string of 16-bit UTF-16 code units with a zero-terminated c_str().
using UTF16String = std::basic_string<UTF16Char>;
// A string of 8-bit units holding UTF-8.
using UTF8String = std::basic_string<UTF8Char>;

// Widens each byte to one unit (no decoding).
NUVACORE_API UTF16String AsciiToUTF16(const char* inText, std::size_t inLength);
NUVACORE_API UTF16String AsciiToUTF16(const char* inZeroTerminated);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
NUVACORE_API UTF8String UTF16to8(const UTF16String& inText);
NUVACORE_API UTF8String UTF16to8(const UTF16Char* inZeroTerminated);
NUVACORE_API UTF8String UTF16to8(const UTF16Char* inText, std::size_t inLength);
NUVACORE_API std::string UTF16toStdString(const UTF16String& inText);
NUVACORE_API std::string UTF16toStdString(const UTF16Char* inText, std::size_t inLength);

// UTF-8 to UTF-16. On a malformed sequence *outError (if given) becomes true
// and *outErrorOffset (if given) the byte offset of the first bad sequence;
// the sequence is replaced by U+FFFD and conversion continues.
NUVACORE_API UTF16String UTF8to16(const UTF8Char* inText, std::size_t inLength,
                                  bool* outError = nullptr, std::size_t* outErrorOffset = nullptr);
NUVACORE_API UTF16String UTF8to16(const UTF8String& inText,
                                  bool* outError = nullptr, std::size_t* outErrorOffset = nullptr);
NUVACORE_API UTF16String UTF8to16(const std::string& inText,
                                  bool* outError = nullptr, std::size_t* outErrorOffset = nullptr);
NUVACORE_API UTF16String UTF8to16(const char* inZeroTerminated,
                                  bool* outError = nullptr, std::size_t* outErrorOffset = nullptr);

// Conversions into buffers the caller owns (no allocation).
// ConvertUTF8toUTF16 writes at most inLength units to outText (which must
// hold that many) and returns the number written; errors as for UTF8to16.
NUVACORE_API std::size_t ConvertUTF8toUTF16(const UTF8Char* inText, std::size_t inLength, UTF16Char* outText,
                                            bool* outError = nullptr, std::size_t* outErrorOffset = nullptr);
// ConvertUTF16toUTF8 writes exactly UTF8LengthOfUTF16(inText, inLength)
// bytes (at most 3 * inLength) to outText and returns that number; unpaired
// surrogates become U+FFFD.
NUVACORE_API std::size_t ConvertUTF16toUTF8(const UTF16Char* inText, std::size_t inLength, UTF8Char* outText);
// The number of bytes ConvertUTF16toUTF8 writes for the units.
NUVACORE_API std::size_t UTF8LengthOfUTF16(const UTF16Char* inText, std::size_t inLength);

// Conversions that lose nothing, for names that a system keeps as bytes
// (file names). UTF8to16Escaped decodes strict UTF-8 and turns each byte that
// does not decode into the lone surrogate U+DC00 + byte (U+DC80..U+DCFF);
// UTF16toUTF8Escaped turns each of those back into its byte and writes any
// other unpaired surrogate as U+FFFD. So every byte string survives the round
// trip, and valid UTF-8 converts as UTF8to16 converts it.
NUVACORE_API UTF16String UTF8to16Escaped(const char* inText, std::size_t inLength);
NUVACORE_API std::string UTF16toUTF8Escaped(const UTF16Char* inText, std::size_t inLength);
// The same into buffers the caller owns (no allocation), for names converted
// one after another: ConvertUTF8toUTF16Escaped writes at most inLength units,
// ConvertUTF16toUTF8Escaped at most 3 * inLength bytes (outText must have
// room for that many); each returns the number written.
NUVACORE_API std::size_t ConvertUTF8toUTF16Escaped(const char* inText, std::size_t inLength, UTF16Char* outText);
NUVACORE_API std::size_t ConvertUTF16toUTF8Escaped(const UTF16Char* inText, std::size_t inLength, char* outText);

} // namespace nuvacore
