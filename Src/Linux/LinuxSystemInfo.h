// The system information of Linux: parsing /proc/meminfo (kept apart so the
// tests can give it text of their own).
#pragma once

#include <string>

#include "Platform/SystemInfo.h"

namespace Tesk { namespace Linux {

// The figures of a /proc/meminfo text (lines "Name:   value kB"). MemTotal is
// required (kNotFound without it). Where MemAvailable is missing (kernels
// before 3.14) it is estimated as MemFree + Buffers + Cached. Values that would
// overflow 64 bits in bytes are taken as the largest value.
Platform::Answer<Platform::MemoryFigures> ParseMemoryInformation(const std::string& inText);

}} // namespace Tesk::Linux
