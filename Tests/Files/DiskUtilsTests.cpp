// Volume queries: free space, largest file, efficient transfer size.
#include "TeskDiskUtils.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <string>

#include "Files/DiskUtilsPrivate.h"
#include "Fixtures/TextLiterals.h"
#include "TeskPathUtils.h"

using Tesk::String;
namespace DiskUtils = Tesk::DiskUtils;
namespace PathUtils = Tesk::PathUtils;

namespace {

using textliterals::S;

TEST(DiskUtilsSpace, TemporaryDirectoryHasRoomForAnOrdinaryUser) {
    const String temp = PathUtils::GetTempDirectory();
    const Tesk::UInt64 free = DiskUtils::GetFreeSpaceFromPath(temp);
    EXPECT_GT(free, 0u);
    EXPECT_GT(PathUtils::GetFreeDriveSpace(temp), 0u);

    // Starting at 0 makes the later check prove that the call wrote the result.
    Tesk::UInt64 largest = 0;
    EXPECT_EQ(DiskUtils::GetMaxFileSize(temp, largest), Tesk::kSuccess);
    EXPECT_GT(largest, 0u);

    // Free space is what a user without the reserved blocks may still write.
    struct statvfs volume;
    // An ASSERT, because volume is uninitialised and would hold garbage if the call failed.
    ASSERT_EQ(::statvfs(PathUtils::MakeNativePath(temp).c_str(), &volume), 0);
    // f_bavail counts units of f_frsize. The cast comes first so that the product is formed in 64
    // bits.
    const Tesk::UInt64 expected = Tesk::UInt64(volume.f_bavail) * volume.f_frsize;
    const Tesk::UInt64 slack = Tesk::UInt64(256) << 20;  // other writers meanwhile
    // The counts are unsigned, so the slack is added to the smaller side of each comparison.
    // Subtracting it would wrap on a volume with less than 256 MiB free.
    EXPECT_LE(free, expected + slack);
    EXPECT_GE(free + slack, expected);
    EXPECT_LE(largest, expected + slack);
    EXPECT_GE(largest + slack, expected);
}

TEST(DiskUtilsSpace, UnreadableVolumesGiveZero) {
    String zero = PathUtils::GetTempDirectory();
    // Up to the embedded zero this is a good directory, so a path cut short there would succeed.
    // The whole path has to be refused.
    zero.push_back(0);
    const String cases[] = {String(), S("/no/such/directory/here"), zero};
    for (const String& path : cases) {
        SCOPED_TRACE(PathUtils::MakeNativePath(path));
        EXPECT_EQ(DiskUtils::GetFreeSpaceFromPath(path), 0u);
        EXPECT_EQ(PathUtils::GetFreeDriveSpace(path), 0u);
        // A failing call must overwrite the result with 0, which a nonzero start makes visible.
        Tesk::UInt64 largest = 12345;
        EXPECT_EQ(DiskUtils::GetMaxFileSize(path, largest), Tesk::eUnknown);
        EXPECT_EQ(largest, 0u);
    }
}

TEST(DiskUtilsBlockSize, TakenForTheDirectoryPart) {
    const String temp = PathUtils::GetTempDirectory();
    struct statvfs volume;
    ASSERT_EQ(::statvfs(PathUtils::MakeNativePath(temp).c_str(), &volume), 0);

    // The file need not exist; its directory is asked.
    Tesk::UInt32 size = 0;
    EXPECT_EQ(DiskUtils::GetEfficientDiskBufferSizeFromPath(temp + S("not-created.bin"), size), Tesk::kSuccess);
    EXPECT_EQ(size, DiskUtils::EfficientBufferSize(volume.f_frsize));
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 5000 & 4999 is
    // not.
    EXPECT_EQ(size & (size - 1), 0u);

    // Without "/" the directory part is empty and nothing is asked.
    const String failures[] = {S("no-separator.bin"), String(), S("/no/such/directory/f")};
    for (const String& path : failures) {
        SCOPED_TRACE(PathUtils::MakeNativePath(path));
        // Unlike GetMaxFileSize, this call leaves its output alone when it fails.
        Tesk::UInt32 untouched = 777;
        EXPECT_EQ(DiskUtils::GetEfficientDiskBufferSizeFromPath(path, untouched), Tesk::eUnknown);
        EXPECT_EQ(untouched, 777u);
    }
}

TEST(DiskUtilsBlockSize, RoundsUpToAPowerOfTwo) {
    // 5000 goes up to 8192, and exact powers stay as they are. 0 gives 4096. From 2^31 on the
    // result stays at 2^31, the largest power of two a UInt32 holds.
    const std::pair<Tesk::UInt64, Tesk::UInt32> cases[] = {
        {4096, 4096}, {0, 4096}, {3000, 4096}, {5000, 8192}, {1, 1}, {3, 4}, {512, 512},
        {65537, 131072}, {(Tesk::UInt64(1) << 31) - 1, Tesk::UInt32(1) << 31},
        {Tesk::UInt64(1) << 31, Tesk::UInt32(1) << 31}, {Tesk::UInt64(1) << 40, Tesk::UInt32(1) << 31},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskUtils::EfficientBufferSize(c.first), c.second) << c.first;
}

TEST(DiskUtilsSpace, ByteCountsDoNotWrap) {
    EXPECT_EQ(DiskUtils::BlocksToBytes(10, 4096), 40960u);
    EXPECT_EQ(DiskUtils::BlocksToBytes(0, 4096), 0u);
    // A block size of 0 must give 0 even with the largest count, so it may not be taken for an
    // overflow.
    EXPECT_EQ(DiskUtils::BlocksToBytes(~Tesk::UInt64(0), 0), 0u);
    // 2^60 blocks of 2^12 bytes would be 2^72, so the result stops at the largest UInt64.
    EXPECT_EQ(DiskUtils::BlocksToBytes(Tesk::UInt64(1) << 60, 4096), ~Tesk::UInt64(0));
}

} // namespace
