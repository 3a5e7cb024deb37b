// High-precision time from the monotonic clock.
#include "nuvacore/time/HighPrecisionTime.h"

#include <time.h>

namespace nuvacore {

std::uint64_t HighPrecisionTime::GetCurrentNanoseconds() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widening before the multiplication keeps the product in 64 unsigned bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// The same clock in seconds; a double resolves less of the fraction as the seconds grow.
double HighPrecisionTime::GetCurrentTime() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace nuvacore
