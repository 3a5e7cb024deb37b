// Queries about the machine: the processor's instruction-set extensions, the
// number of processors, the system load and the memory.
//
// The processor features are read once, by InitCPUFeatureDetection (the first
// Foundation::Initialize calls it); until then every feature query but
// ProcessorSupportsRDTSCInstruction answers false. Every other query is
// answered afresh on each call. All queries may run on any thread.
//
// Memory on Linux: the physical figures are RAM; "available" is the kernel's
// estimate of what can be given to new work without swapping (MemAvailable of
// /proc/meminfo), never more than the total. The virtual figures are RAM plus
// swap: the total is RAM plus all swap space, the available figure is
// MemAvailable plus the swap still free, never more than the virtual total.
#pragma once

#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk { namespace SystemInfo {

// Reads the processor's feature flags (CPUID function 1) into the process-wide
// feature words. Safe to call again; on a processor without CPUID the words stay 0.
TESK_API void InitCPUFeatureDetection();

//@{
// True when the feature words say the processor has that instruction set (MNI
// is Supplemental SSE3); false for every one before InitCPUFeatureDetection.
TESK_API bool ProcessorSupportsMMX();
TESK_API bool ProcessorSupportsSSE();
TESK_API bool ProcessorSupportsSSE2();
TESK_API bool ProcessorSupportsSSE3();
TESK_API bool ProcessorSupportsMNI();
TESK_API bool ProcessorSupportsSSE4_1();
TESK_API bool ProcessorSupportsSSE4_2();
TESK_API bool ProcessorSupportsMONITOR();
//@}
// True only when the processor has AVX and the operating system saves the AVX
// state on a switch (OSXSAVE set, and XCR0 enables both SSE and AVX state).
TESK_API bool ProcessorSupportsAVX();
// Always true.
TESK_API bool ProcessorSupportsRDTSCInstruction();
// Always false.
TESK_API bool ProcessorSupportsAltivec();

// The processors this process may run on; never 0.
TESK_API int GetCPUCount();

// The one-minute load average as a percentage of the processors: 100 means one
// runnable task per processor. 0 when the load average cannot be read.
TESK_API float GetSystemLoad();

// Physical memory in bytes; 0 when the system does not say.
TESK_API UInt64 GetTotalPhysicalMemory();
// Physical memory available for new work in bytes, never more than
// GetTotalPhysicalMemory(); 0 when the system does not say.
TESK_API UInt64 GetAvailablePhysicalMemory();
// RAM plus swap space in bytes; 0 when the system does not say.
TESK_API UInt64 GetTotalVirtualMemory();
// Available RAM plus free swap in bytes, never more than
// GetTotalVirtualMemory(); 0 when the system does not say.
TESK_API UInt64 GetAvailableVirtualMemory();

}} // namespace Tesk::SystemInfo
