// Figures of the machine.
#pragma once

#include <cstdint>

#include "nuvacore/Config.h"

namespace nuvacore {

// Processors this process may run on (its affinity mask), at least 1.
NUVACORE_API unsigned int CPUCount();
// Physical memory in bytes (sysconf, else MemTotal of /proc/meminfo); 0 when neither answers.
NUVACORE_API std::uint64_t TotalPhysicalMemory();

} // namespace nuvacore
