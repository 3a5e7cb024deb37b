// Output of the debug family (reports, prompts, trace lines) to a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace nuvacore { namespace debug {

// Writes all of inText to inFD, going on after interruptions and partial
// writes; stops silently at any other error, which has nowhere to be reported.
inline void WriteAll(int inFD, const std::string& inText) {
    const char* data = inText.data();
    std::size_t left = inText.size();
    while (left > 0) {
        const ssize_t written = ::write(inFD, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}} // namespace nuvacore::debug
