// The volume contract on Linux: statvfs.
#include "Platform/DiskUtils.h"

#include <sys/statvfs.h>

namespace Tesk { namespace Platform {

// Reports the size and free space of the volume holding a path, both counts being in units of
// f_frsize: with a blockSize of 4096, 1000 availableBlocks are 4096000 bytes open to unprivileged
// users.
Answer<VolumeStatistics> GetVolumeStatistics(const NativePath& inPath) {
    if (!inPath.IsUsable()) return {VolumeStatistics(), SystemError::Of(ErrorKind::kNotFound)};
    struct statvfs volume;
    if (::statvfs(inPath.CString(), &volume) != 0) return {VolumeStatistics(), SystemError::FromErrno()};
    VolumeStatistics statistics;
    statistics.blockSize = volume.f_frsize;
    statistics.availableBlocks = volume.f_bavail;
    statistics.totalBlocks = volume.f_blocks;
    return Success(statistics);
}

}} // namespace Tesk::Platform
