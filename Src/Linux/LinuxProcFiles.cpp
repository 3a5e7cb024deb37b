// Whole reads of small /proc files.
#include "Linux/LinuxProcFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include "nuvacore/system/Posix.h"

namespace Tesk { namespace Linux {

// Appends chunks of up to 4096 bytes until read answers 0 or the limit is reached; a failed read
// drops what was gathered and gives an empty string with the error.
Platform::Answer<std::string> ReadProcFile(int inDirectory, const char* inName, std::size_t inLimit) {
    nuvacore::posix::ScopedDescriptor file(
        nuvacore::posix::RetryOnInterrupt([&] { return ::openat(inDirectory, inName, O_RDONLY | O_CLOEXEC); }));
    if (!file) return {std::string(), Platform::SystemError::FromErrno()};
    std::string content;
    char chunk[4096];
    while (content.size() < inLimit) {
        const ssize_t got =
            nuvacore::posix::RetryOnInterrupt([&] { return ::read(file.Get(), chunk, sizeof chunk); });
        if (got < 0) return {std::string(), Platform::SystemError::FromErrno()};
        if (got == 0) break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    // The last chunk can overshoot: under a limit of 256, one read may already bring 4096 bytes.
    if (content.size() > inLimit) content.resize(inLimit);
    return Platform::Success(std::move(content));
}

}} // namespace Tesk::Linux
