// Path Strings of native bytes beside the scratch directory helpers.
#pragma once

#include <string>

#include "Fixtures/ScratchDirectory.h"
#include "TeskPathUtils.h"

namespace scratch {

// The path String of native bytes.
inline Tesk::String S(const std::string& inNative) { return Tesk::PathUtils::MakePathFromNative(inNative); }
// The native bytes of a path String.
inline std::string N(const Tesk::String& inPath) { return Tesk::PathUtils::MakeNativePath(inPath); }

} // namespace scratch
