// Tesk::DiskUtils: block size and free space of the volume holding a path.
#include "TeskDiskUtils.h"

#include "Files/DiskUtilsPrivate.h"
#include "Platform/DiskUtils.h"
#include "TeskPathUtils.h"

namespace Tesk {

namespace DiskUtils {

namespace {

// The statistics of the volume of inPath; a failure is recorded as the last system error.
bool QueryVolume(const String& inPath, Platform::VolumeStatistics& outStatistics) {
    // Converted before the check for an empty path, since both failure branches record the path's
    // bytes.
    const Platform::NativePath path = Platform::NativePath::FromPath(inPath);
    if (inPath.empty()) {
        Platform::Record(Platform::SystemError::Of(Platform::ErrorKind::kNotFound), path.Bytes());
        return false;
    }
    const Platform::Answer<Platform::VolumeStatistics> answer = Platform::GetVolumeStatistics(path);
    if (answer.Failed()) {
        Platform::Record(answer.mError, path.Bytes());
        return false;
    }
    outStatistics = answer.mValue;
    return true;
}

// The outputs are written only on success, so callers set them beforehand. Both products stop at
// the largest UInt64 instead of wrapping.
Result GetPathFree(const String& inPath, UInt64& outFree, UInt64& outTotal) {
    Platform::VolumeStatistics volume;
    if (!QueryVolume(inPath, volume)) return eUnknown;
    outFree = BlocksToBytes(volume.mAvailableBlocks, volume.mBlockSize);
    outTotal = BlocksToBytes(volume.mTotalBlocks, volume.mBlockSize);
    return kSuccess;
}

} // namespace

// Asks about the directory part, so the file itself need not exist yet. A block size of 5000 gives
// a buffer of 8192, one of 4096 stays 4096.
Result GetEfficientDiskBufferSizeFromPath(const String& inPath, UInt32& outSize) {
    Platform::VolumeStatistics volume;
    if (!QueryVolume(PathUtils::GetDirectoryPart(inPath), volume)) return eUnknown;
    outSize = EfficientBufferSize(volume.mBlockSize);
    return kSuccess;
}

// The Result is dropped: 0 stands for a full volume as well as for a failed query, whose reason is
// in the last system error.
UInt64 GetFreeSpaceFromPath(const String& inPath) {
    UInt64 free = 0, total = 0;
    GetPathFree(inPath, free, total);
    return free;
}

// The limit answered is the volume's available space, and it is 0 on failure.
Result GetMaxFileSize(const String& inPath, UInt64& outMaxSize) {
    outMaxSize = 0;
    UInt64 total = 0;
    return GetPathFree(inPath, outMaxSize, total);
}

} // namespace DiskUtils

UInt64 PathUtils::GetFreeDriveSpace(const String& inPath) { return DiskUtils::GetFreeSpaceFromPath(inPath); }

} // namespace Tesk
