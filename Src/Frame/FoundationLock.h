// The Foundation lock: one process-wide recursive mutex that counted start and
// stop and the file buffer factory slot take, so they never overlap.
#pragma once

#include "nuvacore/threads/RecursiveMutex.h"

namespace Tesk { namespace Foundation {

// The lock, built on first use (safe against concurrent first calls) and
// never destroyed, so it can be taken while the library's statics go away.
nuvacore::threads::RecursiveMutex& GetCriticalSection();

}} // namespace Tesk::Foundation
