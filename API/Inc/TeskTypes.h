// The library's basic types.
#pragma once

#include <cstdint>
#include <string>

#include "nuvacore/UTF16String.h"
#include "TeskConfig.h"

namespace Tesk {

//@{
// Integers of an exact width.
using UInt8 = std::uint8_t;
using SInt8 = std::int8_t;
using UInt16 = std::uint16_t;
using SInt16 = std::int16_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using UInt64 = std::uint64_t;
using SInt64 = std::int64_t;
//@}

//@{
// UTF-16 text, the text type of the whole interface.
using String = nuvacore::UTF16String;
using StringChar = nuvacore::UTF16Char;
//@}
// UTF-8 text.
using StdString = std::string;

// Whole seconds since 1 January 2001, 00:00:00 UTC.
using FileTime = UInt64;

} // namespace Tesk

// The path-length limit, in UTF-16 units.
#define TESK_MAX_PATH 1024
