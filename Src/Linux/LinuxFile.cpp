// The file contract on Linux: POSIX descriptors, posix_fadvise, fstatfs and
// the statfs magic numbers.
#include "Platform/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "nuvacore/system/Posix.h"

namespace Tesk { namespace Platform {

using nuvacore::posix::RetryOnInterrupt;

namespace {

// statfs f_type values (linux/magic.h; CIFS and SMB2 are missing from older headers).
constexpr UInt64 kNFSMagic = 0x6969;
constexpr UInt64 kSMBMagic = 0x517B;
// The top bit is set here, so a sign-extended 32-bit f_type would read 0xFFFFFFFFFF534D42. The
// table matches only because GetFileSystemInfo masks the number to its low 32 bits.
constexpr UInt64 kCIFSMagic = 0xFF534D42;
constexpr UInt64 kSMB2Magic = 0xFE534D42;

struct FileSystemName {
    UInt64 magic;
    const char* name;
};

// Searched from the front by FileSystemTypeName. Several numbers may share a name, but each must
// be written in the masked 32-bit form or it will never match.
constexpr FileSystemName kFileSystemNames[] = {
    {kNFSMagic, "nfs"},        {kSMBMagic, "smbfs"},     {kCIFSMagic, "smbfs"},     {kSMB2Magic, "smbfs"},
    {0xEF53, "ext4"},          {0x01021994, "tmpfs"},    {0x9123683E, "btrfs"},     {0x58465342, "xfs"},
    {0x794C7630, "overlay"},   {0x65735546, "fuse"},     {0x9FA0, "proc"},          {0x62656572, "sysfs"},
    {0xF2F52010, "f2fs"},      {0x4D44, "msdos"},        {0x2011BAB0, "exfat"},     {0x5346544E, "ntfs"},
    {0x858458F6, "ramfs"},     {0x01021997, "9p"},       {0x2FC12FC1, "zfs"},       {0x6E667364, "nfsd"},
};

// Reads errno only on failure, so it must directly follow the system call it reports on. A failed
// call yields T(), which keeps a -1 cast to an unsigned type from reaching the caller.
template <class T>
Answer<T> Outcome(T inValue, bool inFailed) {
    return inFailed ? Answer<T>{T(), SystemError::FromErrno()} : Success(inValue);
}

} // namespace

// The result is a string literal, valid for the whole run and not to be freed. Numbers outside the
// table give "unknown", never null.
const char* FileSystemTypeName(UInt64 inTypeNumber) {
    for (const FileSystemName& entry : kFileSystemNames)
        if (entry.magic == inTypeNumber) return entry.name;
    return "unknown";
}

Answer<SInt32> OpenFile(const NativePath& inPath, const OpenRequest& inRequest) {
    // A path with an embedded zero names nothing: cut short it would name another file.
    if (!inPath.IsUsable()) return {-1, SystemError::Of(ErrorKind::kNotFound)};
    int flags = O_CLOEXEC;
    if (inRequest.mRead && inRequest.mWrite)
        flags |= O_RDWR;
    else if (inRequest.mWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (inRequest.mCreate) flags |= O_CREAT;
    if (inRequest.mCreate && inRequest.mExclusive) flags |= O_EXCL;
    if (inRequest.mTruncate) flags |= O_TRUNC;

    // Never wait in the open: a FIFO without a writer opens at once for reading
    // (and fails, ENXIO, for writing without a reader). The flag is then
    // cleared on the descriptor itself, which blocks as usual from there on;
    // nothing is looked up by name again, so nothing can slip in between.
    // No terminal becomes the controlling one of the process by being opened.
    flags |= O_NONBLOCK | O_NOCTTY;
    const int descriptor = RetryOnInterrupt([&] {
        return (flags & O_CREAT) ? ::open(inPath.CString(), flags, 0664) : ::open(inPath.CString(), flags);
    });
    if (descriptor < 0) return {-1, SystemError::FromErrno()};
    const int status = ::fcntl(descriptor, F_GETFL);
    if (status < 0 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const SystemError error = SystemError::FromErrno();
        ::close(descriptor);
        return {-1, error};
    }
    return Success<SInt32>(descriptor);
}

void CloseFile(SInt32 inDescriptor) {
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (inDescriptor >= 0) (void)::close(inDescriptor);
}

// Offset 0 with length 0 covers the file to its end. The advice concerns pages cached at the time
// of the call, and its result is dropped because no data depends on it.
void AdviseNoCache(SInt32 inDescriptor) { (void)::posix_fadvise(inDescriptor, 0, 0, POSIX_FADV_DONTNEED); }

void AdviseRandomAccess(SInt32 inDescriptor) { (void)::posix_fadvise(inDescriptor, 0, 0, POSIX_FADV_RANDOM); }

// May deliver fewer bytes than asked without failing. For a nonzero count, 0 means the end of the
// file.
Answer<UInt64> ReadSome(SInt32 inDescriptor, void* outBuffer, UInt64 inCount) {
    const ssize_t got = RetryOnInterrupt([&] { return ::read(inDescriptor, outBuffer, static_cast<size_t>(inCount)); });
    return Outcome(static_cast<UInt64>(got), got < 0);
}

Answer<UInt64> ReadFully(SInt32 inDescriptor, void* outBuffer, UInt64 inCount) {
    char* next = static_cast<char*>(outBuffer);
    UInt64 total = 0;
    while (total < inCount) {
        const Answer<UInt64> got = ReadSome(inDescriptor, next + total, inCount - total);
        if (got.Failed()) return got;
        if (got.mValue == 0) break;
        total += got.mValue;
    }
    return Success(total);
}

// A success may cover only part of inCount; the caller has to send the rest.
Answer<UInt64> WriteSome(SInt32 inDescriptor, const void* inBuffer, UInt64 inCount) {
    const ssize_t written =
        RetryOnInterrupt([&] { return ::write(inDescriptor, inBuffer, static_cast<size_t>(inCount)); });
    return Outcome(static_cast<UInt64>(written), written < 0);
}

// The value is the new position counted from the start of the file, so a distance of 0 with
// kCurrent asks for the position without moving it. Any inFrom other than kCurrent and kEnd counts
// from the start.
Answer<SInt64> Seek(SInt32 inDescriptor, SInt64 inDistance, SeekFrom inFrom) {
    const int whence = inFrom == SeekFrom::kCurrent ? SEEK_CUR : inFrom == SeekFrom::kEnd ? SEEK_END : SEEK_SET;
    const off_t offset = ::lseek(inDescriptor, static_cast<off_t>(inDistance), whence);
    return Outcome(static_cast<SInt64>(offset), offset < 0);
}

SystemError Sync(SInt32 inDescriptor) {
    return ::fsync(inDescriptor) == 0 ? SystemError() : SystemError::FromErrno();
}

// A length beyond the present end extends the file with zero bytes. The file position stays where
// it was, even when it now lies past the end.
SystemError Truncate(SInt32 inDescriptor, SInt64 inLength) {
    if (inLength < 0) return SystemError::FromCode(EINVAL);
    const int status = RetryOnInterrupt([&] { return ::ftruncate(inDescriptor, static_cast<off_t>(inLength)); });
    return status == 0 ? SystemError() : SystemError::FromErrno();
}

Answer<UInt64> FileSize(SInt32 inDescriptor) {
    struct stat status;
    const bool failed = ::fstat(inDescriptor, &status) != 0;
    // After a failed fstat the status is uninitialised, so its size is read only on success.
    return Outcome(failed ? UInt64(0) : static_cast<UInt64>(status.st_size), failed);
}

Answer<FileSystemInfo> GetFileSystemInfo(SInt32 inDescriptor) {
    struct statfs status;
    if (::fstatfs(inDescriptor, &status) != 0) return {FileSystemInfo(), SystemError::FromErrno()};
    FileSystemInfo info;
    // f_type is a signed word; the magic numbers are its low 32 bits.
    info.mTypeNumber = static_cast<UInt64>(status.f_type) & 0xFFFFFFFFu;
    info.mSubtype = 0;
    return Success(info);
}

}} // namespace Tesk::Platform
