// The directory family on Linux: the listing walk over whole-directory reads
// (entry types from getdents64, a search-permission check per directory),
// mkdir, rmdir and the recursive removal.
#include "Platform/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Linux/LinuxPathConversion.h"
#include "Linux/LinuxTrees.h"

namespace Tesk { namespace Platform {

namespace {

// Walks a directory tree level by level, and creates, removes and inspects single directories. A
// walk starts with Open, hands out entries through Next, goes down with Enter and back up with
// Leave. Its State pairs the TreeWalk with one search-permission answer per level, and the two
// must stay in step: Open and Enter add an answer only when a level was really opened, and Leave
// drops one. Removal first lets BeginRemoval turn the given path into the one to act on.
EntryKind KindOf(unsigned char inType) {
    switch (inType) {
        case DT_DIR: return EntryKind::kDirectory;
        case DT_LNK: return EntryKind::kLink;
        case DT_UNKNOWN: return EntryKind::kUnknown;
        default: return EntryKind::kOther;
    }
}

} // namespace

struct DirectoryWalk::State {
    Linux::TreeWalk mWalk;
    // Per level: may its entries be looked up (search permission)? Asked the
    // first time an entry needs it (-1 until then).
    std::vector<signed char> mSearchable;

    void NoteSearchable() { mSearchable.push_back(-1); }

    // Needs an open level, since it works on the last element. The reference writes the answer
    // back, so faccessat runs once per level however many entries ask. AT_EACCESS checks with the
    // effective ids, which are the ones that decide real lookups.
    bool Searchable() {
        signed char& searchable = mSearchable.back();
        if (searchable < 0) searchable = ::faccessat(mWalk.Descriptor(), ".", X_OK, AT_EACCESS) == 0;
        return searchable != 0;
    }
};

DirectoryWalk::DirectoryWalk() : mState(new State) {}
DirectoryWalk::~DirectoryWalk() = default;

SystemError DirectoryWalk::Open(const NativePath& inTop) {
    if (!inTop.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    SystemError error = mState->mWalk.Open(AT_FDCWD, inTop.Bytes(), true, inTop.Bytes());
    if (error.Succeeded()) mState->NoteSearchable();
    return error;
}

// The name is handed over as a pointer from the walk, with no copy made here. False carries no
// error code.
bool DirectoryWalk::Next(DirectoryEntry& outEntry) {
    const Linux::RawEntry* entry = mState->mWalk.Next();
    if (entry == nullptr) return false;
    outEntry.mName = mState->mWalk.NameOf(*entry);
    outEntry.mLength = entry->mLength;
    outEntry.mKind = KindOf(entry->mType);
    return true;
}

void DirectoryWalk::AppendName(const DirectoryEntry& inEntry, String& ioPath) {
    Linux::AppendPathFromNative(inEntry.mName, inEntry.mLength, ioPath);
}

// Goes from cheap to costly: kOther is settled without a system call, and a known directory needs
// only the permission answer. Links and unknown types go to fstatat, whose flags of 0 follow
// links, so a link to a directory gives true and a dangling one false.
bool DirectoryWalk::IsDirectory(const DirectoryEntry& inEntry) {
    if (inEntry.mKind == EntryKind::kOther) return false;
    // Without search permission nothing in the directory can be examined.
    if (!mState->Searchable()) return false;
    if (inEntry.mKind == EntryKind::kDirectory) return true;
    struct stat status;
    return ::fstatat(mState->mWalk.Descriptor(), inEntry.mName, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

SystemError DirectoryWalk::Enter(const DirectoryEntry& inEntry, bool& outEntered) {
    bool loop = false;
    SystemError error = mState->mWalk.Enter(std::string(inEntry.mName, inEntry.mLength), true, &loop);
    // A loop is not an error: the call then succeeds with outEntered false and no level is added.
    // Callers must therefore pair Leave with outEntered, not with the returned error.
    outEntered = error.Succeeded() && !loop;
    if (outEntered) mState->NoteSearchable();
    return error;
}

SystemError DirectoryWalk::Leave() {
    // Calling this without a matching entered level would pop an empty vector, which is undefined.
    mState->mSearchable.pop_back();
    return mState->mWalk.Leave();
}

SystemError MakeDirectory(const NativePath& inPath) {
    if (!inPath.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    // The umask of the process takes bits away from 0777; with 022 the directory gets 0755.
    return ::mkdir(inPath.CString(), 0777) == 0 ? SystemError() : SystemError::FromErrno();
}

SystemError RemoveDirectory(const NativePath& inPath, bool inWrittenAsDots) {
    if (!inPath.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    std::string path;
    struct stat status;
    if (SystemError error = Linux::BeginRemoval(inPath.Bytes(), inWrittenAsDots, path, status); error.Failed())
        return error;
    // Works on the path BeginRemoval filled in, not on inPath. rmdir refuses a directory that
    // still has entries.
    if (::rmdir(path.c_str()) == 0) return SystemError();
    return Linux::LookupError(path);
}

SystemError DeleteTree(const NativePath& inPath, bool inWrittenAsDots) {
    if (!inPath.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    std::string path;
    struct stat status;
    if (SystemError error = Linux::BeginRemoval(inPath.Bytes(), inWrittenAsDots, path, status); error.Failed())
        return error;
    // A symbolic link passes this test as well as a directory; anything else, such as a regular
    // file, is refused before RemoveTree runs.
    if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) return SystemError::Of(ErrorKind::kNotADirectory);
    const Linux::RemovalOutcome outcome = Linux::RemoveTree(AT_FDCWD, path, path);
    // Runs after success too, with whatever error and item RemoveTree reported.
    RecordFailure(outcome.mError, outcome.mItem);
    return outcome.mError;
}

Answer<UInt32> GetMode(const NativePath& inPath) {
    struct stat status;
    if (!inPath.IsUsable()) return Answer<UInt32>{0, SystemError::Of(ErrorKind::kNotFound)};
    if (::stat(inPath.CString(), &status) != 0) return Answer<UInt32>{0, SystemError::FromErrno()};
    // Drops the file type but keeps set-user-ID, set-group-ID and sticky bits beside the
    // permissions: 040755 becomes 0755.
    return Success(static_cast<UInt32>(status.st_mode & 07777));
}

}} // namespace Tesk::Platform
