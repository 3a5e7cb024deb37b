// What the directory family asks of the system: walking a directory tree one
// entry at a time, creating and removing directories, and their modes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// What the directory itself says of an entry, without following links.
enum class EntryKind { kUnknown, kDirectory, kLink, kOther };

// One name read from a directory: its bytes, valid until the walk moves to
// another directory.
struct DirectoryEntry {
    const char* mName = nullptr;
    std::size_t mLength = 0;
    EntryKind mKind = EntryKind::kUnknown;
};

// A walk from a top directory down through the directories it enters, links
// followed, in the order the file system gives the entries. Each directory is
// read whole when entered; only a bounded number of descriptors stays open
// however deep the walk goes, and nothing recurses.
class DirectoryWalk {
public:
    DirectoryWalk();
    ~DirectoryWalk();
    DirectoryWalk(const DirectoryWalk&) = delete;
    DirectoryWalk& operator=(const DirectoryWalk&) = delete;

    // Opens and reads the top directory (links followed).
    SystemError Open(const NativePath& inTop);

    // The next entry of the deepest directory entered; false at its end.
    bool Next(DirectoryEntry& outEntry);

    // Appends the entry's name to ioPath as PathFromNativeBytes converts it,
    // without making a String of its own.
    static void AppendName(const DirectoryEntry& inEntry, String& ioPath);

    // True when the entry names a directory, links followed: from the entry
    // type where the directory says and may be searched, otherwise by looking;
    // false when it cannot be examined (an unsearchable directory's entries,
    // a dangling link).
    bool IsDirectory(const DirectoryEntry& inEntry);

    // Enters and reads the entry's directory. outEntered is false (and the
    // answer success) when it is already on the way down: a link to an
    // ancestor never loops.
    SystemError Enter(const DirectoryEntry& inEntry, bool& outEntered);
    // Back to the directory the deepest one was entered from.
    SystemError Leave();

private:
    struct State;
    std::unique_ptr<State> mState;
};

// mkdir with mode 0777 less the umask.
SystemError MakeDirectory(const NativePath& inPath);

// rmdir of an empty directory (kNotFound when the path names nothing).
// Refuses inWrittenAsDots and the root as DeleteItem does (FileOperations.h).
SystemError RemoveDirectory(const NativePath& inPath, bool inWrittenAsDots);

// Removes inPath with everything below it, depth first, never following a
// link (a link at inPath is removed itself); kNotADirectory for another kind
// of item. Goes on past failures: everything that can go goes, a directory
// that keeps an entry stays (with any mode the removal widened restored), and
// the first failure is answered and recorded with the item it happened on.
// Refuses inWrittenAsDots and the root before touching anything, as
// DeleteItem does (FileOperations.h).
SystemError DeleteTree(const NativePath& inPath, bool inWrittenAsDots);

// The permission bits of the item at inPath (links followed).
Answer<UInt32> GetMode(const NativePath& inPath);

}} // namespace Tesk::Platform
