// Whole-file and tree operations on Linux: copy_file_range with a read/write
// fallback, renameat2, unlinkat, extended attributes and statx.
#include "Linux/LinuxFileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Linux/LinuxPathConversion.h"
#include "nuvacore/utility/Guid.h"

namespace Tesk { namespace FileOperationsPlatform {

namespace {

// Bytes per copy_file_range call: how often a cancel is noticed.
constexpr std::size_t kRangeChunk = 16u << 20;
// The buffer of the read/write fallback.
constexpr std::size_t kBufferSize = 1u << 20;

int LastError() { return errno != 0 ? errno : EIO; }

// The failure of looking up the item a path names. A path that runs through a
// file, loops or is too long names nothing: ENOENT, as for a missing item.
int LookupError() {
    const int error = LastError();
    return error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG ? ENOENT : error;
}

class ScDescriptor {
public:
    explicit ScDescriptor(int inDescriptor = -1) : mDescriptor(inDescriptor) {}
    ~ScDescriptor() {
        if (mDescriptor >= 0) ::close(mDescriptor);
    }
    ScDescriptor(const ScDescriptor&) = delete;
    ScDescriptor& operator=(const ScDescriptor&) = delete;
    int Get() const { return mDescriptor; }
    int Release() {
        int descriptor = mDescriptor;
        mDescriptor = -1;
        return descriptor;
    }

private:
    int mDescriptor;
};

struct Identity {
    dev_t mDevice;
    ino_t mInode;
    bool operator==(const Identity& inOther) const {
        return mDevice == inOther.mDevice && mInode == inOther.mInode;
    }
};

// "a/b//" names the same item as "a/b", and for a link the link itself.
void StripTrailingSlashes(std::string& ioPath) {
    while (ioPath.size() > 1 && ioPath.back() == '/') ioPath.pop_back();
}

// The native form of inPath without trailing slashes, and the status of the
// item it names (a link itself, not its target); 0 or the lookup's failure.
int LookUpItem(const String& inPath, std::string& outPath, struct stat& outStatus) {
    if (!Linux::ToNativePath(inPath, outPath)) return ENOENT;
    StripTrailingSlashes(outPath);
    return ::lstat(outPath.c_str(), &outStatus) == 0 ? 0 : LookupError();
}

// A name that can be created inside a directory.
bool IsPlainName(const std::string& inName) {
    return !inName.empty() && inName != "." && inName != ".." && inName.find('/') == std::string::npos;
}

std::string NewTempName() { return ".tesk-" + nuvacore::utility::Guid::CreateUnique().AsString(); }

int OpenDirectory(const String& inPath, int& outDescriptor) {
    std::string native;
    if (!Linux::ToNativePath(inPath, native)) return ENOENT;
    outDescriptor = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return outDescriptor < 0 ? LastError() : 0;
}

// The names in a directory, read whole before anything in it changes.
int ReadNames(int inDirectory, std::vector<std::string>& outNames) {
    int descriptor = ::openat(inDirectory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return LastError();
    DIR* directory = ::fdopendir(descriptor);
    if (directory == nullptr) {
        int error = LastError();
        ::close(descriptor);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        outNames.emplace_back(name);
    }
    ::closedir(directory);
    return error;
}

int WriteAll(int inDescriptor, const char* inData, std::size_t inCount) {
    while (inCount > 0) {
        ssize_t written = ::write(inDescriptor, inData, inCount);
        if (written < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        inData += written;
        inCount -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Copies from the current offset of inFrom to its end. copy_file_range first;
// where the kernel or the file systems refuse it, or the file may hold more
// than its size says (files of /proc report 0), plain reads and writes.
int CopyData(int inFrom, int inTo, UInt64 inSizeHint, CopyMonitor* inMonitor) {
    UInt64 copied = 0;
    if (inSizeHint > 0) {
        for (;;) {
            if (inMonitor != nullptr && inMonitor->IsCancelled()) return ECANCELED;
            ssize_t count = ::copy_file_range(inFrom, nullptr, inTo, nullptr, kRangeChunk, 0);
            if (count > 0) {
                copied += static_cast<UInt64>(count);
                if (inMonitor != nullptr) inMonitor->mBytesDone += static_cast<UInt64>(count);
                continue;
            }
            if (count == 0) {
                if (copied >= inSizeHint) return 0;
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF ||
                errno == EPERM || errno == ETXTBSY)
                break;
            return LastError();
        }
    }
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (;;) {
        if (inMonitor != nullptr && inMonitor->IsCancelled()) return ECANCELED;
        ssize_t count = ::read(inFrom, buffer.get(), kBufferSize);
        if (count < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        if (count == 0) return 0;
        if (int error = WriteAll(inTo, buffer.get(), static_cast<std::size_t>(count))) return error;
        if (inMonitor != nullptr) inMonitor->mBytesDone += static_cast<UInt64>(count);
    }
}

// Gives the new item the mode and times of the original.
int KeepModeAndTimes(int inDescriptor, const struct stat& inStatus) {
    mode_t mode = inStatus.st_mode & 07777;
    if (::fchmod(inDescriptor, mode) != 0) {
        // Set-user and set-group bits may be refused to someone who is not the owner's peer.
        if (errno != EPERM || ::fchmod(inDescriptor, mode & 01777) != 0) return LastError();
    }
    const struct timespec times[2] = {inStatus.st_atim, inStatus.st_mtim};
    if (::futimens(inDescriptor, times) != 0) return LastError();
    return 0;
}

struct CopyContext {
    CopyMonitor* mMonitor = nullptr;
    // The directory being made: never copied into itself when it lies inside its source.
    bool mHaveSkip = false;
    Identity mSkip{};
    std::vector<Identity> mAncestors;
};

int CopyEntry(int inSourceDirectory, const char* inSourceName, int inDestinationDirectory,
              const char* inDestinationName, bool inFollow, CopyContext& ioContext);

int CopyRegular(int inSource, const struct stat& inStatus, int inDestinationDirectory,
                const char* inDestinationName, CopyMonitor* inMonitor) {
    ScDescriptor out(::openat(inDestinationDirectory, inDestinationName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              0600));
    if (out.Get() < 0) return LastError();
    ::posix_fadvise(inSource, 0, 0, POSIX_FADV_SEQUENTIAL);
    int error = CopyData(inSource, out.Get(), static_cast<UInt64>(inStatus.st_size), inMonitor);
    if (error == 0) error = KeepModeAndTimes(out.Get(), inStatus);
    // Some file systems report a failed write only at close.
    if (::close(out.Release()) != 0 && error == 0) error = LastError();
    return error;
}

int CopyDirectory(int inSourceDirectory, const char* inSourceName, const struct stat& inStatus,
                  int inDestinationDirectory, const char* inDestinationName, bool inFollow,
                  CopyContext& ioContext) {
    const Identity identity{inStatus.st_dev, inStatus.st_ino};
    if (ioContext.mHaveSkip && identity == ioContext.mSkip) return 0;
    if (std::find(ioContext.mAncestors.begin(), ioContext.mAncestors.end(), identity) != ioContext.mAncestors.end())
        return ELOOP;
    ScDescriptor source(
        ::openat(inSourceDirectory, inSourceName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (inFollow ? 0 : O_NOFOLLOW)));
    if (source.Get() < 0) return LastError();
    // Made private while it fills, so a read-only original does not stop its own copy.
    if (::mkdirat(inDestinationDirectory, inDestinationName, 0700) != 0) return LastError();
    ScDescriptor out(::openat(inDestinationDirectory, inDestinationName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (out.Get() < 0) return LastError();
    if (!ioContext.mHaveSkip) {
        struct stat made;
        if (::fstat(out.Get(), &made) != 0) return LastError();
        ioContext.mSkip = Identity{made.st_dev, made.st_ino};
        ioContext.mHaveSkip = true;
    }
    std::vector<std::string> names;
    if (int error = ReadNames(source.Get(), names)) return error;
    ioContext.mAncestors.push_back(identity);
    int error = 0;
    for (const std::string& name : names) {
        if (ioContext.mMonitor != nullptr && ioContext.mMonitor->IsCancelled()) {
            error = ECANCELED;
            break;
        }
        error = CopyEntry(source.Get(), name.c_str(), out.Get(), name.c_str(), false, ioContext);
        if (error != 0) break;
    }
    ioContext.mAncestors.pop_back();
    if (error == 0) error = KeepModeAndTimes(out.Get(), inStatus);
    return error;
}

int CopyLink(int inSourceDirectory, const char* inSourceName, const struct stat& inStatus,
             int inDestinationDirectory, const char* inDestinationName) {
    std::string target(static_cast<std::size_t>(inStatus.st_size > 0 ? inStatus.st_size : 255) + 1, '\0');
    for (;;) {
        ssize_t length = ::readlinkat(inSourceDirectory, inSourceName, &target[0], target.size());
        if (length < 0) return LastError();
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), inDestinationDirectory, inDestinationName) != 0) return LastError();
    const struct timespec times[2] = {inStatus.st_atim, inStatus.st_mtim};
    ::utimensat(inDestinationDirectory, inDestinationName, times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

int CopySpecial(const struct stat& inStatus, int inDestinationDirectory, const char* inDestinationName) {
    if (::mknodat(inDestinationDirectory, inDestinationName, inStatus.st_mode & (S_IFMT | 07777), inStatus.st_rdev) != 0)
        return LastError();
    ::fchmodat(inDestinationDirectory, inDestinationName, inStatus.st_mode & 07777, 0);
    const struct timespec times[2] = {inStatus.st_atim, inStatus.st_mtim};
    ::utimensat(inDestinationDirectory, inDestinationName, times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

int CopyEntry(int inSourceDirectory, const char* inSourceName, int inDestinationDirectory,
              const char* inDestinationName, bool inFollow, CopyContext& ioContext) {
    struct stat status;
    if (::fstatat(inSourceDirectory, inSourceName, &status, inFollow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return LastError();
    switch (status.st_mode & S_IFMT) {
        case S_IFREG: {
            ScDescriptor source(
                ::openat(inSourceDirectory, inSourceName, O_RDONLY | O_CLOEXEC | O_NOCTTY | (inFollow ? 0 : O_NOFOLLOW)));
            if (source.Get() < 0) return LastError();
            struct stat opened;
            if (::fstat(source.Get(), &opened) != 0) return LastError();
            if (!S_ISREG(opened.st_mode)) return EAGAIN;  // replaced while we looked
            return CopyRegular(source.Get(), opened, inDestinationDirectory, inDestinationName, ioContext.mMonitor);
        }
        case S_IFDIR:
            return CopyDirectory(inSourceDirectory, inSourceName, status, inDestinationDirectory, inDestinationName,
                                 inFollow, ioContext);
        case S_IFLNK:
            return CopyLink(inSourceDirectory, inSourceName, status, inDestinationDirectory, inDestinationName);
        default:
            return CopySpecial(status, inDestinationDirectory, inDestinationName);
    }
}

// The bytes of regular files in the item, for the progress fraction.
void MeasureEntry(int inDirectory, const char* inName, bool inFollow, UInt64& ioBytes,
                  std::vector<Identity>& ioAncestors) {
    struct stat status;
    if (::fstatat(inDirectory, inName, &status, inFollow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(status.st_mode)) {
        ioBytes += static_cast<UInt64>(status.st_size);
        return;
    }
    if (!S_ISDIR(status.st_mode)) return;
    const Identity identity{status.st_dev, status.st_ino};
    if (std::find(ioAncestors.begin(), ioAncestors.end(), identity) != ioAncestors.end()) return;
    ScDescriptor directory(
        ::openat(inDirectory, inName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (inFollow ? 0 : O_NOFOLLOW)));
    if (directory.Get() < 0) return;
    std::vector<std::string> names;
    ReadNames(directory.Get(), names);
    ioAncestors.push_back(identity);
    for (const std::string& name : names) MeasureEntry(directory.Get(), name.c_str(), false, ioBytes, ioAncestors);
    ioAncestors.pop_back();
}

int RemoveAt(int inDirectory, const char* inName, bool inKeepGoing);

// Removes everything in the directory open at inDirectory. A directory that
// refuses the removal of an entry is made writable for its owner once.
int EmptyDirectory(int inDirectory, bool inKeepGoing) {
    std::vector<std::string> names;
    int firstError = ReadNames(inDirectory, names);
    if (firstError != 0 && !inKeepGoing) return firstError;
    bool madeWritable = false;
    for (const std::string& name : names) {
        int error = RemoveAt(inDirectory, name.c_str(), inKeepGoing);
        if ((error == EACCES || error == EPERM) && !madeWritable) {
            madeWritable = true;
            struct stat status;
            if (::fstat(inDirectory, &status) == 0 && ::fchmod(inDirectory, (status.st_mode & 07777) | S_IRWXU) == 0)
                error = RemoveAt(inDirectory, name.c_str(), inKeepGoing);
        }
        if (error != 0) {
            if (firstError == 0) firstError = error;
            if (!inKeepGoing) break;
        }
    }
    return firstError;
}

// Removes the entry inName of inDirectory and, for a directory, everything in
// it. Links are removed themselves.
int RemoveAt(int inDirectory, const char* inName, bool inKeepGoing) {
    struct stat status;
    if (::fstatat(inDirectory, inName, &status, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    if (!S_ISDIR(status.st_mode)) return ::unlinkat(inDirectory, inName, 0) == 0 ? 0 : LastError();
    int descriptor = ::openat(inDirectory, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES &&
        ::fchmodat(inDirectory, inName, (status.st_mode & 07777) | S_IRWXU, 0) == 0)
        descriptor = ::openat(inDirectory, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return LastError();
    ScDescriptor directory(descriptor);
    int error = EmptyDirectory(directory.Get(), inKeepGoing);
    if (error != 0 && !inKeepGoing) return error;
    if (::unlinkat(inDirectory, inName, AT_REMOVEDIR) != 0 && error == 0) error = LastError();
    return error;
}

// Puts the finished copy inTemp under inName in inDirectory.
int Place(int inDirectory, const std::string& inTemp, const std::string& inName, Placement inPlacement) {
    const char* temp = inTemp.c_str();
    const char* name = inName.c_str();
    struct stat existing;
    if (inPlacement == Placement::kNoReplace) {
        if (::renameat2(inDirectory, temp, inDirectory, name, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return LastError();
        // A file system without the flag: test, then rename.
        if (::fstatat(inDirectory, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
        return ::renameat(inDirectory, temp, inDirectory, name) == 0 ? 0 : LastError();
    }
    struct stat made;
    if (::fstatat(inDirectory, temp, &made, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    if (::fstatat(inDirectory, name, &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return LastError();
        return ::renameat(inDirectory, temp, inDirectory, name) == 0 ? 0 : LastError();
    }
    if (!S_ISDIR(made.st_mode) && !S_ISDIR(existing.st_mode))
        return ::renameat(inDirectory, temp, inDirectory, name) == 0 ? 0 : LastError();
    // A directory on either side: swap the two in one step, then remove the old one.
    if (::renameat2(inDirectory, temp, inDirectory, name, RENAME_EXCHANGE) == 0) {
        RemoveAt(inDirectory, temp, true);
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return LastError();
    const std::string backup = NewTempName();
    if (::renameat(inDirectory, name, inDirectory, backup.c_str()) != 0) return LastError();
    if (::renameat(inDirectory, temp, inDirectory, name) != 0) {
        int error = LastError();
        ::renameat(inDirectory, backup.c_str(), inDirectory, name);
        return error;
    }
    RemoveAt(inDirectory, backup.c_str(), true);
    return 0;
}

int CopyInto(const std::string& inSource, bool inFollow, int inDirectory, const std::string& inName,
             Placement inPlacement, CopyMonitor* inMonitor) {
    if (!IsPlainName(inName)) return EINVAL;
    const std::string temp = NewTempName();
    CopyContext context;
    context.mMonitor = inMonitor;
    int error = CopyEntry(AT_FDCWD, inSource.c_str(), inDirectory, temp.c_str(), inFollow, context);
    if (error == 0 && inMonitor != nullptr && !inMonitor->Commit()) error = ECANCELED;
    if (error == 0) error = Place(inDirectory, temp, inName, inPlacement);
    if (error != 0) RemoveAt(inDirectory, temp.c_str(), true);
    return error;
}

} // namespace

int CopyItem(const String& inSource, const String& inDestinationDirectory, const String& inName,
             Placement inPlacement, CopyMonitor* inMonitor) {
    std::string source;
    if (!Linux::ToNativePath(inSource, source)) return ENOENT;
    struct stat status;
    if (::stat(source.c_str(), &status) != 0) return LookupError();
    int descriptor = -1;
    if (int error = OpenDirectory(inDestinationDirectory, descriptor)) return error;
    ScDescriptor directory(descriptor);
    if (inMonitor != nullptr) {
        UInt64 total = 0;
        std::vector<Identity> ancestors;
        MeasureEntry(AT_FDCWD, source.c_str(), true, total, ancestors);
        inMonitor->mTotalBytes = total;
    }
    return CopyInto(source, true, directory.Get(), Linux::PathToNative(inName), inPlacement, inMonitor);
}

int MoveItem(const String& inSource, const String& inDestinationDirectory, const String& inName) {
    std::string source;
    if (!Linux::ToNativePath(inSource, source)) return ENOENT;
    StripTrailingSlashes(source);
    const std::string name = Linux::PathToNative(inName);
    if (!IsPlainName(name)) return EINVAL;
    int descriptor = -1;
    if (int error = OpenDirectory(inDestinationDirectory, descriptor)) return error;
    ScDescriptor directory(descriptor);
    struct stat status;
    if (::lstat(source.c_str(), &status) != 0) return LookupError();
    if (::renameat2(AT_FDCWD, source.c_str(), directory.Get(), name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int error = LastError();
    struct stat existing;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the flag (or a move into the item itself, which fails again below).
        if (::fstatat(directory.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
        if (::renameat(AT_FDCWD, source.c_str(), directory.Get(), name.c_str()) == 0) return 0;
        error = LastError();
    }
    if (error != EXDEV) return error;
    if (::fstatat(directory.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    error = CopyInto(source, false, directory.Get(), name, Placement::kNoReplace, nullptr);
    if (error != 0) return error;
    return RemoveAt(AT_FDCWD, source.c_str(), false);
}

int DeleteItem(const String& inPath) {
    std::string path;
    struct stat status;
    if (int error = LookUpItem(inPath, path, status)) return error;
    int result = S_ISDIR(status.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    return result == 0 ? 0 : LastError();
}

int DeleteTree(const String& inPath) {
    std::string path;
    struct stat status;
    if (int error = LookUpItem(inPath, path, status)) return error;
    if (S_ISLNK(status.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : LastError();
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    struct stat root;
    if (::stat("/", &root) == 0 && root.st_dev == status.st_dev && root.st_ino == status.st_ino) return EBUSY;
    return RemoveAt(AT_FDCWD, path.c_str(), false);
}

int ReplaceWithTemp(const String& inTemp, const String& inTarget) {
    std::string temp;
    std::string target;
    if (!Linux::ToNativePath(inTemp, temp) || !Linux::ToNativePath(inTarget, target)) return ENOENT;
    ssize_t listSize = ::listxattr(target.c_str(), nullptr, 0);
    if (listSize > 0) {
        std::vector<char> names(static_cast<std::size_t>(listSize));
        listSize = ::listxattr(target.c_str(), names.data(), names.size());
        for (ssize_t offset = 0; offset < listSize;) {
            const char* name = names.data() + offset;
            offset += static_cast<ssize_t>(std::strlen(name)) + 1;
            if (std::strncmp(name, "user.", 5) != 0) continue;
            ssize_t valueSize = ::getxattr(target.c_str(), name, nullptr, 0);
            if (valueSize < 0) continue;
            std::vector<char> value(static_cast<std::size_t>(valueSize) + 1);
            valueSize = ::getxattr(target.c_str(), name, value.data(), value.size());
            if (valueSize < 0) continue;
            ::setxattr(temp.c_str(), name, value.data(), static_cast<std::size_t>(valueSize), 0);
        }
    }
    return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : LastError();
}

int GetSize(const String& inPath, UInt64& outSize) {
    std::string path;
    if (!Linux::ToNativePath(inPath, path)) return ENOENT;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return LastError();
    outSize = static_cast<UInt64>(status.st_size);
    return 0;
}

int GetTimes(const String& inPath, SInt64& outModification, SInt64& outCreation) {
    std::string path;
    if (!Linux::ToNativePath(inPath, path)) return ENOENT;
    struct statx status;
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_MTIME | STATX_CTIME | STATX_BTIME, &status) == 0) {
        outModification = status.stx_mtime.tv_sec;
        outCreation = (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_ctime.tv_sec;
        return 0;
    }
    if (errno != ENOSYS) return LastError();
    struct stat plain;
    if (::stat(path.c_str(), &plain) != 0) return LastError();
    outModification = plain.st_mtim.tv_sec;
    outCreation = plain.st_ctim.tv_sec;
    return 0;
}

bool IsSymbolicLink(const String& inPath) {
    std::string path;
    struct stat status;
    return LookUpItem(inPath, path, status) == 0 && S_ISLNK(status.st_mode);
}

}} // namespace Tesk::FileOperationsPlatform
