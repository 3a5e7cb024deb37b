// The volume contract on Linux: statvfs.
#include "Platform/DiskUtils.h"

#include <sys/statvfs.h>

namespace Tesk { namespace Platform {

Answer<VolumeStatistics> GetVolumeStatistics(const NativePath& inPath) {
    if (!inPath.IsUsable()) return {VolumeStatistics(), SystemError::Of(ErrorKind::kNotFound)};
    struct statvfs volume;
    if (::statvfs(inPath.CString(), &volume) != 0) return {VolumeStatistics(), SystemError::FromErrno()};
    VolumeStatistics statistics;
    // statvfs counts f_blocks and f_bavail in units of f_frsize, not f_bsize: 1000 blocks of 4096
    // are 4096000 bytes.
    statistics.mBlockSize = volume.f_frsize;
    // Blocks free to unprivileged users, which can be fewer than f_bfree.
    statistics.mAvailableBlocks = volume.f_bavail;
    statistics.mTotalBlocks = volume.f_blocks;
    return Success(statistics);
}

}} // namespace Tesk::Platform
