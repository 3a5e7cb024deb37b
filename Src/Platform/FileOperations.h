// The whole-file operations asked of the system: copy, move and delete of
// items by path, replacement by a temporary file, sizes and dates.
//
// Paths come as NativePath (made once by the caller), names as the system's
// as NativeName. Every operation answers success or the system's error:
// kCancelled when a copy was cancelled, kNotFound when the item's own path
// names nothing (also through a file, a link loop or a name too long) and,
// before anything is touched, when a path or a name is not usable (holds U+0000). Nothing here follows
// a symbolic link found inside a tree. Each copy, move or delete into a
// directory first removes the hidden temporaries that copies abandoned there.
#pragma once

#include <atomic>
#include <string>

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// Shared between a running copy and the thread that watches it.
class CopyMonitor {
public:
    // Bytes of file data copied so far, and the total the copy expects.
    std::atomic<UInt64> mBytesDone{0};
    std::atomic<UInt64> mTotalBytes{0};

    // Asks the copy to stop. False when it is too late: the copy has already
    // begun to put its result in place and will complete.
    bool RequestCancel() {
        int running = kRunning;
        return mState.compare_exchange_strong(running, kCancelled) || running == kCancelled;
    }
    bool IsCancelled() const { return mState.load() == kCancelled; }
    // Called by the copy before it puts the result in place; false when cancelled first.
    bool Commit() {
        int running = kRunning;
        return mState.compare_exchange_strong(running, kCommitted);
    }

private:
    enum { kRunning, kCancelled, kCommitted };
    std::atomic<int> mState{kRunning};
};

// What a copy does when the name is taken in the destination directory.
enum class Placement { kReplace, kNoReplace };

// Copies the item at inSource (a file, a special file, or a directory with
// everything in it; a link at inSource itself is followed) into the directory
// inDestinationDirectory under inName. The copy is built under a hidden
// temporary (an unnamed file where the file system allows) and put in place
// only when complete and unchanged, so on failure or cancel the destination is
// as it was and nothing is left. Inside a tree links are copied as links,
// holes of sparse files are kept, mode and times are kept. With inMonitor the
// total is measured first and progress counted. A failure inside a tree is
// recorded (RecordFailure) with the item it happened on.
SystemError CopyItem(const NativePath& inSource, const NativePath& inDestinationDirectory, const NativeName& inName,
                     Placement inPlacement, CopyMonitor* inMonitor);

// Renames inSource to inName in inDestinationDirectory, never replacing
// (kAlreadyExists when the name is taken). Across file systems the item is
// copied (links kept as links) and then removed from its old place.
SystemError MoveItem(const NativePath& inSource, const NativePath& inDestinationDirectory, const NativeName& inName);

// Removes the file, link or empty directory at inPath (a link itself, not
// what it names). Refused before anything is touched, with the reason
// recorded: inWrittenAsDots (the path's last component was written "." or
// "..") gives the system's invalid-argument error, the root directory (in
// any spelling) its busy error.
SystemError DeleteItem(const NativePath& inPath, bool inWrittenAsDots);

// Copies the user.* extended attributes of inTarget (if it exists) onto
// inTemp, then renames inTemp over inTarget.
SystemError ReplaceWithTemp(const NativePath& inTemp, const NativePath& inTarget);

// The longest name, in bytes, that the directory at inDirectory takes for an
// item in it; the system's usual limit (255) where the directory cannot say.
UInt64 NameLimit(const NativePath& inDirectory);

// The length of the file at inPath (links followed).
Answer<UInt64> GetSize(const NativePath& inPath);

// POSIX seconds of the last content change and of the birth (the last status
// change where the file system keeps no birth time), links followed.
struct ItemTimes {
    SInt64 mModification = 0;
    SInt64 mCreation = 0;
};
Answer<ItemTimes> GetTimes(const NativePath& inPath);

}} // namespace Tesk::Platform
