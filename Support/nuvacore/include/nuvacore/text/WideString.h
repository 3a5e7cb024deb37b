// Conversions between UTF-16 and 32-bit wide text (wchar_t on Linux).
#pragma once

#include <string>

#include "nuvacore/Config.h"
#include "nuvacore/UTF16String.h"

namespace nuvacore { namespace utility {

// Each value up to 0xFFFF becomes one unit unchanged (surrogate values too),
// each value from 0x10000 to 0x10FFFF a surrogate pair, anything larger
// (negative values included) U+FFFD. Null gives an empty string.
NUVACORE_API UTF16String WcharToUTF16(const wchar_t* inZeroTerminated);

// A surrogate pair becomes one value; every unpaired surrogate becomes U+FFFD
// and the unit after it is read on its own. The result never has more values
// than the text has units.
NUVACORE_API std::wstring UTF16ToWstring(const UTF16String& inText);

}} // namespace nuvacore::utility
