#include "Linux/LinuxDiskUtils.h"

#include <sys/statvfs.h>

#include "Linux/LinuxPathConversion.h"

namespace Tesk { namespace DiskUtils { namespace Platform {

bool VolumeStatistics(const String& inPath, UInt64& outBlockSize, UInt64& outAvailableBlocks,
                      UInt64& outTotalBlocks) {
    const std::string native = Linux::NormalizedNativePath(inPath);
    if (!Linux::IsUsableNativePath(native)) return false;
    struct statvfs volume;
    if (::statvfs(native.c_str(), &volume) != 0) return false;
    outBlockSize = volume.f_frsize;
    outAvailableBlocks = volume.f_bavail;
    outTotalBlocks = volume.f_blocks;
    return true;
}

}}} // namespace Tesk::DiskUtils::Platform
