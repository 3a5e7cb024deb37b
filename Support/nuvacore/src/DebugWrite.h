// Output of the debug family (reports, prompts, trace lines) to a descriptor.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>

#include "nuvacore/system/Posix.h"

namespace nuvacore { namespace debug {

// Writes all of inText to inFD, going on after interruptions and partial
// writes; stops silently at any other error, which has nowhere to be reported.
inline void WriteAll(int inFD, const std::string& inText) {
    const char* data = inText.data();
    std::size_t left = inText.size();
    while (left > 0) {
        const ssize_t written = posix::RetryOnInterrupt([&] { return ::write(inFD, data, left); });
        if (written < 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}} // namespace nuvacore::debug
