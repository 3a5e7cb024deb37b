// What the path queries need of Linux. Every function takes a path that is
// not empty and brings it into its normal form itself.
#pragma once

#include "TeskTypes.h"

namespace Tesk { namespace PathUtils { namespace Platform {

// The normal form (see PathUtils::ToNormalizedPath).
String NormalForm(const String& inPath);

// True when something exists at the path, following symbolic links.
bool ExistsOnDisk(const String& inPath);

// True when the name is taken by anything, a dangling symbolic link included.
bool IsNameTaken(const String& inPath);

// True when the path names a directory, following symbolic links.
bool IsDirectory(const String& inPath);

// True for a directory without entries or a file of size 0; throws
// boost::filesystem::filesystem_error when the path cannot be examined.
bool IsDirectoryEmpty(const String& inPath);

// True when the current user may not write at the path.
bool IsReadOnly(const String& inPath);

// The display name of the last component; for the root the volume's label,
// or "/" when it has none.
String LeafDisplayName(const String& inPath);

}}} // namespace Tesk::PathUtils::Platform
