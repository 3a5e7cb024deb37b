// What the machine offers: processor count (from the affinity mask) and physical memory.
#include "nuvacore/system/Machine.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nuvacore {

namespace {

// Processors in the affinity mask, growing the mask for machines with more
// processors than a default cpu_set_t holds; 0 when the kernel refuses.
unsigned int AffinityCount() {
    for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<unsigned int>(count) : 0;
        }
        CPU_FREE(set);
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// MemTotal from /proc/meminfo in bytes, 0 when it cannot be read.
std::uint64_t MemInfoTotal() {
    std::FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file) return 0;
    char line[256];
    std::uint64_t bytes = 0;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long kibibytes = 0;
        if (std::sscanf(line, "MemTotal: %llu kB", &kibibytes) == 1) {
            bytes = static_cast<std::uint64_t>(kibibytes) * 1024;
            break;
        }
    }
    std::fclose(file);
    return bytes;
}

} // namespace

unsigned int CPUCount() {
    if (const unsigned int count = AffinityCount()) return count;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned int>(online) : 1;
}

std::uint64_t TotalPhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return MemInfoTotal();
}

} // namespace nuvacore
