// The process-wide table of symbolic directory names. A registered path may
// name other entries as $(NAME); FindDirectory expands them. Every operation
// may be called from any thread: the table is guarded by a lock.
#pragma once

#include <cstddef>

#include "TeskConfig.h"
#include "TeskModule.h"
#include "TeskTypes.h"

namespace Tesk {

// The table of symbolic directory names; see TeskDirectoryRegistry.h.
class TESK_API DirectoryRegistry {
public:
    // Registers every "name = path" line of the table resource inID (type
    // kResType_DirectoryTable) of inResources; does nothing when there is none.
    // A line RegisterDirectory refuses (blank, no "=", empty path) ends the
    // call with its StartupException; the lines before it stay registered.
    static void RegisterDirectories(ResourceCollection const& inResources, short const& inID);
    // Registers every "name = path" line of the table text inText (inSize
    // bytes, ending early at a zero byte), the way RegisterDirectories does.
    static void RegisterDirectoryTable(char const* inText, std::size_t inSize);
    // Registers inSymbolicName for inFullPathname, replacing an earlier path of
    // that name. An empty path or name is reported as a failed assertion, then
    // throws StartupException(ePathNotFound); the table is then unchanged.
    static void RegisterDirectory(String const& inFullPathname, String const& inSymbolicName);
    // Removes the entry; an unknown name is ignored. An empty name is an input
    // contract violation.
    static void UnregisterDirectory(String const& inSymbolicName);
    // The path registered for inSymbolicName with every $(NAME) of a registered
    // name replaced by that name's expansion, and a trailing "/". Unknown or
    // unterminated references stay as written; a reference that would expand
    // itself again (a cycle) stays as written and is reported as a failed
    // assertion. Empty when the name is not registered (or its path is only
    // white space). An empty name is an input contract violation.
    static String FindDirectory(String const& inSymbolicName);
};

} // namespace Tesk
