// The running application's registry paths, built once per process from the
// application's name and version (Kivo) and unchanged afterwards. For an
// application Editor in version 2.0:
//   base key             Software\Norvane\Editor\2.0\ (with a trailing backslash)
//   settings key         Software\Norvane\Editor\2.0\Settings\ (help key: ...\Help\)
//   current-version key  Software\Norvane\Editor\CurrentVersion
#pragma once

#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk {

//@{
// Each returns the same process-wide string on every call; never fails.
TESK_API const String& GetRegistryBaseKey();
TESK_API const String& GetRegistrySettingsKey();
TESK_API const String& GetRegistryHelpKey();
TESK_API const String& GetRegistryCurrentVersionKey();
//@}

} // namespace Tesk
