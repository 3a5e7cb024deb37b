// How the file families record why a call on a path failed, as the calling
// thread's last system error (TeskResult.h): the system's reason and the path,
// also where the library saw the fault itself before any system call.
#pragma once

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"
#include "TeskPathUtils.h"
#include "TeskTypes.h"

namespace Tesk {

// The Result of inError (Platform::ToResult), recorded on inPath.
inline Result ToResultOn(Platform::SystemError inError, String const& inPath) {
    return Platform::ToResult(inError, Platform::NativePath::FromPath(inPath).Bytes());
}

// Records the system's error of inKind on inPath, for a fault the library saw
// itself (nothing at the path, a directory where a file is wanted); answers inResult.
inline Result FailOn(Result inResult, Platform::ErrorKind inKind, String const& inPath) {
    ToResultOn(Platform::SystemError::Of(inKind), inPath);
    return inResult;
}

// Records why inPath is no directory (nothing there, or something else);
// answers inResult.
inline Result FailOnNoDirectory(Result inResult, String const& inPath) {
    const bool exists = PathUtils::ExistsOnDisk(inPath);
    return FailOn(inResult, exists ? Platform::ErrorKind::kNotADirectory : Platform::ErrorKind::kNotFound, inPath);
}

// Records inWords (lower case, no full stop), the library's own reason, on
// inPath; answers inResult.
inline Result FailOn(Result inResult, const char* inWords, String const& inPath) {
    Platform::RecordReason(inWords, Platform::NativePath::FromPath(inPath).Bytes());
    return inResult;
}

} // namespace Tesk
