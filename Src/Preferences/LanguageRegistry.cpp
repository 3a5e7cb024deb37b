// The registry read behind the user-interface language: the string value
// "Language" under the application's base key, user scope.
#include "Strings/LanguageRegistry.h"

#include "TeskRegistryKey.h"
#include "TeskRegistryPaths.h"
#include "TeskStringConversions.h"

namespace Tesk {

bool ReadLanguageValueFromRegistry(String& outCode) {
    RegistryKey key;
    if (!ResultSucceeded(key.Open(RegistryRootKeys::kCurrentUser, GetRegistryBaseKey(), RegistryKeyAccess::kRead)))
        return false;
    return ResultSucceeded(key.GetStringValue(MakeString("Language"), outCode));
}

} // namespace Tesk
