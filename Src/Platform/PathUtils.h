// What the path queries of PathUtils ask of the system: what is at a path,
// whether it may be written, and the root volume's label.
#pragma once

#include <string>

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"

namespace Tesk { namespace Platform {

enum class ItemKind { kFile, kDirectory, kLink, kOther };

// The kind of item at inPath, following symbolic links when inFollowLinks
// (a dangling link then fails as kNotFound); kNotFound when nothing is there.
Answer<ItemKind> GetItemKind(const NativePath& inPath, bool inFollowLinks);

// True for a directory without entries or a file of size 0 (links followed);
// an error when the item cannot be examined or is neither.
Answer<bool> IsDirectoryEmpty(const NativePath& inPath);

// Success when the current user may write at inPath.
SystemError CheckWritable(const NativePath& inPath);

// The label of the volume that holds "/", in the system's bytes; empty when it has none.
std::string RootVolumeLabel();

}} // namespace Tesk::Platform
