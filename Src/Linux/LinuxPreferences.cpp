// The preferences' platform part on Linux: XDG folders, folder creation,
// renames that never replace, and flock on a lock file that is never a
// symbolic link.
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

#include "nuvacore/UTF16String.h"
#include "nuvacore/system/Posix.h"
#include "nuvacore/utility/ScopeExit.h"

namespace Tesk { namespace Platform {

using nuvacore::posix::RetryOnInterrupt;
using nuvacore::posix::ScopedDescriptor;

// ------------------------------------------------------------------ places

Answer<NativePath> UserPreferencesFolder() {
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as is an unset or empty one, so the folder never
    // depends on the current directory.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            // The password database is asked only when HOME is missing or relative. Its entry
            // lives in static storage, so pw_dir is copied into base before anything else can call
            // getpwuid.
            const passwd* entry = ::getpwuid(::getuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') return {NativePath(), SystemError::Of(ErrorKind::kNotFound)};
        base = std::string(home) + "/.config";
    }
    return Success(NativePath::FromNativeBytes(base + "/Tesk/Preferences"));
}

// ------------------------------------------------------------------ files

SystemError MakeFolders(const NativePath& inFolder) {
    const std::string& path = inFolder.Bytes();
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return SystemError::FromErrno();
        if (slash == std::string::npos) break;
    }
    // EEXIST above also covers a plain file holding the name, so the final path is examined once
    // more and gives ENOTDIR if it is not a directory.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return SystemError::FromErrno();
    return S_ISDIR(status.st_mode) ? SystemError() : SystemError::FromCode(ENOTDIR);
}

// Moves the file to the first free name and answers that name. With suffix ".bad" the candidates
// are "file.bad", "file.bad.2", "file.bad.3" and so on up to 9999, after which the answer is
// EEXIST. Each attempt is a single step that fails if the name is taken, so no separate existence
// check can be outrun by another process.
Answer<NativePath> KeepAside(const NativePath& inPath, const std::string& inSuffix) {
    for (int number = 1; number < 10000; ++number) {
        const std::string candidate =
            inPath.Bytes() + inSuffix + (number == 1 ? std::string() : "." + std::to_string(number));
        if (::renameat2(AT_FDCWD, inPath.CString(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return Success(NativePath::FromNativeBytes(candidate));
        if (errno == EEXIST) continue;
        // Only these two codes lead to the hard link below; other failures, such as a missing
        // source, would recur with every number and end the search.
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
    const nuvacore::utility::ScopeExit closeFolder([&] { ::closedir(folder); });
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!inMatches(name)) continue;
        if (::unlinkat(::dirfd(folder), name.c_str(), 0) == 0) ++removed;
    }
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

// Closing the descriptor drops the flock; no explicit unlock is needed.
FileLock::~FileLock() { ::close(mHandle); }

}} // namespace Tesk::Platform
