// Whole-file reads and writes shared by resource files, menu files and modules.
#pragma once

#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk { namespace Host {

// The file at inPath whole in outBytes. eFileNotFound when it cannot be opened
// or sized (or is a directory); eOutOfMemory when it is larger than inMaxSize
// or memory runs out; kBareFailure when a read fails. Never allocates more
// than the file's size at open.
Result ReadWholeFile(const String& inPath, UInt64 inMaxSize, StdString& outBytes);
// Makes inBytes the content of inPath through a temporary file beside it,
// replacing the file in one step; inPath is as it was on failure.
Result ReplaceWholeFile(const String& inPath, const StdString& inBytes);

}} // namespace Tesk::Host
