// What the volume queries of DiskUtils ask of the system.
#pragma once

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

struct VolumeStatistics {
    UInt64 mBlockSize = 0;       // the fundamental block size
    UInt64 mAvailableBlocks = 0; // blocks an ordinary user may still write
    UInt64 mTotalBlocks = 0;
};

// The statistics of the volume holding inPath.
Answer<VolumeStatistics> GetVolumeStatistics(const NativePath& inPath);

}} // namespace Tesk::Platform
