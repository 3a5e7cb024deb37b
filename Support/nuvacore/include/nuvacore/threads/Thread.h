// Thread identity.
#pragma once

#include <cstdint>

#include "nuvacore/Config.h"

namespace nuvacore { namespace threads {

using ThreadID = std::uint32_t;

// The calling thread's kernel thread identifier; never 0.
NUVACORE_API ThreadID GetCurrentThreadID();

}} // namespace nuvacore::threads
