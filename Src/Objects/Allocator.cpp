#include "TeskAllocator.h"

#include "nuvacore/debug/Trace.h"
#include "nuvacore/memory/SmallBlockAllocator.h"
#include "nuvacore/threads/RecursiveMutex.h"
#include "nuvacore/threads/Thread.h"

namespace Tesk {
namespace {

const char* const kAllocatorTraceCategory = "Tesk.Allocator";
constexpr int kAllocatorTraceLevel = 1;

// Serialises whole statistics dumps.
nuvacore::threads::RecursiveMutex sDumpLock;

// One trace line's cached answer of TraceEnabled, asked again whenever the
// trace configuration changes.
struct TraceLineSwitch {
    bool enabled = false;
    long changeCount = -1;

    bool Enabled() {
        const long current = nuvacore::debug::TraceChangeCount();
        if (current != changeCount) {
            enabled = nuvacore::debug::TraceEnabled(kAllocatorTraceCategory, kAllocatorTraceLevel, false);
            changeCount = current;
        }
        return enabled;
    }
};

void TraceCounter(TraceLineSwitch& ioSwitch, const char* inText,
                  const nuvacore::SmallBlockAllocator::Metrics::Counter& inCounter) {
    if (!ioSwitch.Enabled()) return;
    nuvacore::debug::SafeTraceStream line;
    line << "<" << nuvacore::threads::GetCurrentThreadID() << "> " << "<" << kAllocatorTraceCategory << "> "
         << "<" << kAllocatorTraceLevel << "> " << inText << inCounter.current << ") Peak(" << inCounter.peak
         << ") Total(" << inCounter.total << ")";
}

} // namespace

void Allocator::SetEmergencyMemoryMode(bool) {}

bool Allocator::GetEmergencyMemoryMode() {
    return false;
}

void Allocator::TraceAllocatorStatistics() {
    nuvacore::threads::ScopedLock lock(sDumpLock, "Tesk::Allocator::TraceAllocatorStatistics");
    nuvacore::SmallBlockAllocator::Metrics::Snapshot snapshot;
    if (!nuvacore::SmallBlockAllocator::Metrics::GetSnapshot(snapshot)) return;

    static TraceLineSwitch sSwitches[6];
    TraceCounter(sSwitches[0], "System Allocations (number): Current(", snapshot.systemAllocationsNumber);
    TraceCounter(sSwitches[1], "System Allocations (size, in bytes): Current(", snapshot.systemAllocationsBytes);
    TraceCounter(sSwitches[2], "Small Block Allocations (number): Current(", snapshot.smallBlockAllocationsNumber);
    TraceCounter(sSwitches[3], "Small Block Allocations (size, in bytes): Current(",
                 snapshot.smallBlockAllocationsBytes);
    TraceCounter(sSwitches[4], "Master Block Allocations (number): Current(", snapshot.masterBlockAllocationsNumber);
    TraceCounter(sSwitches[5], "Cluster Allocations (number): Current(", snapshot.clusterAllocationsNumber);
}

} // namespace Tesk
