// The library as a whole: process-wide services that the host sets up.
#pragma once

#include "TeskConfig.h"
#include "TeskFileBufferFactory.h"
#include "TeskTypes.h"

namespace Tesk { namespace Foundation {

// Starts the library. Counted: only the first call (or the first after the
// count fell back to 0) runs the start-up steps, in order: exceptions, the
// language, the main thread (the calling thread becomes it), the processor
// features, the memory recycler and the asynchronous file operations. The
// count rises only when every step returned; an exception of a step reaches
// the caller with the count unchanged, and the next call runs all steps again.
// Safe from any thread; start and stop never overlap.
TESK_API void Initialize();

// Stops the library when the count falls to 0: the asynchronous file
// operations, the memory recycler, the shared work queues (their threads are
// joined), the main thread's use, exceptions and the trace, in that order.
// A call without a matching Initialize is reported as an assertion and
// changes nothing (the count never wraps). Exceptions of a step pass through.
TESK_API void Terminate();

// The number of Initialize calls not yet matched by Terminate.
TESK_API UInt32 GetInitializeCount();

// Installs the host's file buffer factory for every File opened afterwards
// (Files already open keep their buffers); an empty reference removes it.
// The library holds one count of the factory until it is replaced or the
// library is unloaded. Safe from any thread.
TESK_API void SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory> inFactory);

// A new reference to the installed factory, empty when none is installed.
TESK_API InterfaceRef<IFileBufferFactory, IFileBufferFactory> GetFileBufferFactory();

}} // namespace Tesk::Foundation
