// The registry read behind the user-interface language.
#include "Strings/LanguageRegistry.h"

namespace Tesk {

bool ReadLanguageValueFromRegistry(String&) { return false; }

} // namespace Tesk
