// Whole regular files on Linux: opened with O_NONBLOCK and typed on the open
// descriptor (so a FIFO never blocks and nothing is swapped in between), read
// to their end within a limit, compared piece by piece; fsync of folders.
#include "Platform/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "nuvacore/system/Posix.h"

namespace Tesk { namespace Platform {

using nuvacore::posix::RetryOnInterrupt;
using nuvacore::posix::ScopedDescriptor;

namespace {

// A descriptor of the regular file at inPath, opened without waiting: opening
// a FIFO for reading would otherwise wait for a writer. The type is taken from
// the open descriptor, so nothing can be swapped in between check and read.
SystemError OpenRegularFile(const NativePath& inPath, ScopedDescriptor& outHandle, struct stat& outStatus) {
    if (!inPath.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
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

Answer<std::string> ReadWholeFile(const NativePath& inPath, UInt64 inMaxSize) {
    ScopedDescriptor handle;
    struct stat status;
    const SystemError opened = OpenRegularFile(inPath, handle, status);
    if (opened.Failed()) return {std::string(), opened};
    const UInt64 size = static_cast<UInt64>(status.st_size);
    if (size > inMaxSize) return {std::string(), SystemError::Of(ErrorKind::kNoMemory)};
    // The size as it was at fstat, and one more byte to see the end; a file
    // that grows meanwhile is read to its end all the same, up to the limit.
    const std::size_t most = static_cast<std::size_t>(
        std::min<UInt64>(inMaxSize, std::numeric_limits<std::size_t>::max() - 1) + 1);
    std::string bytes;
    std::size_t capacity = static_cast<std::size_t>(size) + 1;
    try {
        bytes.resize(capacity);
    } catch (const std::exception&) {
        return {std::string(), SystemError::Of(ErrorKind::kNoMemory)};
    }
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            if (capacity >= most) return {std::string(), SystemError::Of(ErrorKind::kNoMemory)};
            capacity = std::min(most, capacity + capacity / 2 + 4096);
            try {
                bytes.resize(capacity);
            } catch (const std::exception&) {
                return {std::string(), SystemError::Of(ErrorKind::kNoMemory)};
            }
        }
        const ssize_t got = RetryOnInterrupt([&] { return ::read(handle.Get(), &bytes[used], capacity - used); });
        if (got < 0) return {std::string(), SystemError::FromErrno()};
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    if (used > inMaxSize) return {std::string(), SystemError::Of(ErrorKind::kNoMemory)};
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

SystemError SyncFolderOf(const NativePath& inPath) {
    if (!inPath.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    const std::string& path = inPath.Bytes();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    ScopedDescriptor handle(RetryOnInterrupt([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!handle) return SystemError::FromErrno();
    if (::fsync(handle.Get()) != 0 && errno != EINVAL) return SystemError::FromErrno();
    return SystemError();
}

}} // namespace Tesk::Platform
