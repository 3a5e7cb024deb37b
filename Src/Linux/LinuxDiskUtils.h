// What the disk queries need of Linux.
#pragma once

#include "TeskTypes.h"

namespace Tesk { namespace DiskUtils { namespace Platform {

// The statistics of the volume holding inPath: fundamental block size, blocks
// an ordinary user may still write, all blocks. False when they cannot be read.
bool VolumeStatistics(const String& inPath, UInt64& outBlockSize, UInt64& outAvailableBlocks,
                      UInt64& outTotalBlocks);

}}} // namespace Tesk::DiskUtils::Platform
