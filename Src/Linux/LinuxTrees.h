// Walking, removing and naming temporaries in directory trees on Linux, shared
// by the whole-file operations and the directory family: whole-directory reads
// by getdents64, a walk that keeps a bounded number of descriptors open, the
// recursive removal, and the hidden temporaries of copies.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/SystemError.h"
#include "nuvacore/system/Posix.h"

namespace Tesk { namespace Linux {

// Where an item lives, to recognise it again.
struct Identity {
    dev_t mDevice = 0;
    ino_t mInode = 0;
    bool operator==(const Identity& inOther) const {
        return mDevice == inOther.mDevice && mInode == inOther.mInode;
    }
    static Identity Of(const struct stat& inStatus) { return Identity{inStatus.st_dev, inStatus.st_ino}; }
};

struct IdentityHash {
    std::size_t operator()(const Identity& inIdentity) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(inIdentity.mInode) * 31u +
                                          static_cast<std::uint64_t>(inIdentity.mDevice));
    }
};

// One name read from a directory: an offset into the names read with it, its
// length and the directory's own word for its type (DT_*, DT_UNKNOWN when the
// file system does not say).
struct RawEntry {
    std::uint32_t mOffset;
    std::uint32_t mLength;
    unsigned char mType;
};

// Reads every entry of the open directory inDescriptor ("." and ".." left out)
// from its current offset, with a buffer that takes an ordinary directory in
// one getdents64 call. The names go zero-terminated into outNames.
Platform::SystemError ReadDirectory(int inDescriptor, std::string& outNames, std::vector<RawEntry>& outEntries);

// The directories from a top one down to the deepest one entered, each read
// whole when entered. At most kOpenLevels descriptors are open at any time
// (the top and the deepest ones): a level whose descriptor was closed is
// reopened through ".." of its child, checked by identity, when the walk comes
// back to it. Nothing here recurses, so the depth is bounded only by memory.
class TreeWalk {
public:
    static constexpr std::size_t kOpenLevels = 12;

    struct Level {
        nuvacore::posix::ScopedDescriptor mDescriptor;
        struct stat mStatus {};
        std::string mName;      // as entered from the parent
        bool mFollowed = false; // entered through a link
        std::string mNames;
        std::vector<RawEntry> mEntries;
        std::size_t mNext = 0;
        std::size_t mPathLength = 0;  // of Path() while this level is the deepest
        // Free for the walk's user: a mode to restore, a failure seen below.
        mode_t mWidenedFrom = 0;
        bool mWidened = false;
        bool mFailed = false;
    };

    // With inRead false the levels are opened, never read (a destination being filled).
    explicit TreeWalk(bool inRead = true) : mRead(inRead) {}

    // Opens the top: inName in inDirectory (AT_FDCWD and a path for a path),
    // following a link there when inFollow. inPath is what Path() starts with.
    Platform::SystemError Open(int inDirectory, const std::string& inName, bool inFollow, const std::string& inPath);

    // Enters the directory inName of the deepest level (following a link when
    // inFollow). When that directory is already on the way down, nothing is
    // entered and outLoop is set (without outLoop, the answer is ELOOP).
    Platform::SystemError Enter(const std::string& inName, bool inFollow, bool* outLoop = nullptr);
    // Goes back to the parent of the deepest level (reopened when needed).
    Platform::SystemError Leave();

    // The next entry of the deepest level, or null at its end.
    const RawEntry* Next();
    const char* NameOf(const RawEntry& inEntry) const { return Deepest().mNames.data() + inEntry.mOffset; }

    std::size_t Depth() const { return mLevels.size() - 1; }
    int Descriptor() const { return Deepest().mDescriptor.Get(); }
    Level& Deepest() { return *mLevels.back(); }
    const Level& Deepest() const { return *mLevels.back(); }
    Level& Top() { return *mLevels.front(); }

    // The top's path, "/" and the names down to the deepest level.
    const std::string& Path() const { return mPath; }
    // Path() + "/" + inName.
    std::string PathOf(const std::string& inName) const {
        return !mPath.empty() && mPath.back() == '/' ? mPath + inName : mPath + "/" + inName;
    }

private:
    Platform::SystemError Push(int inDescriptor, const std::string& inName, bool inFollow);
    Platform::SystemError Reopen(std::size_t inIndex, int inChild);

    bool mRead;
    std::string mPath;
    std::vector<std::unique_ptr<Level>> mLevels;
    std::size_t mLowestOpen = 1;  // levels 1 .. mLowestOpen-1 have no open descriptor
    std::unordered_set<Identity, IdentityHash> mOnTheWay;
};

// How a removal went: the first failure and the item it happened on.
struct RemovalOutcome {
    Platform::SystemError mError;
    std::string mItem;

    void Note(Platform::SystemError inError, const std::string& inItem) {
        if (inError.Failed() && mError.Succeeded()) {
            mError = inError;
            mItem = inItem;
        }
    }
};

// Removes the item inName of inDirectory and, for a directory, everything in
// it, depth first, without following any link. Goes on past failures and
// answers the first; a directory that keeps an entry stays, with any mode the
// removal widened restored. inPath names the item in the outcome.
RemovalOutcome RemoveTree(int inDirectory, const std::string& inName, const std::string& inPath);

// What every delete does first. outPath := inPath without trailing "/",
// outStatus := its item (a link itself). The refusal, recorded with the path:
// EINVAL when its last component was written "." or "..", EBUSY for the root
// directory; kNotFound when nothing is there. Then sweeps the abandoned
// temporaries out of the item's directory.
Platform::SystemError BeginRemoval(const std::string& inPath, bool inWrittenAsDots, std::string& outPath,
                                   struct stat& outStatus);

// The failure of looking up inPath just now (errno). A path that runs through
// a file, loops or is too long names nothing: kNotFound, as a missing item,
// unless something is there after all.
Platform::SystemError LookupError(const std::string& inPath);

// inPath without its trailing "/" (the root stays "/").
std::string WithoutTrailingSlashes(std::string inPath);

// The hidden temporaries that copies and moves make beside their destination.
// A name says who made it (".tesk-<pid>-<nonce>-<host>"); its maker holds an
// flock on it (a file or a directory) for as long as it lives.
std::string NewTemporaryName();
// Takes the lock on the temporary open at inDescriptor (false when another holds it).
bool LockTemporary(int inDescriptor);
// Removes from the directory open at inDirectory the temporaries whose maker
// is gone: made on this host by a process that no longer runs, and unlocked.
// A directory is looked through at most once a second by one process.
void SweepAbandonedTemporaries(int inDirectory);

}} // namespace Tesk::Linux
