// The running application's name, version and type.
//
// The host gives them at start-up with SetApplicationProperties. Until it
// does, each comes from the environment: TESK_APP_NAME, TESK_APP_VERSION and
// TESK_APP_TYPE (a decimal number); where a variable is unset or empty, the
// name is the executable's file name, the version "1.0" and the type 0.
// Every function may be called from any thread.
#pragma once

#include "Kivo/Config.h"

namespace Kivo {

// The application's name, zero-terminated UTF-8; never null. A text once
// returned stays valid until the process ends, also after a later Set.
KIVO_API const char* GetApplicationName();
// The application's version, zero-terminated UTF-8 ("1.0" unless given); never null.
KIVO_API const char* GetApplicationVersion();
// The application's type: 1 is an application whose 8-bit text is the
// platform's own encoding (UTF-8 here); 0 unless given.
KIVO_API int GetApplicationType();

// Sets all three; a null text keeps what that property answered before.
KIVO_API void SetApplicationProperties(const char* inName, const char* inVersion, int inType);

// Forgets what was set, so the environment and the executable answer again
// (for tests).
KIVO_API void ResetApplicationProperties();

} // namespace Kivo
