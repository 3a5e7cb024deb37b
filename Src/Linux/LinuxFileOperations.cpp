// Whole-file operations on Linux: copies built under a locked hidden temporary
// (O_TMPFILE and linkat for files) with copy_file_range, SEEK_DATA/SEEK_HOLE
// for sparse files and a read/write fallback; renameat2 to put them in place;
// unlinkat, extended attributes and statx.
#include "Platform/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Linux/LinuxTrees.h"

namespace Tesk { namespace Platform {

namespace {

using Linux::Identity;
using Linux::TreeWalk;
using nuvacore::posix::RetryOnInterrupt;
using nuvacore::posix::ScopedDescriptor;

// Bytes per copy_file_range call: how often a cancel is noticed.
constexpr std::size_t kRangeChunk = 16u << 20;
// The buffer of the read/write fallback.
constexpr std::size_t kBufferSize = 1u << 20;

// O_DIRECTORY makes the open fail on anything that is not a directory, and O_CLOEXEC keeps the
// descriptor from leaking into programs started meanwhile.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A name that can be created inside a directory.
bool IsPlainName(const std::string& inName) {
    // "a/b" is refused because the slash would lead into another directory, and "." and ".."
    // because they name directories that are already there.
    return !inName.empty() && inName != "." && inName != ".." && inName.find('/') == std::string::npos;
}

// Looks at the entry itself, so a link whose target is gone still counts as existing. Any failure
// of the lookup, not just a missing name, reads as false.
bool Exists(int inDirectory, const std::string& inName) {
    struct stat status;
    return ::fstatat(inDirectory, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes all inCount bytes at inOffset, however many calls that takes. If 600 of 1000 bytes go out
// first, the next call writes the other 400 at inOffset + 600. The descriptor's own offset plays
// no part.
SystemError WriteAll(int inDescriptor, const char* inData, std::size_t inCount, off_t inOffset) {
    while (inCount > 0) {
        const ssize_t written = RetryOnInterrupt([&] { return ::pwrite(inDescriptor, inData, inCount, inOffset); });
        if (written < 0) return SystemError::FromErrno();
        inData += written;
        inCount -= static_cast<std::size_t>(written);
        inOffset += written;
    }
    return SystemError();
}

// The errors that mean this pair of files cannot be served by copy_file_range, such as EXDEV
// between file systems. CopyRange then goes on with reads and writes; other errors, a full disk
// for one, end the copy.
bool CopyRangeRefused(int inError) {
    return inError == EXDEV || inError == ENOSYS || inError == EINVAL || inError == EOPNOTSUPP || inError == EBADF ||
           inError == EPERM || inError == ETXTBSY;
}

// Copies the bytes from inFrom to inTo (the end of the file when negative) at
// the same offsets: copy_file_range where the kernel and the file systems
// allow it, plain reads and writes otherwise.
SystemError CopyRange(int inSource, int inTarget, off_t inFrom, off_t inTo, CopyMonitor* inMonitor) {
    // The first byte not yet copied. Both loops share it, so the fallback goes on where
    // copy_file_range stopped instead of starting over.
    off_t position = inFrom;
    bool ranges = inTo >= 0;  // a file of unknown length (of /proc, say) is read to its end
    while (ranges && position < inTo) {
        if (inMonitor != nullptr && inMonitor->IsCancelled()) return SystemError::Of(ErrorKind::kCancelled);
        // copy_file_range advances the offsets it is given. Handing it copies leaves position to
        // be moved by the returned count alone.
        off_t in = position, out = position;
        // A range of 40 MiB is asked for as 16, 16 and 8 MiB. The kernel may copy less than asked,
        // and the loop then asks again from the new position.
        const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(kRangeChunk, inTo - position));
        const ssize_t count = RetryOnInterrupt([&] { return ::copy_file_range(inSource, &in, inTarget, &out, chunk, 0); });
        if (count > 0) {
            position += count;
            if (inMonitor != nullptr) inMonitor->mBytesDone += static_cast<UInt64>(count);
            continue;
        }
        if (count == 0) return SystemError();  // shorter than it said
        // errno must be read before any other call here, since it decides between falling back and
        // failing.
        if (!CopyRangeRefused(errno)) return SystemError::FromErrno();
        ranges = false;
    }
    // Still true only when the first loop reached inTo, so the buffer is not allocated for a
    // finished or empty range.
    if (ranges) return SystemError();
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    // With a negative inTo the loop has no bound of its own and ends when pread returns 0.
    while (inTo < 0 || position < inTo) {
        if (inMonitor != nullptr && inMonitor->IsCancelled()) return SystemError::Of(ErrorKind::kCancelled);
        std::size_t want = kBufferSize;
        // The last read is cut to what is left of the range, so nothing past inTo is copied.
        // CopyData relies on this when it copies one stretch of data between two holes.
        if (inTo >= 0) want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kBufferSize), inTo - position));
        const ssize_t count = RetryOnInterrupt([&] { return ::pread(inSource, buffer.get(), want, position); });
        if (count < 0) return SystemError::FromErrno();
        // The end of the source: the normal way out when the length is unknown, and otherwise a
        // file that became shorter during the copy. Neither is an error.
        if (count == 0) return SystemError();
        // The write goes to the offset the bytes were read from, so source and target stay aligned
        // and skipped ranges remain holes.
        if (SystemError error = WriteAll(inTarget, buffer.get(), static_cast<std::size_t>(count), position); error.Failed())
            return error;
        position += count;
        if (inMonitor != nullptr) inMonitor->mBytesDone += static_cast<UInt64>(count);
    }
    return SystemError();
}

// Copies the whole file inSource (status inStatus) into the empty file
// inTarget. The holes of a sparse file stay holes.
SystemError CopyData(int inSource, int inTarget, const struct stat& inStatus, CopyMonitor* inMonitor) {
    ::posix_fadvise(inSource, 0, 0, POSIX_FADV_SEQUENTIAL);
    const off_t size = inStatus.st_size;
    // A size of 0 may be true or may stand for an unknown length, so the file is read to its end.
    // A file that is really empty costs one read.
    if (size == 0) return CopyRange(inSource, inTarget, 0, -1, inMonitor);
    // st_blocks counts units of 512 bytes. A file of 1 MiB with 8 blocks holds 4096 bytes on disk
    // and counts as sparse; one of 100 bytes with 8 blocks does not.
    const bool sparse = static_cast<off_t>(inStatus.st_blocks) * 512 < size;
    if (!sparse) return CopyRange(inSource, inTarget, 0, size, inMonitor);
    // Walks from one stretch of data to the next. Take 1 MiB with data at 0-4096 and
    // 524288-528384: the first round copies 4096 bytes, the second skips 520192 and copies 4096,
    // and the third finds no more data and stops.
    off_t position = 0;
    while (position < size) {
        // This moves the offset of inSource, which does no harm because CopyRange passes explicit
        // offsets to its calls.
        const off_t data = ::lseek(inSource, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            // EINVAL and EOPNOTSUPP are taken to mean that the file system cannot look for data.
            // The rest is then copied in full, holes included as zeros.
            if (errno != EINVAL && errno != EOPNOTSUPP) return SystemError::FromErrno();
            if (SystemError error = CopyRange(inSource, inTarget, position, size, inMonitor); error.Failed())
                return error;
            break;
        }
        off_t hole = ::lseek(inSource, data, SEEK_HOLE);
        if (hole < 0) return SystemError::FromErrno();
        // The file may have grown since inStatus was taken; what lies past the size seen then is
        // left out.
        hole = std::min(hole, size);
        // Skipped holes count as done, because Measure adds up st_size, which includes them.
        // Without this the progress of a sparse file would stop short of its total.
        if (inMonitor != nullptr) inMonitor->mBytesDone += static_cast<UInt64>(data - position);
        if (SystemError error = CopyRange(inSource, inTarget, data, hole, inMonitor); error.Failed()) return error;
        position = hole;
    }
    // The hole at the end, which the loop leaves without counting. In the example above it is
    // 1048576 - 528384 = 520192 bytes, which brings the sum to exactly 1 MiB.
    if (inMonitor != nullptr && size > position) inMonitor->mBytesDone += static_cast<UInt64>(size - position);
    // The length, with the hole at the end.
    if (::ftruncate(inTarget, size) != 0) return SystemError::FromErrno();
    return SystemError();
}

// Gives the new item the mode and times of the original.
SystemError KeepModeAndTimes(int inDescriptor, const struct stat& inStatus) {
    // Keeps the permission bits with set-user, set-group and sticky, and drops the file type. When
    // the first fchmod is refused with EPERM, 01777 also takes away set-user and set-group, so
    // 04755 becomes 0755.
    const mode_t mode = inStatus.st_mode & 07777;
    if (::fchmod(inDescriptor, mode) != 0) {
        // Set-user and set-group bits may be refused to someone who is not the owner's peer.
        if (errno != EPERM || ::fchmod(inDescriptor, mode & 01777) != 0) return SystemError::FromErrno();
    }
    // The times have to come after the last change to the content, since writing to a file or
    // adding entries to a directory would set a new modification time.
    const struct timespec times[2] = {inStatus.st_atim, inStatus.st_mtim};
    if (::futimens(inDescriptor, times) != 0) return SystemError::FromErrno();
    return SystemError();
}

// Opens the regular file inName of inDirectory to be copied (a link there
// followed when inFollow). outSource stays closed when the open failed (errno
// says why); EAGAIN when the item is no regular file (replaced while we looked).
// The open never waits: a FIFO put in the file's place is refused, not read.
SystemError OpenSourceFile(int inDirectory, const char* inName, bool inFollow, ScopedDescriptor& outSource,
                           struct stat& outStatus) {
    outSource.Reset(RetryOnInterrupt([&] {
        return ::openat(inDirectory, inName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (inFollow ? 0 : O_NOFOLLOW));
    }));
    if (!outSource) return SystemError::FromErrno();
    if (::fstat(outSource.Get(), &outStatus) != 0) return SystemError::FromErrno();
    if (!S_ISREG(outStatus.st_mode)) return SystemError::FromCode(EAGAIN);
    const int flags = ::fcntl(outSource.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(outSource.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return SystemError::FromErrno();
    return SystemError();
}

// The data, mode and times of the file inSource (status inStatus) into the empty file inTarget.
SystemError FillFile(int inSource, int inTarget, const struct stat& inStatus, CopyMonitor* inMonitor) {
    // The order matters: data written after KeepModeAndTimes would spoil the modification time. A
    // failed copy of the data leaves mode and times untouched.
    SystemError error = CopyData(inSource, inTarget, inStatus, inMonitor);
    if (error.Succeeded()) error = KeepModeAndTimes(inTarget, inStatus);
    return error;
}

// Gives the item inName of inDirectory (a link itself) the times of inStatus, where it can.
void KeepTimesAt(int inDirectory, const char* inName, const struct stat& inStatus) {
    // The result of the call is dropped on purpose: a link or special file with wrong times still
    // counts as copied.
    const struct timespec times[2] = {inStatus.st_atim, inStatus.st_mtim};
    ::utimensat(inDirectory, inName, times, AT_SYMLINK_NOFOLLOW);
}

// The regular file inSourceName of inSourceDirectory, copied as the new file
// inTargetName of inTargetDirectory.
SystemError CopyFileAt(int inSourceDirectory, const char* inSourceName, int inTargetDirectory, const char* inTargetName,
                       CopyMonitor* inMonitor) {
    ScopedDescriptor source;
    struct stat status;
    if (SystemError error = OpenSourceFile(inSourceDirectory, inSourceName, false, source, status); error.Failed())
        return error;
    // O_EXCL refuses a name that is already taken, so CopyFileAt does not write into an existing
    // file. Mode 0600 keeps the content private until KeepModeAndTimes sets the final mode.
    ScopedDescriptor target(RetryOnInterrupt([&] {
        return ::openat(inTargetDirectory, inTargetName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }));
    if (!target) return SystemError::FromErrno();
    // The close after this goes through Release, which takes the descriptor from its owner, so it
    // is not closed a second time at the end of the scope.
    SystemError error = FillFile(source.Get(), target.Get(), status, inMonitor);
    // Some file systems report a failed write only at close.
    if (::close(target.Release()) != 0 && error.Succeeded()) error = SystemError::FromErrno();
    return error;
}

// Makes a new link with the same target text; the target itself is neither opened nor checked, so
// links that lead nowhere are copied as well.
SystemError CopyLinkAt(int inSourceDirectory, const char* inSourceName, const struct stat& inStatus,
                       int inTargetDirectory, const char* inTargetName) {
    // One byte more than the link should need: a target of 10 bytes gets a buffer of 11. A link
    // that reports size 0 starts with 256.
    std::string target(static_cast<std::size_t>(inStatus.st_size > 0 ? inStatus.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(inSourceDirectory, inSourceName, &target[0], target.size());
        if (length < 0) return SystemError::FromErrno();
        // readlinkat cuts a long target off without an error. Only a result shorter than the
        // buffer is known to be whole; a full buffer is doubled, 256 to 512 and so on, and read
        // again.
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), inTargetDirectory, inTargetName) != 0) return SystemError::FromErrno();
    KeepTimesAt(inTargetDirectory, inTargetName, inStatus);
    return SystemError();
}

// Makes a device node, FIFO or socket afresh from its status; nothing is read from the original.
// st_rdev matters for device nodes only.
SystemError CopySpecialAt(const struct stat& inStatus, int inTargetDirectory, const char* inTargetName) {
    // The umask takes bits away from the mode given here, so the mode is set again afterwards. The
    // result of that second step is not checked.
    if (::mknodat(inTargetDirectory, inTargetName, inStatus.st_mode & (S_IFMT | 07777), inStatus.st_rdev) != 0)
        return SystemError::FromErrno();
    ::fchmodat(inTargetDirectory, inTargetName, inStatus.st_mode & 07777, 0);
    KeepTimesAt(inTargetDirectory, inTargetName, inStatus);
    return SystemError();
}

// The type of an entry, from the directory read where it says.
bool TypeOf(int inDirectory, const char* inName, unsigned char inType, struct stat& outStatus, bool& outKnown) {
    // outKnown tells whether outStatus is filled completely. When it stays false after a true
    // result, only the file type in st_mode may be used, not the size, times or device.
    outKnown = false;
    // Directories and regular files need no system call here, which saves one fstatat for each of
    // them. Links and special files are looked up because copying them takes more of the status
    // than the type.
    if (inType != DT_UNKNOWN && inType != DT_LNK && inType != DT_CHR && inType != DT_BLK && inType != DT_FIFO &&
        inType != DT_SOCK) {
        outStatus.st_mode = inType == DT_DIR ? S_IFDIR : S_IFREG;
        return true;
    }
    if (::fstatat(inDirectory, inName, &outStatus, AT_SYMLINK_NOFOLLOW) != 0) return false;
    outKnown = true;
    return true;
}

// The bytes of regular files in the item, for the progress fraction.
UInt64 Measure(int inDirectory, const std::string& inName, bool inFollow) {
    struct stat status;
    if (::fstatat(inDirectory, inName.c_str(), &status, inFollow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!S_ISDIR(status.st_mode)) return S_ISREG(status.st_mode) ? static_cast<UInt64>(status.st_size) : 0;
    UInt64 total = 0;
    TreeWalk walk;
    if (walk.Open(inDirectory, inName, inFollow, inName).Failed()) return 0;
    for (;;) {
        const Linux::RawEntry* entry = walk.Next();
        if (entry == nullptr) {
            if (walk.Depth() == 0 || walk.Leave().Failed()) return total;
            continue;
        }
        const char* name = walk.NameOf(*entry);
        // A subdirectory that cannot be entered adds nothing to the total.
        if (entry->mType == DT_DIR) {
            (void)walk.Enter(name, false);
            continue;
        }
        if (::fstatat(walk.Descriptor(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode)) total += static_cast<UInt64>(status.st_size);
        else if (S_ISDIR(status.st_mode)) (void)walk.Enter(name, false);
    }
}

// Fills the new directory inTemp of inTargetDirectory with what the directory
// inSourceName of inSourceDirectory holds, and gives every directory the
// original's mode and times. outMade counts the items made below inTemp.
SystemError FillTree(int inSourceDirectory, const std::string& inSourceName, bool inFollow, const std::string& inSourcePath,
                     int inTargetDirectory, const std::string& inTemp, CopyMonitor* inMonitor, std::size_t& outMade) {
    // Two walks move in step: each directory entered or left in the source is entered or left in
    // the target too, so target.Descriptor() is the counterpart of source.Descriptor(). The target
    // is opened first because its identity must be known before the source is read.
    TreeWalk target(false);
    if (SystemError error = target.Open(inTargetDirectory, inTemp, false, inTemp); error.Failed()) return error;
    // The copy itself is never copied, when it lies inside its source.
    const Identity copy = Identity::Of(target.Top().mStatus);
    TreeWalk source;
    if (SystemError error = source.Open(inSourceDirectory, inSourceName, inFollow, inSourcePath); error.Failed())
        return error;
    for (;;) {
        const Linux::RawEntry* entry = source.Next();
        if (entry == nullptr) {
            // The directory is complete at this point. Setting its mode earlier could forbid
            // creating entries in it, and its times would change with each new entry.
            if (SystemError error = KeepModeAndTimes(target.Descriptor(), source.Deepest().mStatus); error.Failed()) {
                RecordFailure(error, source.Path());
                return error;
            }
            if (source.Depth() == 0) return SystemError();
            // The path is taken before Leave, after which source.Path() would name the parent.
            const std::string path = source.Path();
            SystemError error = source.Leave();
            if (error.Succeeded()) error = target.Leave();
            if (error.Failed()) {
                RecordFailure(error, path);
                return error;
            }
            continue;
        }
        if (inMonitor != nullptr && inMonitor->IsCancelled()) return SystemError::Of(ErrorKind::kCancelled);
        const char* name = source.NameOf(*entry);
        // Fetched anew for each entry, since Enter and Leave change which directory is the
        // deepest.
        const int from = source.Descriptor();
        const int to = target.Descriptor();
        struct stat status;
        bool known = false;
        SystemError error;
        if (!TypeOf(from, name, entry->mType, status, known)) {
            error = SystemError::FromErrno();
        } else if (S_ISDIR(status.st_mode)) {
            // Lets the failure branch below tell whether source.Enter got in. If so, source.Path()
            // already names the directory; if not, the path is put together from the parent and
            // the name.
            const std::size_t depth = source.Depth();
            error = source.Enter(name, false);
            // Copying a directory into one of its own subdirectories makes the walk meet the new
            // temporary. It is left again at once, before anything is made or counted; otherwise
            // the copy would go on copying itself.
            if (error.Succeeded() && Identity::Of(source.Deepest().mStatus) == copy) {
                error = source.Leave();
                if (error.Succeeded()) continue;
            }
            // Mode 0700 lets the directory be filled even when the original is read-only. The
            // original's mode follows once the walk reaches its end.
            if (error.Succeeded() && ::mkdirat(to, name, 0700) != 0) error = SystemError::FromErrno();
            if (error.Succeeded()) {
                // Directories are counted here and other items at the end of the loop.
                // CopyTreeInto compares the sum with CountTree, so anything newly created below
                // inTemp has to be counted exactly once.
                ++outMade;
                error = target.Enter(name, false);
            }
            if (error.Failed()) {
                RecordFailure(error, source.Depth() > depth ? source.Path() : source.PathOf(name));
                return error;
            }
            continue;
        } else if (S_ISREG(status.st_mode)) {
            error = CopyFileAt(from, name, to, name, inMonitor);
        } else {
            if (!known && ::fstatat(from, name, &status, AT_SYMLINK_NOFOLLOW) != 0) error = SystemError::FromErrno();
            else if (S_ISLNK(status.st_mode)) error = CopyLinkAt(from, name, status, to, name);
            else error = CopySpecialAt(status, to, name);
        }
        if (error.Failed()) {
            // A cancel is not the fault of the item being copied, so no path is recorded for it.
            if (!error.Is(ErrorKind::kCancelled)) RecordFailure(error, source.PathOf(name));
            return error;
        }
        ++outMade;
    }
}

// The number of items below the directory inName of inDirectory.
Answer<std::size_t> CountTree(int inDirectory, const std::string& inName) {
    // Counts by the same rule as outMade in FillTree: the top directory is left out. A tree with a
    // file, a subdirectory and one file in that gives 3.
    TreeWalk walk;
    if (SystemError error = walk.Open(inDirectory, inName, false, inName); error.Failed())
        return Answer<std::size_t>{0, error};
    std::size_t count = 0;
    for (;;) {
        const Linux::RawEntry* entry = walk.Next();
        if (entry == nullptr) {
            if (walk.Depth() == 0) return Success(count);
            if (SystemError error = walk.Leave(); error.Failed()) return Answer<std::size_t>{count, error};
            continue;
        }
        // Each entry counts, whatever its type; the type is needed only to decide whether to go
        // down into it.
        ++count;
        struct stat status;
        bool known = false;
        const char* name = walk.NameOf(*entry);
        if (!TypeOf(walk.Descriptor(), name, entry->mType, status, known))
            return Answer<std::size_t>{count, SystemError::FromErrno()};
        if (S_ISDIR(status.st_mode)) {
            if (SystemError error = walk.Enter(name, false); error.Failed()) return Answer<std::size_t>{count, error};
        }
    }
}

// True when inName in inDirectory is still the item open at inDescriptor.
bool StillThere(int inDirectory, const std::string& inName, int inDescriptor) {
    // Compares the item now under the name with the one held open. It is false when the name is
    // gone, when it leads to another item or when either lookup fails. A link put in its place is
    // not followed.
    struct stat named, held;
    return ::fstatat(inDirectory, inName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(inDescriptor, &held) == 0 &&
           Identity::Of(named) == Identity::Of(held);
}

// Puts the finished copy inTemp under inName in inDirectory.
SystemError Place(int inDirectory, const std::string& inTemp, const std::string& inName, Placement inPlacement) {
    const char* temp = inTemp.c_str();
    const char* name = inName.c_str();
    struct stat existing;
    if (inPlacement == Placement::kNoReplace) {
        // The kernel tests and renames in one step, so an item that appears at the last moment is
        // not overwritten. EEXIST ends up in the error returned below.
        if (::renameat2(inDirectory, temp, inDirectory, name, RENAME_NOREPLACE) == 0) return SystemError();
        if (errno != EINVAL && errno != ENOSYS) return SystemError::FromErrno();
        // A file system without the flag: test, then rename.
        if (::fstatat(inDirectory, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) return SystemError::Of(ErrorKind::kAlreadyExists);
        return ::renameat(inDirectory, temp, inDirectory, name) == 0 ? SystemError() : SystemError::FromErrno();
    }
    struct stat made;
    if (::fstatat(inDirectory, temp, &made, AT_SYMLINK_NOFOLLOW) != 0) return SystemError::FromErrno();
    // Nothing is in the way, so a plain rename will do. Errors other than ENOENT leave it unclear
    // what is there, and the copy is not placed.
    if (::fstatat(inDirectory, name, &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return SystemError::FromErrno();
        return ::renameat(inDirectory, temp, inDirectory, name) == 0 ? SystemError() : SystemError::FromErrno();
    }
    // rename replaces one non-directory with another in a single step. It refuses to put a file
    // over a directory, a directory over a file or a directory over one that is not empty, hence
    // the longer way below.
    if (!S_ISDIR(made.st_mode) && !S_ISDIR(existing.st_mode))
        return ::renameat(inDirectory, temp, inDirectory, name) == 0 ? SystemError() : SystemError::FromErrno();
    // A directory on either side: swap the two in one step, then remove the old
    // one, locked under its hidden name until it is gone.
    ScopedDescriptor old;
    // Links and special files are not opened. O_NOFOLLOW and O_NONBLOCK cover a change since the
    // lookup: a link now there is refused, and a FIFO does not make the open wait.
    if (S_ISDIR(existing.st_mode) || S_ISREG(existing.st_mode))
        old.Reset(RetryOnInterrupt(
            [&] { return ::openat(inDirectory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
    // The lock is taken before the swap, so the old item is already locked when it appears under
    // the hidden name.
    if (old) Linux::LockTemporary(old.Get());
    if (::renameat2(inDirectory, temp, inDirectory, name, RENAME_EXCHANGE) == 0) {
        // After the swap inTemp names the old item and no longer the copy. The copy is in place by
        // now, so a failed removal does not turn the result into an error.
        Linux::RemoveTree(inDirectory, inTemp, inTemp);
        return SystemError();
    }
    if (errno != EINVAL && errno != ENOSYS) return SystemError::FromErrno();
    // Without an exchange the old item is moved aside first. For a moment nothing stands under
    // inName.
    const std::string backup = Linux::NewTemporaryName();
    if (::renameat(inDirectory, name, inDirectory, backup.c_str()) != 0) return SystemError::FromErrno();
    if (::renameat(inDirectory, temp, inDirectory, name) != 0) {
        // The error is saved before the old item is moved back, because that rename may change
        // errno.
        const SystemError error = SystemError::FromErrno();
        ::renameat(inDirectory, backup.c_str(), inDirectory, name);
        return error;
    }
    Linux::RemoveTree(inDirectory, backup, backup);
    return SystemError();
}

// Unnamed temporaries need /proc to be given a name by anyone but root.
bool CanLinkUnnamedFiles() {
    // Tested once, at the first call; later calls use the stored answer.
    static const bool sCan = ::access("/proc/self/fd", F_OK) == 0;
    return sCan;
}

// Gives the unnamed file open at inDescriptor the name inName in inDirectory.
SystemError LinkUnnamed(int inDescriptor, int inDirectory, const std::string& inName) {
    // The direct way, which may need a privilege. If it fails for any reason but a taken name, the
    // file is linked through its entry in /proc; a taken name would fail there just the same.
    if (::linkat(inDescriptor, "", inDirectory, inName.c_str(), AT_EMPTY_PATH) == 0) return SystemError();
    if (errno == EEXIST) return SystemError::FromErrno();
    const std::string self = "/proc/self/fd/" + std::to_string(inDescriptor);
    // AT_SYMLINK_FOLLOW is needed because the entry in /proc is a link: without it the link itself
    // would be the source and not the open file.
    if (::linkat(AT_FDCWD, self.c_str(), inDirectory, inName.c_str(), AT_SYMLINK_FOLLOW) == 0) return SystemError();
    return SystemError::FromErrno();
}

// A regular file copied into inDirectory under inName. outTargetSide tells a
// failure of the copy's end (making, filling beyond a limit, placing) from one
// of reading the source.
SystemError CopyFileInto(int inSourceDirectory, const std::string& inSourceName, bool inFollow, int inDirectory,
                         const std::string& inName, Placement inPlacement, CopyMonitor* inMonitor,
                         bool& outTargetSide) {
    outTargetSide = false;
    ScopedDescriptor source;
    struct stat status;
    if (SystemError error = OpenSourceFile(inSourceDirectory, inSourceName.c_str(), inFollow, source, status);
        error.Failed())
        return source ? error : Linux::LookupError(inSourceName);
    outTargetSide = true;

    ScopedDescriptor target;
    std::string temp;
    if (CanLinkUnnamedFiles())
        target.Reset(RetryOnInterrupt([&] { return ::openat(inDirectory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }));
    if (!target) {
        if (CanLinkUnnamedFiles() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return SystemError::FromErrno();
        temp = Linux::NewTemporaryName();
        target.Reset(RetryOnInterrupt([&] {
            return ::openat(inDirectory, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }));
        if (!target) return SystemError::FromErrno();
    }
    Linux::LockTemporary(target.Get());
    SystemError error = FillFile(source.Get(), target.Get(), status, inMonitor);
    // Only a full volume or a size limit is surely the target's; other faults of the filling may be either's.
    if (error.Failed() && !error.Is(ErrorKind::kNoSpace)) outTargetSide = false;
    if (error.Succeeded() && inMonitor != nullptr && !inMonitor->Commit()) error = SystemError::Of(ErrorKind::kCancelled);
    if (error.Succeeded() && temp.empty()) {
        // Straight to its name where nothing is in the way: nothing to clean up, ever.
        if (inPlacement == Placement::kNoReplace || !Exists(inDirectory, inName)) {
            error = LinkUnnamed(target.Get(), inDirectory, inName);
            if (error.Succeeded()) {
                if (::close(target.Release()) == 0) return SystemError();
                error = SystemError::FromErrno();
                ::unlinkat(inDirectory, inName.c_str(), 0);
                return error;
            }
            if (!error.Is(ErrorKind::kAlreadyExists) || inPlacement == Placement::kNoReplace) return error;
            error = SystemError();
        }
        temp = Linux::NewTemporaryName();
        error = LinkUnnamed(target.Get(), inDirectory, temp);
        if (error.Failed()) return error;
    }
    // A temporary changed under the copy is not put in place.
    if (error.Succeeded() && !StillThere(inDirectory, temp, target.Get())) return SystemError::Of(ErrorKind::kNotFound);
    if (::close(target.Release()) != 0 && error.Succeeded()) error = SystemError::FromErrno();
    if (error.Succeeded()) error = Place(inDirectory, temp, inName, inPlacement);
    if (error.Failed() && !temp.empty()) ::unlinkat(inDirectory, temp.c_str(), 0);
    return error;
}

// A directory tree copied into inDirectory under inName.
SystemError CopyTreeInto(int inSourceDirectory, const std::string& inSourceName, bool inFollow,
                         const std::string& inSourcePath, int inDirectory, const std::string& inDirectoryPath,
                         const std::string& inName,
                         Placement inPlacement, CopyMonitor* inMonitor) {
    const std::string temp = Linux::NewTemporaryName();
    if (::mkdirat(inDirectory, temp.c_str(), 0700) != 0) return SystemError::FromErrno();
    ScopedDescriptor lock(RetryOnInterrupt([&] { return ::openat(inDirectory, temp.c_str(), kDirectoryFlags | O_NOFOLLOW); }));
    if (!lock) {
        const SystemError error = SystemError::FromErrno();
        ::unlinkat(inDirectory, temp.c_str(), AT_REMOVEDIR);
        return error;
    }
    Linux::LockTemporary(lock.Get());
    std::size_t made = 0;
    SystemError error = FillTree(inSourceDirectory, inSourceName, inFollow, inSourcePath, inDirectory, temp, inMonitor, made);
    if (error.Succeeded()) {
        // Everything made must still be there: a copy disturbed under it is not put in place.
        const Answer<std::size_t> counted = CountTree(inDirectory, temp);
        if (!StillThere(inDirectory, temp, lock.Get()) || counted.Failed() || counted.mValue < made)
            error = SystemError::Of(ErrorKind::kNotFound);
        else if (counted.mValue > made)
            error = SystemError::FromCode(EAGAIN);
        if (error.Failed()) RecordFailure(error, Linux::WithoutTrailingSlashes(inDirectoryPath) + "/" + temp);
    }
    if (error.Succeeded() && inMonitor != nullptr && !inMonitor->Commit()) error = SystemError::Of(ErrorKind::kCancelled);
    if (error.Succeeded()) error = Place(inDirectory, temp, inName, inPlacement);
    if (error.Failed() && StillThere(inDirectory, temp, lock.Get())) Linux::RemoveTree(inDirectory, temp, temp);
    return error;
}

// Copies the item inSourceName of inSourceDirectory (a link there followed
// when inFollow) into inDirectory under inName.
SystemError CopyInto(int inSourceDirectory, const std::string& inSourceName, bool inFollow, int inDirectory,
                     const std::string& inDirectoryPath, const std::string& inName, Placement inPlacement, CopyMonitor* inMonitor) {
    if (!IsPlainName(inName)) return SystemError::FromCode(EINVAL);
    Linux::SweepAbandonedTemporaries(inDirectory);
    struct stat status;
    if (::fstatat(inSourceDirectory, inSourceName.c_str(), &status, inFollow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Linux::LookupError(inSourceName);
    if (S_ISREG(status.st_mode)) {
        bool targetSide = false;
        const SystemError error = CopyFileInto(inSourceDirectory, inSourceName, inFollow, inDirectory, inName,
                                               inPlacement, inMonitor, targetSide);
        // What failed at the copy's end is named by it; the caller names the source.
        if (error.Failed() && targetSide && !error.Is(ErrorKind::kCancelled))
            RecordFailure(error, Linux::WithoutTrailingSlashes(inDirectoryPath) + "/" + inName);
        return error;
    }
    if (S_ISDIR(status.st_mode))
        return CopyTreeInto(inSourceDirectory, inSourceName, inFollow, inSourceName, inDirectory, inDirectoryPath, inName,
                            inPlacement,
                            inMonitor);
    const std::string temp = Linux::NewTemporaryName();
    SystemError error = S_ISLNK(status.st_mode)
                            ? CopyLinkAt(inSourceDirectory, inSourceName.c_str(), status, inDirectory, temp.c_str())
                            : CopySpecialAt(status, inDirectory, temp.c_str());
    if (error.Succeeded() && inMonitor != nullptr && !inMonitor->Commit()) error = SystemError::Of(ErrorKind::kCancelled);
    if (error.Succeeded()) error = Place(inDirectory, temp, inName, inPlacement);
    if (error.Failed()) ::unlinkat(inDirectory, temp.c_str(), 0);
    return error;
}

// Records inError (when a failure) on the item inPath, and answers it.
SystemError On(SystemError inError, const std::string& inPath) {
    RecordFailure(inError, inPath);
    return inError;
}

SystemError OpenDirectory(const NativePath& inPath, ScopedDescriptor& outDescriptor) {
    if (!inPath.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    outDescriptor.Reset(RetryOnInterrupt([&] { return ::open(inPath.CString(), kDirectoryFlags); }));
    return outDescriptor ? SystemError() : SystemError::FromErrno();
}

} // namespace

SystemError CopyItem(const NativePath& inSource, const NativePath& inDestinationDirectory, const NativeName& inName,
                     Placement inPlacement, CopyMonitor* inMonitor) {
    if (!inSource.IsUsable()) return On(SystemError::Of(ErrorKind::kNotFound), inSource.Bytes());
    if (!inName.IsUsable()) return On(SystemError::Of(ErrorKind::kNotFound), inDestinationDirectory.Bytes());
    const std::string& source = inSource.Bytes();
    struct stat status;
    if (::stat(source.c_str(), &status) != 0) return On(Linux::LookupError(source), source);
    ScopedDescriptor directory;
    if (SystemError error = OpenDirectory(inDestinationDirectory, directory); error.Failed())
        return On(error, inDestinationDirectory.Bytes());
    if (inMonitor != nullptr) inMonitor->mTotalBytes = Measure(AT_FDCWD, source, true);
    return CopyInto(AT_FDCWD, source, true, directory.Get(), inDestinationDirectory.Bytes(), inName.Bytes(),
                    inPlacement, inMonitor);
}

SystemError MoveItem(const NativePath& inSource, const NativePath& inDestinationDirectory,
                     const NativeName& inName) {
    if (!inSource.IsUsable()) return On(SystemError::Of(ErrorKind::kNotFound), inSource.Bytes());
    if (!inName.IsUsable()) return On(SystemError::Of(ErrorKind::kNotFound), inDestinationDirectory.Bytes());
    const std::string source = Linux::WithoutTrailingSlashes(inSource.Bytes());
    const std::string& name = inName.Bytes();
    const std::string target = Linux::WithoutTrailingSlashes(inDestinationDirectory.Bytes()) + "/" + name;
    if (!IsPlainName(name)) return On(SystemError::FromCode(EINVAL), target);
    ScopedDescriptor directory;
    if (SystemError error = OpenDirectory(inDestinationDirectory, directory); error.Failed())
        return On(error, inDestinationDirectory.Bytes());
    struct stat status;
    if (::lstat(source.c_str(), &status) != 0) return On(Linux::LookupError(source), source);
    Linux::SweepAbandonedTemporaries(directory.Get());
    if (::renameat2(AT_FDCWD, source.c_str(), directory.Get(), name.c_str(), RENAME_NOREPLACE) == 0) return SystemError();
    SystemError error = SystemError::FromErrno();
    if (error.Code() == EINVAL || error.Code() == ENOSYS) {
        // A file system without the flag (or a move into the item itself, which fails again below).
        if (Exists(directory.Get(), name)) return On(SystemError::Of(ErrorKind::kAlreadyExists), target);
        if (::renameat(AT_FDCWD, source.c_str(), directory.Get(), name.c_str()) == 0) return SystemError();
        error = SystemError::FromErrno();
    }
    if (error.Is(ErrorKind::kAlreadyExists) || error.Is(ErrorKind::kNotEmpty)) return On(error, target);
    if (!error.Is(ErrorKind::kCrossDevice)) return On(error, source);
    if (Exists(directory.Get(), name)) return On(SystemError::Of(ErrorKind::kAlreadyExists), target);
    error = CopyInto(AT_FDCWD, source, false, directory.Get(), inDestinationDirectory.Bytes(), name,
                     Placement::kNoReplace, nullptr);
    if (error.Failed()) return error;
    const Linux::RemovalOutcome removed = Linux::RemoveTree(AT_FDCWD, source, source);
    RecordFailure(removed.mError, removed.mItem);
    return removed.mError;
}

SystemError DeleteItem(const NativePath& inPath, bool inWrittenAsDots) {
    if (!inPath.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    std::string path;
    struct stat status;
    if (SystemError error = Linux::BeginRemoval(inPath.Bytes(), inWrittenAsDots, path, status); error.Failed())
        return error;
    // rmdir takes only an empty directory, so a directory with anything in it is refused and its
    // contents stay.
    const int answer = S_ISDIR(status.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    return answer == 0 ? SystemError() : SystemError::FromErrno();
}

SystemError ReplaceWithTemp(const NativePath& inTemp, const NativePath& inTarget) {
    if (!inTemp.IsUsable() || !inTarget.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    const char* temp = inTemp.CString();
    const char* target = inTarget.CString();
    ssize_t listSize = ::listxattr(target, nullptr, 0);
    if (listSize > 0) {
        std::vector<char> names(static_cast<std::size_t>(listSize));
        listSize = ::listxattr(target, names.data(), names.size());
        for (ssize_t offset = 0; offset < listSize;) {
            const char* name = names.data() + offset;
            offset += static_cast<ssize_t>(std::strlen(name)) + 1;
            if (std::strncmp(name, "user.", 5) != 0) continue;
            ssize_t valueSize = ::getxattr(target, name, nullptr, 0);
            if (valueSize < 0) continue;
            std::vector<char> value(static_cast<std::size_t>(valueSize) + 1);
            valueSize = ::getxattr(target, name, value.data(), value.size());
            if (valueSize < 0) continue;
            ::setxattr(temp, name, value.data(), static_cast<std::size_t>(valueSize), 0);
        }
    }
    if (::rename(temp, target) == 0) return SystemError();
    const SystemError error = SystemError::FromErrno();
    // A temporary that is not there (or cannot be reached) is named; otherwise the target.
    struct stat status;
    return On(error, ::lstat(temp, &status) != 0 ? inTemp.Bytes() : inTarget.Bytes());
}

UInt64 NameLimit(const NativePath& inDirectory) {
    const long limit = inDirectory.IsUsable() ? ::pathconf(inDirectory.CString(), _PC_NAME_MAX) : -1;
    return limit > 0 ? static_cast<UInt64>(limit) : UInt64(NAME_MAX);
}

Answer<UInt64> GetSize(const NativePath& inPath) {
    if (!inPath.IsUsable()) return Answer<UInt64>{0, SystemError::Of(ErrorKind::kNotFound)};
    struct stat status;
    // Follows links, so the size is that of the file a link leads to.
    if (::stat(inPath.CString(), &status) != 0) return Answer<UInt64>{0, SystemError::FromErrno()};
    return Success(static_cast<UInt64>(status.st_size));
}

Answer<ItemTimes> GetTimes(const NativePath& inPath) {
    if (!inPath.IsUsable()) return Answer<ItemTimes>{{}, SystemError::Of(ErrorKind::kNotFound)};
    struct statx status;
    ItemTimes times;
    // Asks for the three times only. statx is used because struct stat has no creation time.
    if (::statx(AT_FDCWD, inPath.CString(), AT_STATX_SYNC_AS_STAT, STATX_MTIME | STATX_CTIME | STATX_BTIME, &status) == 0) {
        times.mModification = status.stx_mtime.tv_sec;
        // The mask tells whether the file system gave a creation time. If not, the time of the
        // last status change stands in for it. Fractions of a second are dropped.
        times.mCreation = (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_ctime.tv_sec;
        return Success(times);
    }
    // ENOSYS means that the kernel has no statx; plain stat then answers, with the status change
    // time as creation time. Any other error concerns the file itself and is returned.
    if (errno != ENOSYS) return Answer<ItemTimes>{{}, SystemError::FromErrno()};
    struct stat plain;
    if (::stat(inPath.CString(), &plain) != 0) return Answer<ItemTimes>{{}, SystemError::FromErrno()};
    times.mModification = plain.st_mtim.tv_sec;
    times.mCreation = plain.st_ctim.tv_sec;
    return Success(times);
}

}} // namespace Tesk::Platform
