// A monotonic clock with sub-microsecond resolution.
#pragma once

#include <cstdint>

#include "nuvacore/Config.h"

namespace nuvacore {

class NUVACORE_API HighPrecisionTime {
public:
    // Seconds on a monotonic clock (CLOCK_MONOTONIC) since an arbitrary start.
    static double GetCurrentTime();
    // Nanoseconds on the same clock.
    static std::uint64_t GetCurrentNanoseconds();
};

} // namespace nuvacore
