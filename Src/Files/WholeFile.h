// Whole files: read one in a piece, replace one so that a crash leaves either
// the old file or the new one. Every reader and writer of whole files in the
// library (resource, menu and module files, preference files, the key store,
// File::ReadWholeFile and File::ReplaceWholeFile) comes through here. Paths
// come as NativePath, made once by the caller.
#pragma once

#include <string>

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk { namespace WholeFile {

// No size limit for Read.
constexpr UInt64 kNoLimit = ~UInt64(0);

// The whole regular file at inPath (a link is followed), never waiting on a
// FIFO. Fails with kNotFound when nothing is at the path, kIsADirectory for a
// folder, kUnsupported for anything else that is not a regular file, and
// kNoMemory when it holds more than inMaxSize bytes.
Platform::Answer<std::string> Read(const Platform::NativePath& inPath, UInt64 inMaxSize = kNoLimit);

// Whether the regular file at inPath holds exactly inBytes (without a second
// copy of it in memory); errors as Read.
Platform::Answer<bool> Holds(const Platform::NativePath& inPath, const std::string& inBytes);

// Makes inBytes the content of inPath: writes a new temporary file beside it
// (named so that it fits the folder), flushes it to the device, renames it
// over inPath keeping inPath's user.* extended attributes, and flushes the
// folder. kSuccess, or the failure through Platform::ToResult (eDiskFull for
// a full volume, a quota or a size limit, and for a write that makes no
// progress; eUnknown when the rename fails otherwise), recorded with the path
// it happened on. On failure the temporary is gone and inPath is as it was
// (after a failed folder flush it may already hold the new bytes).
Result Replace(const Platform::NativePath& inPath, const std::string& inBytes);

// The name, in the system's bytes, of a temporary beside a file named
// inName + inExtension: inName, "~", a new GUID, inExtension, the name part
// cut first (then the extension) by whole characters so that the whole fits
// inNameLimit bytes. File::MakeUniqueTempPath and Replace both name theirs so.
std::string TemporaryName(const std::string& inName, const std::string& inExtension, UInt64 inNameLimit);

// Splits a file's name (the system's bytes) into its name part and its
// extension (from the last ".", which it includes; empty when there is none).
void SplitFileName(const std::string& inFileName, std::string& outName, std::string& outExtension);

// True when inCandidate is a name Replace gives its temporaries beside a file
// named inFileName (one whose name needed no cutting): a writer killed before
// its rename leaves such files behind.
bool IsTemporaryOf(const std::string& inFileName, const std::string& inCandidate);

}} // namespace Tesk::WholeFile
