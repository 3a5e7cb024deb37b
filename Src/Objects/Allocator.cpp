// Tesk::Allocator: the emergency-memory switch and the statistics dump of the
// small-block allocator to the trace.
#include "TeskAllocator.h"

#include "nuvacore/debug/Trace.h"
#include "nuvacore/memory/SmallBlockAllocator.h"
#include "nuvacore/threads/RecursiveMutex.h"

namespace Tesk {
namespace {

const char* const kAllocatorTraceCategory = "Tesk.Allocator";
constexpr int kAllocatorTraceLevel = 1;

// Serialises whole statistics dumps.
nuvacore::threads::RecursiveMutex sDumpLock;

const nuvacore::debug::TraceSwitch sAllocatorTrace(kAllocatorTraceCategory, kAllocatorTraceLevel);

// The text must end in an open "Current(", since the closing brackets are added here. Counts of 3,
// 5 and 9 complete it as "Current(3) Peak(5) Total(9)".
void TraceCounter(const nuvacore::debug::TraceSwitch& inSwitch, const char* inText,
                  const nuvacore::SmallBlockAllocator::Metrics::Counter& inCounter) {
    if (!inSwitch.Enabled()) return;
    nuvacore::debug::TraceLine(inSwitch) << inText << inCounter.current << ") Peak(" << inCounter.peak << ") Total("
                                         << inCounter.total << ")";
}

} // namespace

// The argument is ignored and nothing is stored, so GetEmergencyMemoryMode answers false whatever
// was passed here.
void Allocator::SetEmergencyMemoryMode(bool) {}

bool Allocator::GetEmergencyMemoryMode() {
    return false;
}

void Allocator::TraceAllocatorStatistics() {
    // Held until the function returns, so the lines of two dumps running at once do not mix.
    nuvacore::threads::ScopedLock lock(sDumpLock, "Tesk::Allocator::TraceAllocatorStatistics");
    nuvacore::SmallBlockAllocator::Metrics::Snapshot snapshot;
    // The counters are all fetched in one call before the first line is written. If that fails,
    // nothing is traced and the caller is not told.
    if (!nuvacore::SmallBlockAllocator::Metrics::GetSnapshot(snapshot)) return;

    TraceCounter(sAllocatorTrace, "System Allocations (number): Current(", snapshot.systemAllocationsNumber);
    TraceCounter(sAllocatorTrace, "System Allocations (size, in bytes): Current(", snapshot.systemAllocationsBytes);
    TraceCounter(sAllocatorTrace, "Small Block Allocations (number): Current(", snapshot.smallBlockAllocationsNumber);
    TraceCounter(sAllocatorTrace, "Small Block Allocations (size, in bytes): Current(",
                 snapshot.smallBlockAllocationsBytes);
    TraceCounter(sAllocatorTrace, "Master Block Allocations (number): Current(", snapshot.masterBlockAllocationsNumber);
    // The last of six lines, each of which tests the trace switch for itself; with the switch off,
    // the snapshot is still taken but no text is put together.
    TraceCounter(sAllocatorTrace, "Cluster Allocations (number): Current(", snapshot.clusterAllocationsNumber);
}

} // namespace Tesk
