// The library's module among the loaded ones, for start-up: on this platform a
// module's identifier is its name ("Name" for Name.bundle or libName.so).
#pragma once

#include "TeskConfig.h"
#include "TeskModule.h"
#include "TeskTypes.h"

namespace Tesk {

// The library's own identifier: "TeskFoundation" (its file is libTeskFoundation.so).
TESK_API extern const String kFrameworkId;

namespace Mac {

// A function that hands a module to a loaded library.
using ModuleSetter = void (*)(ModulePtr const& inModule);

// The already loaded module with the identifier inFrameworkId (see above);
// empty when none is loaded (nothing is loaded by this call; the miss goes to
// the trace under "Tesk.Module"). An empty identifier is an input contract violation.
TESK_API ModulePtr GetFrameworkModule(String const& inFrameworkId);
// Hands the loaded module inFrameworkId to inSetter and answers true; false
// (inSetter not called) when it is not loaded.
TESK_API bool SetFrameworkModule(String const& inFrameworkId, ModuleSetter inSetter);
// When ioDone is false, loads inName from the application's private frameworks
// folder (Module::LoadRelative with 4); when a module results, hands it to
// inSetter and sets ioDone. Does nothing when ioDone is already true.
TESK_API void SetFrameworkModule(String const& inName, ModuleSetter inSetter, bool& ioDone);

} // namespace Mac
} // namespace Tesk
