// The arithmetic of the system information queries, apart from the system
// calls, so that it can be checked with figures of any machine.
#pragma once

#include "Platform/SystemInfo.h"

namespace Tesk { namespace SystemInfo { namespace Figures {

// Bits of the CPUID function 1 feature words.
namespace EDXBit {
constexpr unsigned int kMMX = 1u << 23, kSSE = 1u << 25, kSSE2 = 1u << 26;
}
namespace ECXBit {
constexpr unsigned int kSSE3 = 1u << 0, kMONITOR = 1u << 3, kMNI = 1u << 9, kSSE4_1 = 1u << 19,
                       kSSE4_2 = 1u << 20, kOSXSAVE = 1u << 27, kAVX = 1u << 28;
}

// The load average as a percentage of inCPUCount processors (taken as 1 when below 1).
float LoadPercentage(double inLoadAverage, int inCPUCount);

// AVX is usable when ECX reports both OSXSAVE and AVX and the system saves the
// AVX state; inOSSavesAVXState is asked only when OSXSAVE is reported.
bool AVXUsable(unsigned int inECX, bool (*inOSSavesAVXState)());

// The available physical memory of inFigures, bounded by inTotalPhysical.
UInt64 AvailablePhysical(const Platform::MemoryFigures& inFigures, UInt64 inTotalPhysical);
// RAM plus swap, and what of it is available (never more than that total).
UInt64 TotalVirtual(const Platform::MemoryFigures& inFigures);
UInt64 AvailableVirtual(const Platform::MemoryFigures& inFigures);

}}} // namespace Tesk::SystemInfo::Figures
