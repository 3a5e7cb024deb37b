// Directory trees on Linux: whole-directory reads, the bounded-descriptor walk,
// recursive removal and the hidden temporaries of copies.
#include "Linux/LinuxTrees.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "nuvacore/utility/Guid.h"

namespace Tesk { namespace Linux {

using nuvacore::posix::RetryOnInterrupt;
using nuvacore::posix::ScopedDescriptor;
using Platform::SystemError;

namespace {

// Room for the entries of an ordinary directory in one getdents64 call.
constexpr std::size_t kDirectoryBuffer = 64u * 1024u;

// O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the descriptor
// out of programs started during a walk.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Each character is looked at only after the one before it matched, so a short name is not read
// past its zero byte. Names such as "..." or ".x" give false.
bool IsDotOrDotDot(const char* inName) {
    return inName[0] == '.' && (inName[1] == 0 || (inName[1] == '.' && inName[2] == 0));
}

bool IsAccessFailure(SystemError inError) { return inError.Is(Platform::ErrorKind::kAccessDenied); }

} // namespace

// Packs the names into one string and refers to them by offset, since pointers would dangle when
// outNames grows. Entries "a" and "bc" give the offsets 0 and 2 with the lengths 1 and 2. Reading
// starts at the descriptor's current position, and after an error the outputs may hold part of the
// directory.
SystemError ReadDirectory(int inDescriptor, std::string& outNames, std::vector<RawEntry>& outEntries) {
    outNames.clear();
    outEntries.clear();
    std::unique_ptr<char[]> buffer(new char[kDirectoryBuffer]);
    for (;;) {
        const ssize_t count = RetryOnInterrupt([&] { return ::getdents64(inDescriptor, buffer.get(), kDirectoryBuffer); });
        if (count < 0) return SystemError::FromErrno();
        if (count == 0) return SystemError();
        for (ssize_t offset = 0; offset < count;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + offset);
            // Records differ in length, so d_reclen is what leads to the next one.
            offset += entry->d_reclen;
            if (IsDotOrDotDot(entry->d_name)) continue;
            const std::size_t length = std::strlen(entry->d_name);
            outEntries.push_back(RawEntry{static_cast<std::uint32_t>(outNames.size()),
                                          static_cast<std::uint32_t>(length), entry->d_type});
            // The zero byte is stored too, so that outNames.data() plus an offset can be passed to
            // system calls as a C string.
            outNames.append(entry->d_name, length + 1);
        }
    }
}

// ---------------------------------------------------------------- TreeWalk

SystemError TreeWalk::Open(int inDirectory, const std::string& inName, bool inFollow, const std::string& inPath) {
    mPath = WithoutTrailingSlashes(inPath);
    const int descriptor = RetryOnInterrupt(
        [&] { return ::openat(inDirectory, inName.c_str(), kDirectoryFlags | (inFollow ? 0 : O_NOFOLLOW)); });
    if (descriptor < 0) return SystemError::FromErrno();
    return Push(descriptor, inName, inFollow);
}

// Takes ownership of inDescriptor at once, so the error returns below close it. The path, the set
// of identities and the level list change only after the last check, which leaves the walk where
// it was when a directory is refused.
SystemError TreeWalk::Push(int inDescriptor, const std::string& inName, bool inFollow) {
    std::unique_ptr<Level> level(new Level);
    level->mDescriptor.Reset(inDescriptor);
    if (::fstat(inDescriptor, &level->mStatus) != 0) return SystemError::FromErrno();
    if (!S_ISDIR(level->mStatus.st_mode)) return SystemError::Of(Platform::ErrorKind::kNotADirectory);
    // Already on the way down: entering it again would loop.
    if (mOnTheWay.count(Identity::Of(level->mStatus)) != 0) return SystemError::FromCode(ELOOP);
    // With the entries held in memory, Next can go on with this level even after its descriptor
    // has been closed and reopened.
    if (mRead) {
        if (SystemError error = ReadDirectory(inDescriptor, level->mNames, level->mEntries); error.Failed())
            return error;
    }
    level->mName = inName;
    level->mFollowed = inFollow;
    // The top's path was already set by Open, so only deeper levels add their name. The check for
    // a slash keeps a walk from "/" at "/etc" instead of "//etc".
    if (!mLevels.empty()) {
        if (mPath.empty() || mPath.back() != '/') mPath.push_back('/');
        mPath.append(inName);
    }
    level->mPathLength = mPath.size();
    mOnTheWay.insert(Identity::Of(level->mStatus));
    mLevels.push_back(std::move(level));
    // The top and the deepest kOpenLevels - 1 keep their descriptors.
    if (mLevels.size() - mLowestOpen + 1 > kOpenLevels && mLowestOpen < mLevels.size() - 1) {
        // If kOpenLevels were 4, then with levels 0 to 4 and mLowestOpen at 1 the count is 5 - 1 +
        // 1 = 5, so level 1 is closed and 0, 2, 3 and 4 stay open. The closed level keeps its
        // status and name, from which Reopen finds it again.
        mLevels[mLowestOpen]->mDescriptor.Reset();
        ++mLowestOpen;
    }
    return SystemError();
}

SystemError TreeWalk::Enter(const std::string& inName, bool inFollow, bool* outLoop) {
    if (outLoop != nullptr) *outLoop = false;
    const int descriptor = RetryOnInterrupt(
        [&] { return ::openat(Descriptor(), inName.c_str(), kDirectoryFlags | (inFollow ? 0 : O_NOFOLLOW)); });
    if (descriptor < 0) return SystemError::FromErrno();
    const SystemError error = Push(descriptor, inName, inFollow);
    // This ELOOP comes from Push and means a directory already on the way down. One from openat
    // has been returned above as an ordinary error. A caller that passes outLoop gets success with
    // the flag set, and the walk has not moved.
    if (error.Code() == ELOOP && outLoop != nullptr) {
        *outLoop = true;
        return SystemError();
    }
    return error;
}

// Needs at least one level. On an error the parent is the deepest level but has no usable
// descriptor, so the caller must not go on working in it.
SystemError TreeWalk::Leave() {
    // The child is held until this method returns because Reopen uses its descriptor to open "..".
    std::unique_ptr<Level> child = std::move(mLevels.back());
    mLevels.pop_back();
    // Only directories on the current way down count as loops, so this one may be entered again by
    // another route.
    mOnTheWay.erase(Identity::Of(child->mStatus));
    if (mLevels.empty()) return SystemError();
    const std::size_t parent = mLevels.size() - 1;
    mPath.resize(mLevels[parent]->mPathLength);
    if (parent == 0 || parent >= mLowestOpen) return SystemError();
    SystemError error = Reopen(parent, child->mDescriptor.Get());
    mLowestOpen = parent;
    return error;
}

// Gets back the descriptor of a level that Push closed, accepting a directory only if its identity
// equals the one recorded on entry. inIndex must be at least 1; Leave sees to that, as the top
// stays open and serves as the last resort to start from.
SystemError TreeWalk::Reopen(std::size_t inIndex, int inChild) {
    Level& level = *mLevels[inIndex];
    const Identity wanted = Identity::Of(level.mStatus);
    struct stat status;
    // The usual case: the parent of the child just left.
    int descriptor = RetryOnInterrupt([&] { return ::openat(inChild, "..", kDirectoryFlags); });
    if (descriptor >= 0) {
        if (::fstat(descriptor, &status) == 0 && Identity::Of(status) == wanted) {
            level.mDescriptor.Reset(descriptor);
            return SystemError();
        }
        ::close(descriptor);
    }
    // Entered through a link (or moved): down again by name from the nearest open level.
    std::size_t from = inIndex - 1;
    while (from > 0 && !mLevels[from]->mDescriptor.IsOpen()) --from;
    ScopedDescriptor current;
    int base = mLevels[from]->mDescriptor.Get();
    for (std::size_t index = from + 1; index <= inIndex; ++index) {
        const Level& step = *mLevels[index];
        const int next = RetryOnInterrupt([&] {
            return ::openat(base, step.mName.c_str(), kDirectoryFlags | (step.mFollowed ? 0 : O_NOFOLLOW));
        });
        if (next < 0) return SystemError::FromErrno();
        // Closes the directory of the step before, which was needed just to open this one, so the
        // descent holds one extra descriptor however many levels it crosses.
        current.Reset(next);
        if (::fstat(next, &status) != 0) return SystemError::FromErrno();
        // The tree changed under the walk: going on would act on another directory.
        if (!(Identity::Of(status) == Identity::Of(step.mStatus))) return SystemError::FromCode(ESTALE);
        base = next;
    }
    // Levels passed on the way stay closed; each is reopened when Leave comes back to it.
    level.mDescriptor = std::move(current);
    return SystemError();
}

// The position moves on before the entry is returned, so after a subdirectory has been entered and
// left the parent continues with the following entry.
const RawEntry* TreeWalk::Next() {
    Level& level = Deepest();
    if (level.mNext >= level.mEntries.size()) return nullptr;
    return &level.mEntries[level.mNext++];
}

// ---------------------------------------------------------------- removal

namespace {

// Makes the directory inName of inDirectory (status inStatus) open to its owner.
bool Widen(int inDirectory, const char* inName, const struct stat& inStatus, TreeWalk::Level* outLevel,
           mode_t& outPrevious) {
    // Gives the owner read, write and search rights and keeps the other bits: 0500 becomes 0700. A
    // mode like 0750 already has them, so the answer is false and callers don't repeat an attempt
    // that could not end differently. With a null inName, inDirectory itself is changed.
    outPrevious = inStatus.st_mode & 07777;
    const mode_t wide = outPrevious | S_IRWXU;
    if (wide == outPrevious) return false;
    const int answer = inName != nullptr ? ::fchmodat(inDirectory, inName, wide, 0) : ::fchmod(inDirectory, wide);
    if (answer != 0) return false;
    if (outLevel != nullptr) {
        outLevel->mWidened = true;
        outLevel->mWidenedFrom = outPrevious;
    }
    return true;
}

// Works through the level's own descriptor, so it has to run before Leave gives the level up.
// Clearing the flag makes a second call do nothing.
void Restore(TreeWalk::Level& ioLevel) {
    if (!ioLevel.mWidened) return;
    ::fchmod(ioLevel.mDescriptor.Get(), ioLevel.mWidenedFrom);
    ioLevel.mWidened = false;
}

// Enters the directory inName of the walk's deepest level, widening it once
// when it refuses to be read.
SystemError EnterForRemoval(TreeWalk& ioWalk, int inDirectory, const std::string& inName) {
    // The loop flag is turned back into an ELOOP error at the end, because a removal cannot pass
    // over such a directory and still empty its parent.
    bool loop = false;
    SystemError error = ioWalk.Enter(inName, false, &loop);
    mode_t previous = 0;
    if (IsAccessFailure(error)) {
        struct stat status;
        if (::fstatat(inDirectory, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
            Widen(inDirectory, inName.c_str(), status, nullptr, previous)) {
            error = ioWalk.Enter(inName, false, &loop);
            if (error.Succeeded() && !loop) {
                // The level exists only since the second Enter, so the old mode is noted here for
                // a later Restore.
                ioWalk.Deepest().mWidened = true;
                ioWalk.Deepest().mWidenedFrom = previous;
            } else {
                ::fchmodat(inDirectory, inName.c_str(), previous, 0);
            }
        }
    }
    if (error.Succeeded() && loop) return SystemError::FromCode(ELOOP);
    return error;
}

// Opens the directory inName of inDirectory (status inStatus) as the walk's
// top, widening it once when it refuses to be read; false (the failure noted)
// when it cannot be opened.
bool OpenForRemoval(TreeWalk& ioWalk, int inDirectory, const std::string& inName, const struct stat& inStatus,
                    const std::string& inPath, RemovalOutcome& ioOutcome) {
    SystemError opened = ioWalk.Open(inDirectory, inName, false, inPath);
    mode_t previous = 0;
    bool widened = false;
    if (IsAccessFailure(opened) && Widen(inDirectory, inName.c_str(), inStatus, nullptr, previous)) {
        widened = true;
        opened = ioWalk.Open(inDirectory, inName, false, inPath);
    }
    if (opened.Failed()) {
        if (widened) ::fchmodat(inDirectory, inName.c_str(), previous, 0);
        ioOutcome.Note(opened, inPath);
        return false;
    }
    if (widened) {
        ioWalk.Top().mWidened = true;
        ioWalk.Top().mWidenedFrom = previous;
    }
    return true;
}

// Removes the empty directory inName of inDirectory, whose level widened it
// once when it refuses; the failure, or success.
SystemError RemoveEmptyDirectory(int inDirectory, const std::string& inName, TreeWalk::Level& ioParent) {
    if (::unlinkat(inDirectory, inName.c_str(), AT_REMOVEDIR) == 0) return SystemError();
    SystemError error = SystemError::FromErrno();
    mode_t unused = 0;
    if (IsAccessFailure(error) && !ioParent.mWidened && Widen(inDirectory, nullptr, ioParent.mStatus, &ioParent, unused))
        error = ::unlinkat(inDirectory, inName.c_str(), AT_REMOVEDIR) == 0 ? SystemError() : SystemError::FromErrno();
    return error;
}

// The deepest directory of the walk has no entries left: removes it and goes
// back up to its parent (at the top, removes the top inName of inDirectory).
// True when the walk is over.
bool FinishDirectory(TreeWalk& ioWalk, int inDirectory, const std::string& inName, const std::string& inPath,
                     RemovalOutcome& ioOutcome) {
    TreeWalk::Level& level = ioWalk.Deepest();
    if (ioWalk.Depth() == 0) {
        if (!level.mFailed && ::unlinkat(inDirectory, inName.c_str(), AT_REMOVEDIR) != 0) {
            ioOutcome.Note(SystemError::FromErrno(), inPath);
            level.mFailed = true;
        }
        if (level.mFailed) Restore(level);
        return true;
    }
    const std::string name = level.mName;
    const std::string path = ioWalk.Path();
    const bool failed = level.mFailed;
    const bool widened = level.mWidened;
    const mode_t widenedFrom = level.mWidenedFrom;
    if (failed) Restore(level);
    if (SystemError left = ioWalk.Leave(); left.Failed()) {
        // The way back up is lost: nothing more can be removed safely.
        ioOutcome.Note(left, ioWalk.Path());
        return true;
    }
    TreeWalk::Level& parent = ioWalk.Deepest();
    if (failed) {
        // What stays inside keeps its directories too.
        parent.mFailed = true;
        return false;
    }
    const int directory = parent.mDescriptor.Get();
    const SystemError error = RemoveEmptyDirectory(directory, name, parent);
    if (error.Failed()) {
        ioOutcome.Note(error, path);
        parent.mFailed = true;
        if (widened) ::fchmodat(directory, name.c_str(), widenedFrom, 0);
    }
    return false;
}

// Removes the entry inEntry of the walk's deepest directory when it is no
// directory, or enters it when it is one (to be emptied and removed later).
void RemoveOrEnter(TreeWalk& ioWalk, const RawEntry& inEntry, RemovalOutcome& ioOutcome) {
    TreeWalk::Level& level = ioWalk.Deepest();
    const int directory = level.mDescriptor.Get();
    const std::string name = ioWalk.NameOf(inEntry);
    unsigned char type = inEntry.mType;
    if (type == DT_UNKNOWN) {
        struct stat entryStatus;
        if (::fstatat(directory, name.c_str(), &entryStatus, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return;  // gone meanwhile
            ioOutcome.Note(SystemError::FromErrno(), ioWalk.PathOf(name));
            level.mFailed = true;
            return;
        }
        type = S_ISDIR(entryStatus.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR) {
        if (::unlinkat(directory, name.c_str(), 0) == 0) return;
        SystemError error = SystemError::FromErrno();
        mode_t unused = 0;
        if (IsAccessFailure(error) && !level.mWidened && Widen(directory, nullptr, level.mStatus, &level, unused)) {
            if (::unlinkat(directory, name.c_str(), 0) == 0) return;
            error = SystemError::FromErrno();
        }
        if (error.Is(Platform::ErrorKind::kNotFound)) return;
        if (!error.Is(Platform::ErrorKind::kIsADirectory)) {
            ioOutcome.Note(error, ioWalk.PathOf(name));
            level.mFailed = true;
            return;
        }
        // A directory after all (replaced since the read): removed as one.
    }
    const SystemError entered = EnterForRemoval(ioWalk, directory, name);
    if (entered.Failed()) {
        if (entered.Is(Platform::ErrorKind::kNotFound)) return;
        ioOutcome.Note(entered, ioWalk.PathOf(name));
        ioWalk.Deepest().mFailed = true;
    }
}

} // namespace

RemovalOutcome RemoveTree(int inDirectory, const std::string& inName, const std::string& inPath) {
    RemovalOutcome outcome;
    struct stat status;
    if (::fstatat(inDirectory, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        outcome.Note(SystemError::FromErrno(), inPath);
        return outcome;
    }
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(inDirectory, inName.c_str(), 0) != 0) outcome.Note(SystemError::FromErrno(), inPath);
        return outcome;
    }
    TreeWalk walk;
    if (!OpenForRemoval(walk, inDirectory, inName, status, inPath, outcome)) return outcome;
    // Depth first: each directory is removed once its entries are.
    for (;;) {
        const RawEntry* entry = walk.Next();
        if (entry != nullptr)
            RemoveOrEnter(walk, *entry, outcome);
        else if (FinishDirectory(walk, inDirectory, inName, inPath, outcome))
            return outcome;
    }
}

// Must be called directly after the failed call, and takes errno before lstat can change it. When
// "file/x" fails with ENOTDIR and lstat cannot reach it either, the answer is kNotFound; if lstat
// does find the path, the first error stands.
SystemError LookupError(const std::string& inPath) {
    const SystemError error = SystemError::FromErrno();
    struct stat status;
    if ((error.Is(Platform::ErrorKind::kNotADirectory) || error.Code() == ELOOP || error.Code() == ENAMETOOLONG) &&
        ::lstat(inPath.c_str(), &status) != 0)
        return SystemError::Of(Platform::ErrorKind::kNotFound);
    return error;
}

// A single slash is kept so the root does not turn into an empty path: "a//" gives "a" and "///"
// gives "/".
std::string WithoutTrailingSlashes(std::string inPath) {
    while (inPath.size() > 1 && inPath.back() == '/') inPath.pop_back();
    return inPath;
}

// Refuses paths written as dots (EINVAL) and the root (EBUSY), the latter by identity, so another
// spelling of "/" is caught as well. Refusals are recorded, whereas a failed lookup is just
// returned. outStatus is not filled when the dots are refused.
SystemError BeginRemoval(const std::string& inPath, bool inWrittenAsDots, std::string& outPath,
                         struct stat& outStatus) {
    outPath = WithoutTrailingSlashes(inPath);
    SystemError refusal;
    struct stat root;
    if (inWrittenAsDots)
        refusal = SystemError::FromCode(EINVAL);
    else if (::lstat(outPath.c_str(), &outStatus) != 0)
        return LookupError(outPath);
    else if (::stat("/", &root) == 0 && Identity::Of(outStatus) == Identity::Of(root))
        refusal = SystemError::FromCode(EBUSY);
    if (refusal.Failed()) {
        Platform::RecordFailure(refusal, outPath);
        return refusal;
    }
    const std::size_t slash = outPath.rfind('/');
    // The parent of "b" is ".", that of "/b" is "/" and that of "a/b" is "a". If it cannot be
    // opened, the sweep is left out and the removal still goes ahead.
    const std::string parent = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                           : outPath.substr(0, slash);
    ScopedDescriptor directory(RetryOnInterrupt([&] { return ::openat(AT_FDCWD, parent.c_str(), kDirectoryFlags); }));
    if (directory) SweepAbandonedTemporaries(directory.Get());
    return SystemError();
}

// ---------------------------------------------------------------- temporaries

namespace {

constexpr char kTemporaryPrefix[] = ".tesk-";
constexpr std::size_t kTemporaryPrefixLength = sizeof kTemporaryPrefix - 1;

// This host's name as it may stand in a file name.
const std::string& HostName() {
    // Worked out once per process. Other characters become '_', so "my host" gives "my_host", and
    // at most 64 are kept. The sweep compares against this same form, so any change here must hold
    // for making and recognising names alike.
    static const std::string sName = [] {
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string("localhost");
        std::string name;
        for (const char* c = buffer; *c != 0 && name.size() < 64; ++c) {
            const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                               *c == '.' || *c == '-' || *c == '_';
            name.push_back(plain ? *c : '_');
        }
        return name.empty() ? std::string("localhost") : name;
    }();
    return sName;
}

// The maker of a temporary: its process and host; false for a name of another form.
bool ParseTemporaryName(const char* inName, long& outProcess, std::string& outHost) {
    // Takes apart what NewTemporaryName builds: ".tesk-4711-0123456789abcdef-box" gives the
    // process 4711 and the host "box". The host is the whole rest, so it may contain dashes
    // itself.
    if (std::strncmp(inName, kTemporaryPrefix, kTemporaryPrefixLength) != 0) return false;
    const char* cursor = inName + kTemporaryPrefixLength;
    char* end = nullptr;
    errno = 0;
    outProcess = std::strtol(cursor, &end, 10);
    if (end == cursor || *end != '-' || errno != 0 || outProcess <= 0) return false;
    cursor = end + 1;
    // A name that ends early stops here, since its zero byte is not a hex digit.
    for (int i = 0; i < 16; ++i, ++cursor) {
        const char c = *cursor;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    if (*cursor != '-') return false;
    outHost = cursor + 1;
    return !outHost.empty();
}

bool ProcessRuns(long inProcess) {
    // Signal 0 delivers nothing and only tests whether the process exists; EPERM means that it
    // does but belongs to someone else. A number reused by a new process also counts as running,
    // which merely postpones the sweep.
    return ::kill(static_cast<pid_t>(inProcess), 0) == 0 || errno == EPERM;
}

// Directories looked through lately, and when.
class SweepLog {
public:
    // Checks and notes the time under one lock, so of several threads arriving together one does
    // the sweep.
    bool ShouldSweep(const Identity& inDirectory) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mSwept.find(inDirectory);
        if (found != mSwept.end() && now - found->second < std::chrono::seconds(1)) return false;
        // Bounds the memory; forgetting the times costs no more than a few repeated sweeps.
        if (mSwept.size() >= 256) mSwept.clear();
        mSwept[inDirectory] = now;
        return true;
    }

private:
    std::mutex mLock;
    std::unordered_map<Identity, std::chrono::steady_clock::time_point, IdentityHash> mSwept;
};

SweepLog& TheSweepLog() {
    static SweepLog* sLog = new SweepLog;  // never destroyed: copies may run while the library unloads
    return *sLog;
}

} // namespace

std::string NewTemporaryName() {
    std::string nonce;
    for (char c : nuvacore::utility::Guid::CreateUnique().AsString()) {
        // A GUID's dashes are dropped because ParseTemporaryName expects exactly 16 hex digits in
        // a row.
        if (c != '-' && nonce.size() < 16) nonce.push_back(c);
    }
    return kTemporaryPrefix + std::to_string(static_cast<long>(::getpid())) + "-" + nonce + "-" + HostName();
}

// Does not wait: false means that another open of the file holds the lock, or that locking failed.
// The lock lasts until the descriptors sharing this open are closed, including those inherited by
// a child process.
bool LockTemporary(int inDescriptor) {
    return RetryOnInterrupt([&] { return ::flock(inDescriptor, LOCK_EX | LOCK_NB); }) == 0;
}

void SweepAbandonedTemporaries(int inDirectory) {
    struct stat status;
    if (::fstat(inDirectory, &status) != 0 || !TheSweepLog().ShouldSweep(Identity::Of(status))) return;
    // Opened anew because reading moves the position, which the caller's descriptor would
    // otherwise share.
    ScopedDescriptor reader(RetryOnInterrupt([&] { return ::openat(inDirectory, ".", kDirectoryFlags); }));
    if (!reader) return;
    std::string names;
    std::vector<RawEntry> entries;
    if (ReadDirectory(reader.Get(), names, entries).Failed()) return;
    for (const RawEntry& entry : entries) {
        const char* name = names.data() + entry.mOffset;
        long process = 0;
        std::string host;
        // Process numbers mean nothing on another machine, so temporaries made by other hosts on a
        // shared file system are left alone.
        if (!ParseTemporaryName(name, process, host) || host != HostName() || ProcessRuns(process)) continue;
        struct stat item;
        if (::fstatat(inDirectory, name, &item, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(item.st_mode) || S_ISDIR(item.st_mode)) {
            ScopedDescriptor held(RetryOnInterrupt(
                [&] { return ::openat(inDirectory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
            // A lock still held means a live owner (one that inherited it, say).
            if (!held || !LockTemporary(held.Get())) continue;
            struct stat opened;
            // The name may have been given to something else between the two calls; the lock
            // counts only if it is on the item looked at. It is held through the removal, until
            // held goes out of scope.
            if (::fstat(held.Get(), &opened) != 0 || !(Identity::Of(opened) == Identity::Of(item))) continue;
            RemoveTree(inDirectory, name, name);
        } else {
            ::unlinkat(inDirectory, name, 0);
        }
    }
}

}} // namespace Tesk::Linux
