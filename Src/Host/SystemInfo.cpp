// Tesk::SystemInfo: the processor's features read once, load and memory asked afresh.
#include "TeskSystemInfo.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "Host/SystemInfoFigures.h"
#include "nuvacore/system/Machine.h"

namespace Tesk { namespace SystemInfo {

namespace Figures {

// Turns raw figures from the platform into the answers of the system queries. The functions in
// Figures only calculate, while the queries below fetch the values and pass them in. Processor
// features come from two stored words that InitCPUFeatureDetection must fill first; load and
// memory are fetched on every call. The load is relative to all processors: an average of 2.0 on 4
// processors gives 50, and 6.0 gives 150, as nothing caps it at 100.
float LoadPercentage(double inLoadAverage, int inCPUCount) {
    return static_cast<float>(inLoadAverage * 100.0 / std::max(1, inCPUCount));
}

bool AVXUsable(unsigned int inECX, bool (*inOSSavesAVXState)()) {
    constexpr unsigned int kNeeded = ECXBit::kOSXSAVE | ECXBit::kAVX;
    return (inECX & kNeeded) == kNeeded && inOSSavesAVXState();
}

UInt64 AvailablePhysical(const Platform::MemoryFigures& inFigures, UInt64 inTotalPhysical) {
    return std::min(inFigures.mAvailable, inTotalPhysical);
}

namespace {
UInt64 SaturatingSum(UInt64 inA, UInt64 inB) {
    // Compares before adding, since the unsigned sum would wrap to a small number; a sum too large
    // stays at the maximum instead.
    return inA > std::numeric_limits<UInt64>::max() - inB ? std::numeric_limits<UInt64>::max() : inA + inB;
}
} // namespace

UInt64 TotalVirtual(const Platform::MemoryFigures& inFigures) {
    return SaturatingSum(inFigures.mTotal, inFigures.mSwapTotal);
}

UInt64 AvailableVirtual(const Platform::MemoryFigures& inFigures) {
    // Each part is bounded by its own total, so excess in one cannot pass as space in the other: 6
    // available of 4, plus 1 free of 2, gives 4 + 1 = 5.
    const UInt64 available = SaturatingSum(std::min(inFigures.mAvailable, inFigures.mTotal),
                                           std::min(inFigures.mSwapFree, inFigures.mSwapTotal));
    return std::min(available, TotalVirtual(inFigures));
}

} // namespace Figures

namespace {

// Written by InitCPUFeatureDetection, read by the queries on any thread.
std::atomic<unsigned int> sFeatureEDX{0};
std::atomic<unsigned int> sFeatureECX{0};

bool EDXHas(unsigned int inBit) { return (sFeatureEDX.load(std::memory_order_relaxed) & inBit) != 0; }
bool ECXHas(unsigned int inBit) { return (sFeatureECX.load(std::memory_order_relaxed) & inBit) != 0; }

Platform::MemoryFigures CurrentFigures() {
    const Platform::Answer<Platform::MemoryFigures> figures = Platform::GetMemoryFigures();
    return figures.Failed() ? Platform::MemoryFigures() : figures.mValue;
}

} // namespace

// Until this has run both words are 0, and the queries that test a feature bit answer false.
void InitCPUFeatureDetection() {
    unsigned int edx = 0, ecx = 0;
    Platform::GetIntelCPUFeatureFlags_Impl(edx, ecx);
    // Relaxed order is enough because each query reads just one of the two words and nothing else
    // depends on them.
    sFeatureEDX.store(edx, std::memory_order_relaxed);
    sFeatureECX.store(ecx, std::memory_order_relaxed);
}

bool ProcessorSupportsMMX() { return EDXHas(Figures::EDXBit::kMMX); }
bool ProcessorSupportsSSE() { return EDXHas(Figures::EDXBit::kSSE); }
bool ProcessorSupportsSSE2() { return EDXHas(Figures::EDXBit::kSSE2); }
bool ProcessorSupportsSSE3() { return ECXHas(Figures::ECXBit::kSSE3); }
bool ProcessorSupportsMNI() { return ECXHas(Figures::ECXBit::kMNI); }
bool ProcessorSupportsSSE4_1() { return ECXHas(Figures::ECXBit::kSSE4_1); }
bool ProcessorSupportsSSE4_2() { return ECXHas(Figures::ECXBit::kSSE4_2); }
bool ProcessorSupportsMONITOR() { return ECXHas(Figures::ECXBit::kMONITOR); }

bool ProcessorSupportsAVX() {
    return Figures::AVXUsable(sFeatureECX.load(std::memory_order_relaxed), &Platform::OSSupportsAVX_Impl);
}

bool ProcessorSupportsRDTSCInstruction() { return true; }
bool ProcessorSupportsAltivec() { return false; }

int GetCPUCount() { return static_cast<int>(std::max(1u, nuvacore::CPUCount())); }

float GetSystemLoad() {
    const Platform::Answer<double> average = Platform::GetOneMinuteLoadAverage();
    // When the load average cannot be had it counts as 0.0, so callers cannot tell a failure from
    // an idle machine.
    return Figures::LoadPercentage(average.Failed() ? 0.0 : average.mValue, GetCPUCount());
}

UInt64 GetTotalPhysicalMemory() { return nuvacore::TotalPhysicalMemory(); }

UInt64 GetAvailablePhysicalMemory() { return Figures::AvailablePhysical(CurrentFigures(), GetTotalPhysicalMemory()); }

UInt64 GetTotalVirtualMemory() { return Figures::TotalVirtual(CurrentFigures()); }

UInt64 GetAvailableVirtualMemory() { return Figures::AvailableVirtual(CurrentFigures()); }

}} // namespace Tesk::SystemInfo
