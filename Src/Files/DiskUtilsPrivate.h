// Arithmetic of the disk queries, kept apart so that it can be tested
// without a volume of every block size.
#pragma once

#include "TeskTypes.h"

namespace Tesk { namespace DiskUtils {

// The transfer size for a volume whose fundamental block size is inBlockSize:
// 4096 for 0, otherwise the next power of two at or above it, at most 2^31.
inline UInt32 EfficientBufferSize(UInt64 inBlockSize) {
    constexpr UInt64 kLargest = UInt64(1) << 31;
    if (inBlockSize == 0) return 4096;
    if (inBlockSize >= kLargest) return static_cast<UInt32>(kLargest);
    UInt64 size = inBlockSize - 1;
    size |= size >> 1;
    size |= size >> 2;
    size |= size >> 4;
    size |= size >> 8;
    size |= size >> 16;
    return static_cast<UInt32>(size + 1);
}

// inBlocks * inBlockSize, held at the largest UInt64 instead of wrapping.
inline UInt64 BlocksToBytes(UInt64 inBlocks, UInt64 inBlockSize) {
    if (inBlockSize != 0 && inBlocks > ~UInt64(0) / inBlockSize) return ~UInt64(0);
    return inBlocks * inBlockSize;
}

}} // namespace Tesk::DiskUtils
