#include "TeskDiskUtils.h"

#include "Files/DiskUtilsPrivate.h"
#include "Linux/LinuxDiskUtils.h"
#include "TeskPathUtils.h"

namespace Tesk {

namespace DiskUtils {

namespace {

Result GetPathFree(const String& inPath, UInt64& outFree, UInt64& outTotal) {
    UInt64 blockSize = 0, available = 0, total = 0;
    if (inPath.empty() || !Platform::VolumeStatistics(inPath, blockSize, available, total)) return eUnknown;
    outFree = BlocksToBytes(available, blockSize);
    outTotal = BlocksToBytes(total, blockSize);
    return kSuccess;
}

} // namespace

Result GetEfficientDiskBufferSizeFromPath(const String& inPath, UInt32& outSize) {
    const String directory = PathUtils::GetDirectoryPart(inPath);
    UInt64 blockSize = 0, available = 0, total = 0;
    if (directory.empty() || !Platform::VolumeStatistics(directory, blockSize, available, total)) return eUnknown;
    outSize = EfficientBufferSize(blockSize);
    return kSuccess;
}

UInt64 GetFreeSpaceFromPath(const String& inPath) {
    UInt64 free = 0, total = 0;
    GetPathFree(inPath, free, total);
    return free;
}

Result GetMaxFileSize(const String& inPath, UInt64& outMaxSize) {
    outMaxSize = 0;
    UInt64 total = 0;
    return GetPathFree(inPath, outMaxSize, total);
}

} // namespace DiskUtils

UInt64 PathUtils::GetFreeDriveSpace(const String& inPath) { return DiskUtils::GetFreeSpaceFromPath(inPath); }

} // namespace Tesk
