// Reading files whole: the small text files of /proc (each one snapshot that
// the kernel builds at open, so a file is read to its end in one go), and the
// preference files.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/SystemError.h"

namespace Tesk { namespace Linux {

// The whole content of the file inName, relative to the directory descriptor
// inDirectory (AT_FDCWD for the current directory, or an absolute name), read
// up to inLimit bytes (more is cut off). The error of open or read otherwise.
Platform::Answer<std::string> ReadProcFile(int inDirectory, const char* inName, std::size_t inLimit = 1 << 20);

}} // namespace Tesk::Linux
