// The language's one question to the preferences registry.
#pragma once

#include "TeskTypes.h"

namespace Tesk {

// Reads the string value "Language" under the application's base key in the
// user's preferences; false when the key cannot be opened or has no such value.
bool ReadLanguageValueFromRegistry(String& outCode);

} // namespace Tesk
