// Tesk::File on Linux: open, read, write, seek and query POSIX descriptors.
#include "Linux/LinuxFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "Linux/LinuxPathConversion.h"

namespace Tesk { namespace FilePlatform {

namespace {

// statfs f_type values (linux/magic.h; CIFS and SMB2 are missing from older headers).
constexpr UInt64 kNFSMagic = 0x6969;
constexpr UInt64 kSMBMagic = 0x517B;
constexpr UInt64 kCIFSMagic = 0xFF534D42;
constexpr UInt64 kSMB2Magic = 0xFE534D42;

struct FileSystemName {
    UInt64 magic;
    const char* name;
};

constexpr FileSystemName kFileSystemNames[] = {
    {kNFSMagic, "nfs"},        {kSMBMagic, "smbfs"},     {kCIFSMagic, "smbfs"},     {kSMB2Magic, "smbfs"},
    {0xEF53, "ext4"},          {0x01021994, "tmpfs"},    {0x9123683E, "btrfs"},     {0x58465342, "xfs"},
    {0x794C7630, "overlay"},   {0x65735546, "fuse"},     {0x9FA0, "proc"},          {0x62656572, "sysfs"},
    {0xF2F52010, "f2fs"},      {0x4D44, "msdos"},        {0x2011BAB0, "exfat"},     {0x5346544E, "ntfs"},
    {0x858458F6, "ramfs"},     {0x01021997, "9p"},       {0x2FC12FC1, "zfs"},       {0x6E667364, "nfsd"},
};

const char* NameOfFileSystem(UInt64 inMagic) {
    for (const FileSystemName& entry : kFileSystemNames)
        if (entry.magic == inMagic) return entry.name;
    return "unknown";
}

} // namespace

SInt32 Open(const String& inPath, const OpenRequest& inRequest, int& outError) {
    int flags = O_CLOEXEC;
    if (inRequest.read && inRequest.write)
        flags |= O_RDWR;
    else if (inRequest.write)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (inRequest.create) flags |= O_CREAT;
    if (inRequest.create && inRequest.exclusive) flags |= O_EXCL;
    if (inRequest.truncate) flags |= O_TRUNC;

    const std::string native = Linux::PathToNative(inPath);
    // A path with an embedded zero names nothing: cut short it would name another file.
    if (!Linux::IsUsableNativePath(native)) {
        outError = ENOENT;
        return -1;
    }
    int descriptor;
    do {
        descriptor = (flags & O_CREAT) ? ::open(native.c_str(), flags, 0664) : ::open(native.c_str(), flags);
    } while (descriptor < 0 && errno == EINTR);
    outError = descriptor < 0 ? errno : 0;
    return descriptor;
}

void Close(SInt32 inDescriptor) {
    // Linux releases the descriptor even when close reports EINTR; never retry.
    (void)::close(inDescriptor);
}

void AdviseNoCache(SInt32 inDescriptor) { (void)::posix_fadvise(inDescriptor, 0, 0, POSIX_FADV_DONTNEED); }

void AdviseRandomAccess(SInt32 inDescriptor) { (void)::posix_fadvise(inDescriptor, 0, 0, POSIX_FADV_RANDOM); }

SInt64 ReadSome(SInt32 inDescriptor, void* outBuffer, UInt64 inCount) {
    ssize_t got;
    do {
        got = ::read(inDescriptor, outBuffer, static_cast<size_t>(inCount));
    } while (got < 0 && errno == EINTR);
    return got;
}

SInt64 ReadFully(SInt32 inDescriptor, void* outBuffer, UInt64 inCount) {
    char* next = static_cast<char*>(outBuffer);
    UInt64 total = 0;
    while (total < inCount) {
        const SInt64 got = ReadSome(inDescriptor, next + total, inCount - total);
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<UInt64>(got);
    }
    return static_cast<SInt64>(total);
}

SInt64 Write(SInt32 inDescriptor, const void* inBuffer, UInt64 inCount, int& outError) {
    ssize_t written;
    do {
        written = ::write(inDescriptor, inBuffer, static_cast<size_t>(inCount));
    } while (written < 0 && errno == EINTR);
    outError = written < 0 ? errno : 0;
    return written;
}

SInt64 Seek(SInt32 inDescriptor, SInt64 inDistance, SeekFrom inFrom) {
    const int whence = inFrom == SeekFrom::kCurrent ? SEEK_CUR : inFrom == SeekFrom::kEnd ? SEEK_END : SEEK_SET;
    return ::lseek(inDescriptor, static_cast<off_t>(inDistance), whence);
}

bool Sync(SInt32 inDescriptor) { return ::fsync(inDescriptor) == 0; }

bool Truncate(SInt32 inDescriptor, SInt64 inLength) {
    if (inLength < 0) return false;
    int status;
    do {
        status = ::ftruncate(inDescriptor, static_cast<off_t>(inLength));
    } while (status != 0 && errno == EINTR);
    return status == 0;
}

bool GetSize(SInt32 inDescriptor, UInt64& outSize) {
    struct stat status;
    if (::fstat(inDescriptor, &status) != 0) return false;
    outSize = static_cast<UInt64>(status.st_size);
    return true;
}

bool GetFileSystemInfo(SInt32 inDescriptor, FileSystemInfo& outInfo) {
    struct statfs status;
    if (::fstatfs(inDescriptor, &status) != 0) return false;
    // f_type is a signed word; the magic numbers are its low 32 bits.
    outInfo.typeNumber = static_cast<UInt64>(status.f_type) & 0xFFFFFFFFu;
    outInfo.subtype = 0;
    outInfo.typeName = NameOfFileSystem(outInfo.typeNumber);
    return true;
}

}} // namespace Tesk::FilePlatform
