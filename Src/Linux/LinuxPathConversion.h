// Path Strings and the bytes a Linux system call takes, for the Linux files.
//
// Linux names are bytes. Bytes that do not decode as UTF-8 travel in a String
// as the lone surrogates U+DC80..U+DCFF (U+DC00 + byte) and come back as the
// same bytes, so a name read from the disk round-trips exactly; the codec is
// the base library's escaping one (nuvacore/UTF16String.h). Portable code uses
// Platform/NativePath.h instead; text that is not a path keeps U+FFFD replacement.
#pragma once

#include <cstddef>
#include <string>

#include "TeskTypes.h"

namespace Tesk { namespace Linux {

// The bytes of inPath: UTF-8, U+DC80..U+DCFF as the single bytes 0x80..0xFF,
// any other unpaired surrogate as the UTF-8 of U+FFFD, U+0000 as a zero byte.
std::string PathToNative(const String& inPath);

// The String of inLength bytes at inBytes (zero bytes included): strict UTF-8,
// each byte that does not decode becoming U+DC00 + byte.
String PathFromNative(const char* inBytes, std::size_t inLength);
String PathFromNative(const std::string& inBytes);
// Appends PathFromNative(inBytes, inLength) to ioPath in place.
void AppendPathFromNative(const char* inBytes, std::size_t inLength, String& ioPath);

// The bytes of the normal form of inPath: absolute (a relative path taken
// against the current directory now; if that cannot be read, the bytes as
// they are), symbolic links not resolved, a trailing "/" kept. Empty for an
// empty path.
std::string NormalizedNativePath(const String& inPath);

// True when inNative can be passed to a system call: not empty and holding no
// zero byte (a path with an embedded zero names nothing; it must not be cut).
bool IsUsableNativePath(const std::string& inNative);

}} // namespace Tesk::Linux
