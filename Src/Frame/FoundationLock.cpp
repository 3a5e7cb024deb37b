// The Foundation lock.
#include "Frame/FoundationLock.h"

#include <new>

namespace Tesk { namespace Foundation {

nuvacore::threads::RecursiveMutex& GetCriticalSection() {
    // Placement into static storage: built once, never destroyed.
    alignas(nuvacore::threads::RecursiveMutex) static unsigned char sStorage[sizeof(nuvacore::threads::RecursiveMutex)];
    static nuvacore::threads::RecursiveMutex* const sCriticalSection = new (sStorage) nuvacore::threads::RecursiveMutex();
    return *sCriticalSection;
}

}} // namespace Tesk::Foundation
