// The process names of Linux (kept apart so the tests can give names of their own).
#pragma once

#include <cstddef>
#include <string>

namespace Tesk { namespace Linux {

// The kernel keeps at most this many bytes of a command name.
constexpr std::size_t kCommandNameLimit = 15;

// The name of a process from its /proc comm text (a line feed at its end is
// dropped) and its cmdline text (the arguments, each ended by a zero byte).
// A name cut at the kernel's limit is completed from the first argument's last
// component when that begins with the cut name; otherwise comm stays.
std::string ProcessName(const std::string& inComm, const std::string& inCommandLine);

}} // namespace Tesk::Linux
