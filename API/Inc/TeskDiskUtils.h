// Questions about the volume that holds a path.
//
// The functions keep no state and may run on any thread at once.
#pragma once

#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk { namespace DiskUtils {

// Sets outSize to the volume's fundamental block size rounded up to a power of
// two (4096 when the volume reports 0), for the volume of the directory part
// of inPath (the text up to its last "/"). Returns eUnknown, leaving outSize
// alone, when that directory cannot be queried (a path without "/" included).
[[nodiscard]] TESK_API Result GetEfficientDiskBufferSizeFromPath(const String& inPath, UInt32& outSize);

// The bytes an ordinary user may still write on the volume holding inPath;
// 0 when it cannot be read (an empty path, nothing at the path).
TESK_API UInt64 GetFreeSpaceFromPath(const String& inPath);

// Sets outMaxSize to 0, then to the largest file that can still be written on
// the volume holding inPath (its free space). Returns eUnknown when the volume
// cannot be queried.
[[nodiscard]] TESK_API Result GetMaxFileSize(const String& inPath, UInt64& outMaxSize);

}} // namespace Tesk::DiskUtils
