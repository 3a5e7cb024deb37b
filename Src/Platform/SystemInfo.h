// What the system information queries ask of the platform: the processor's
// feature registers, the load average and the memory figures.
#pragma once

#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// EDX and ECX of CPUID function 1, sub-function 0; both 0 where the processor
// has no CPUID (or is not x86).
void GetIntelCPUFeatureFlags_Impl(unsigned int& outEDX, unsigned int& outECX);

// Whether the operating system saves the SSE and AVX state (bits 1 and 2 of
// extended control register 0). Only to be asked when CPUID reports OSXSAVE.
bool OSSupportsAVX_Impl();

// The one-minute load average.
Answer<double> GetOneMinuteLoadAverage();

// The memory figures in bytes, as the system reports them at this moment.
struct MemoryFigures {
    UInt64 mTotal = 0;     // physical memory
    UInt64 mAvailable = 0; // physical memory available for new work without swapping
    UInt64 mSwapTotal = 0;
    UInt64 mSwapFree = 0;
};
Answer<MemoryFigures> GetMemoryFigures();

}} // namespace Tesk::Platform
