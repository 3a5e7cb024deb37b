// What whole-file reads and replacements ask of the system beyond the plain
// descriptor calls of Platform/File.h: reading a regular file whole without
// ever waiting on a FIFO, comparing a file with bytes, flushing a folder.
#pragma once

#include <string>

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// The whole regular file at inPath (a link is followed). kNotFound when
// nothing is at the path, kIsADirectory for a folder, kUnsupported for
// anything else that is not a regular file (a FIFO, a device, a socket:
// never opened in a way that could wait), kNoMemory when the file holds more
// than inMaxSize bytes (also when it grows past that while it is read).
Answer<std::string> ReadWholeFile(const NativePath& inPath, UInt64 inMaxSize);
// Whether the regular file at inPath holds exactly inBytes, compared piece
// by piece (never a second copy of a large file); errors as ReadWholeFile.
Answer<bool> FileHolds(const NativePath& inPath, const std::string& inBytes);
// Flushes the folder that holds inPath, so a rename in it is durable.
SystemError SyncFolderOf(const NativePath& inPath);

}} // namespace Tesk::Platform
