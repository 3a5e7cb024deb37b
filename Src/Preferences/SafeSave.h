// Replacing a whole file so that a crash leaves the old file or the new one.
#pragma once

#include <string>

#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk { namespace Preferences {

// Writes inBytes to a new temporary file beside inPath (every byte, however
// many writes that takes), flushes it to the device, puts it in inPath's place
// with File::SwapTempFile and flushes the folder. On failure the temporary
// file is removed, inPath is as it was, and the Result says what failed.
Result SaveFileSafely(const String& inPath, const std::string& inBytes);

}} // namespace Tesk::Preferences
