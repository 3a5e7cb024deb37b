// The library as a whole: process-wide services that the host sets up.
#pragma once

#include "TeskConfig.h"
#include "TeskFileBufferFactory.h"

namespace Tesk { namespace Foundation {

// Installs the host's file buffer factory for every File opened afterwards
// (Files already open keep their buffers); an empty reference removes it.
// The library holds one count of the factory until it is replaced or the
// library is unloaded. Safe from any thread.
TESK_API void SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory> inFactory);

// A new reference to the installed factory, empty when none is installed.
TESK_API InterfaceRef<IFileBufferFactory, IFileBufferFactory> GetFileBufferFactory();

}} // namespace Tesk::Foundation
