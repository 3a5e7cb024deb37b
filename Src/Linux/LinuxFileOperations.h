// The system calls behind the whole-file operations of Tesk::File and the bulk
// operations of Tesk::Directory.
//
// Every function takes paths as String (converted through the one path
// conversion, so names that are not UTF-8 work) and answers 0 or the errno
// value of the first failure; ECANCELED when a copy was cancelled, ENOENT
// when the item's own path names nothing (also through a file, a link loop
// or a name too long). Nothing here follows a symbolic link found inside a
// tree.
#pragma once

#include <atomic>

#include "TeskTypes.h"

namespace Tesk { namespace FileOperationsPlatform {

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

// What a copy does when inName is taken in the destination directory.
enum class Placement { kReplace, kNoReplace };

// Copies the item at inSource (a file, a special file, or a directory with
// everything in it; a link at inSource itself is followed) into the directory
// inDestinationDirectory under inName. The copy is built under a hidden
// temporary name beside the destination and put in place only when complete,
// so on failure or cancel the destination is as it was and nothing is left.
// Inside a tree, links are copied as links. Mode and times are kept.
// With inMonitor, the total is measured first and progress counted.
// (Exported so that the tests can cancel a copy at a chosen moment.)
TESK_API int CopyItem(const String& inSource, const String& inDestinationDirectory, const String& inName,
             Placement inPlacement, CopyMonitor* inMonitor);

// Renames inSource to inName in inDestinationDirectory, never replacing
// (EEXIST when the name is taken). Across file systems the item is copied
// (links kept as links) and then removed from its old place.
int MoveItem(const String& inSource, const String& inDestinationDirectory, const String& inName);

// Removes the file, link or empty directory at inPath (a link itself, not what it names).
int DeleteItem(const String& inPath);

// Removes inPath with everything below it, depth first, stopping at the first
// failure. A link is removed itself and never followed; directories that
// refuse removal of their entries are made writable first. A non-directory
// other than a link gives ENOTDIR; the root directory is refused (EBUSY).
int DeleteTree(const String& inPath);

// Copies the user.* extended attributes of inTarget (if it exists) onto
// inTemp, then renames inTemp over inTarget.
int ReplaceWithTemp(const String& inTemp, const String& inTarget);

// The length of the file at inPath (links followed).
int GetSize(const String& inPath, UInt64& outSize);

// POSIX seconds of the last content change and of the birth (the last status
// change where the file system keeps no birth time), links followed.
int GetTimes(const String& inPath, SInt64& outModification, SInt64& outCreation);

// True when inPath names a symbolic link (not followed).
bool IsSymbolicLink(const String& inPath);

}} // namespace Tesk::FileOperationsPlatform
