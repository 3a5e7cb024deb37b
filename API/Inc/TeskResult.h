// Result codes: the outcome of every operation that can fail.
#pragma once

#include <string>

#include "TeskTypes.h"

namespace Tesk {

// Signed 32-bit outcome: kSuccess is 0, every failure is negative.
using Result = SInt32;

// True exactly when inResult is not negative.
constexpr bool ResultSucceeded(Result inResult) { return inResult >= 0; }

//@{
// The outcomes of the library; ResultInfoTable gives the name and meaning of each.
constexpr Result kSuccess = 0;
constexpr Result eUnknown = static_cast<Result>(0xA00F0001);
constexpr Result eDiskFull = static_cast<Result>(0xA00F0002);
constexpr Result eFileNotFound = static_cast<Result>(0xA00F0003);
constexpr Result ePathNotFound = static_cast<Result>(0xA00F0004);
constexpr Result eAccessDenied = static_cast<Result>(0xA00F0005);
constexpr Result eOutOfMemory = static_cast<Result>(0xA00F0006);
constexpr Result eOperationCancelled = static_cast<Result>(0xA00F0007);
constexpr Result eValueNotFound = static_cast<Result>(0xA00F0008);
constexpr Result eFileLocked = static_cast<Result>(0xA00F0009);
constexpr Result eFileAlreadyExists = static_cast<Result>(0xA00F000A);
constexpr Result eInterfaceNotFound = static_cast<Result>(0xA00A0001);
constexpr Result eClassNotFound = static_cast<Result>(0xA00A0002);
//@}

// The bare failure of the low-level file calls and of the timecode queries.
constexpr Result kBareFailure = static_cast<Result>(0x80000000);
// What File::Open and AsyncFileReader::Open answer when nothing exists at the path.
constexpr Result kNothingAtPath = -1;

// One row of the table of named results.
struct ResultInfo {
    // The result this row names.
    Result code;
    const char* name;     // "eFileNotFound"
    const char* meaning;  // "file or key path not found; ..."
};

// The named result for inResult, or null when the code has no name.
TESK_API const ResultInfo* FindResultInfo(Result inResult);
// Every named result (kSuccess, the named failures, the two unnamed values), in table order.
TESK_API const ResultInfo* ResultInfoTable(int& outCount);

// Maps an operating-system error to a Result: positive numbers are errno
// values, negative ones the file-manager numbers of the original platform;
// 0 gives kSuccess and anything unlisted eUnknown.
[[nodiscard]] TESK_API Result ConvertSystemErrorToTeskResult(int inSystemError);

//@{
// The reason behind the last failure of a library call on the calling thread,
// kept as errno is: an errno value (0 when no failure was seen since the
// thread started or since ClearLastSystemError, and for a failure told in the
// library's own words), and its words ("directory not empty", "no such file or
// directory" for a missing path that the library saw itself, or the library's
// own where no errno fits; empty when no failure was seen). A Result
// says which kind of failure happened; this says why, for messages such as
// those of `tesk`. Every call that fails on a path records one, with the item
// it failed on as an absolute UTF-8 path (bytes that are not UTF-8 kept as
// they are): the path itself, or inside a tree the entry that could not be
// copied or removed; each failure records its own item (empty when it has none).
TESK_API int GetLastSystemError();
TESK_API std::string GetLastSystemErrorText();
TESK_API std::string GetLastSystemErrorPath();
TESK_API void ClearLastSystemError();
//@}

namespace Mac {
// The same table, under its original name.
[[nodiscard]] TESK_API Result SystemErrorToTeskResult(long inSystemError);
} // namespace Mac

} // namespace Tesk
