// The preferences' platform part on Linux: XDG folders, whole-file reads of
// regular files only, fsync of folders, renames that never replace, and flock
// on a lock file that is never a symbolic link.
#include "Platform/Preferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "nuvacore/UTF16String.h"
#include "nuvacore/system/Posix.h"

namespace Tesk { namespace Platform {

using nuvacore::posix::RetryOnInterrupt;
using nuvacore::posix::ScopedDescriptor;

// ------------------------------------------------------------------ places

Answer<NativePath> UserPreferencesFolder() {
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') return {NativePath(), SystemError::Of(ErrorKind::kNotFound)};
        base = std::string(home) + "/.config";
    }
    return Success(NativePath::FromNativeBytes(base + "/Tesk/Preferences"));
}

// ------------------------------------------------------------------ files

namespace {

// A descriptor of the regular file at inPath, opened without waiting: opening
// a FIFO for reading would otherwise wait for a writer. The type is taken from
// the open descriptor, so nothing can be swapped in between check and read.
SystemError OpenRegularFile(const NativePath& inPath, ScopedDescriptor& outHandle, struct stat& outStatus) {
    ScopedDescriptor handle(RetryOnInterrupt(
        [&] { return ::open(inPath.CString(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!handle) return SystemError::FromErrno();
    if (::fstat(handle.Get(), &outStatus) != 0) return SystemError::FromErrno();
    if (S_ISDIR(outStatus.st_mode)) return SystemError::Of(ErrorKind::kIsADirectory);
    if (!S_ISREG(outStatus.st_mode)) return SystemError::Of(ErrorKind::kUnsupported);
    outHandle = std::move(handle);
    return SystemError();
}

} // namespace

Answer<std::string> ReadWholeFile(const NativePath& inPath) {
    ScopedDescriptor handle;
    struct stat status;
    const SystemError opened = OpenRegularFile(inPath, handle, status);
    if (opened.Failed()) return {std::string(), opened};
    std::string bytes;
    // The size as it was at fstat, and one more byte to see the end; a file
    // that grows meanwhile is read to its end all the same.
    std::size_t capacity = static_cast<std::size_t>(status.st_size) + 1;
    bytes.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            capacity += capacity / 2 + 4096;
            bytes.resize(capacity);
        }
        const ssize_t got = RetryOnInterrupt([&] { return ::read(handle.Get(), &bytes[used], capacity - used); });
        if (got < 0) return {std::string(), SystemError::FromErrno()};
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    if (bytes.capacity() > used + used / 8 + 4096) bytes.shrink_to_fit();
    return Success(std::move(bytes));
}

Answer<bool> FileHolds(const NativePath& inPath, const std::string& inBytes) {
    ScopedDescriptor handle;
    struct stat status;
    const SystemError opened = OpenRegularFile(inPath, handle, status);
    if (opened.Failed()) return {false, opened};
    if (static_cast<std::size_t>(status.st_size) != inBytes.size()) return Success(false);
    char piece[16384];
    std::size_t compared = 0;
    for (;;) {
        const ssize_t got = RetryOnInterrupt([&] { return ::read(handle.Get(), piece, sizeof piece); });
        if (got < 0) return {false, SystemError::FromErrno()};
        if (got == 0) return Success(compared == inBytes.size());
        const std::size_t count = static_cast<std::size_t>(got);
        if (count > inBytes.size() - compared || std::memcmp(piece, inBytes.data() + compared, count) != 0)
            return Success(false);
        compared += count;
    }
}

SystemError MakeFolders(const NativePath& inFolder) {
    const std::string& path = inFolder.Bytes();
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return SystemError::FromErrno();
        if (slash == std::string::npos) break;
    }
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return SystemError::FromErrno();
    return S_ISDIR(status.st_mode) ? SystemError() : SystemError::FromCode(ENOTDIR);
}

SystemError SyncFolderOf(const NativePath& inPath) {
    const std::string& path = inPath.Bytes();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    ScopedDescriptor handle(RetryOnInterrupt([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!handle) return SystemError::FromErrno();
    if (::fsync(handle.Get()) != 0 && errno != EINVAL) return SystemError::FromErrno();
    return SystemError();
}

Answer<NativePath> KeepAside(const NativePath& inPath, const std::string& inSuffix) {
    for (int number = 1; number < 10000; ++number) {
        const std::string candidate =
            inPath.Bytes() + inSuffix + (number == 1 ? std::string() : "." + std::to_string(number));
        if (::renameat2(AT_FDCWD, inPath.CString(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return Success(NativePath::FromNativeBytes(candidate));
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return {NativePath(), SystemError::FromErrno()};
        // A file system without RENAME_NOREPLACE: a hard link never replaces either.
        if (::link(inPath.CString(), candidate.c_str()) == 0) {
            ::unlink(inPath.CString());
            return Success(NativePath::FromNativeBytes(candidate));
        }
        if (errno != EEXIST) return {NativePath(), SystemError::FromErrno()};
    }
    return {NativePath(), SystemError::FromCode(EEXIST)};
}

int RemoveFilesMatching(const NativePath& inFolder, const std::function<bool(const std::string&)>& inMatches) {
    DIR* folder = ::opendir(inFolder.CString());
    if (folder == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!inMatches(name)) continue;
        if (::unlinkat(::dirfd(folder), name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(folder);
    return removed;
}

// ------------------------------------------------------------------ locking

Answer<std::shared_ptr<FileLock>> FileLock::Acquire(const NativePath& inLockFile) {
    // O_NOFOLLOW: a link planted at the lock's name would otherwise make us
    // create (or lock) a file wherever it points.
    ScopedDescriptor handle(RetryOnInterrupt([&] {
        return ::open(inLockFile.CString(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    }));
    if (!handle) return {nullptr, SystemError::FromErrno()};
    struct stat status;
    if (::fstat(handle.Get(), &status) != 0) return {nullptr, SystemError::FromErrno()};
    if (!S_ISREG(status.st_mode)) return {nullptr, SystemError::Of(ErrorKind::kUnsupported)};
    // flock locks belong to the open file description, so two threads of one
    // process, each with its own descriptor, exclude each other as well.
    if (RetryOnInterrupt([&] { return ::flock(handle.Get(), LOCK_EX); }) != 0) return {nullptr, SystemError::FromErrno()};
    return Success(std::shared_ptr<FileLock>(new FileLock(handle.Release())));
}

FileLock::~FileLock() { ::close(mHandle); }

}} // namespace Tesk::Platform
