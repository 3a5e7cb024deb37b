// Whole-file operations of Tesk::File on real files in a scratch directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "Fixtures/ChildProcess.h"
#include "Fixtures/DebugCapture.h"
#include "Fixtures/FileTestSupport.h"
#include "Fixtures/ScratchTree.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "nuvacore/debug/Debug.h"

namespace {

using namespace scratch;
using Tesk::File;
using Tesk::FileTime;
using Tesk::Result;
using Tesk::String;

// The array is 22 bytes long with its terminator. Other tests pass or expect the 21 as a plain
// number, so a change of the text must be followed there.
constexpr char kTestText[] = "This is a test string";  // 21 bytes
// Unix time of 2001-01-01 00:00:00 UTC: 31 years hold 31 * 365 + 8 leap days = 11323 days, and
// 11323 * 86400 = 978307200. The date tests add it to build a Unix time and subtract it to get
// back to the count that File reports.
constexpr Tesk::SInt64 kSecondsTo2001 = 978307200;

// Gives access and modification time the same whole second. AT_SYMLINK_NOFOLLOW stamps a link
// itself and not its target. ASSERT_EQ needs a function returning void and leaves only this
// helper: the failure is recorded, but the calling test runs on.
void SetTimes(const std::string& inPath, time_t inModification) {
    const struct timespec times[2] = {{inModification, 0}, {inModification, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, inPath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Uses lstat, so a link is described as a link; the S_ISLNK checks depend on that. The result of
// the call is dropped, and a path that cannot be read gives the zeroed structure, with mode 0 and
// size 0. The word struct is needed because a function named stat hides the type name.
struct stat StatOf(const std::string& inPath) {
    struct stat status {};
    ::lstat(inPath.c_str(), &status);
    return status;
}

// A small tree: files with their own modes and times, a subdirectory, a link
// inside, and a name that is not UTF-8.
void MakeSampleTree(const std::string& inRoot) {
    MakeDir(inRoot);
    WriteFile(inRoot + "/a.txt", kTestText);
    ::chmod((inRoot + "/a.txt").c_str(), 0640);
    // The time is set after the contents are written, since writing would move it to the present.
    SetTimes(inRoot + "/a.txt", 1000000000);
    MakeDir(inRoot + "/sub");
    WriteFile(inRoot + "/sub/b.bin", std::string(100000, 'b'));
    // The bytes FF and FE never occur in valid UTF-8. The hyphen after them also ends the hex
    // escape, which would otherwise take in any hex digit that followed.
    WriteFile(inRoot + "/sub/\xff\xfe-raw", "raw");
    // The target is relative, so the same link text inside a copy leads to the copy's own a.txt
    // and not back to the original.
    ASSERT_EQ(::symlink("../a.txt", (inRoot + "/sub/link").c_str()), 0);
    ::chmod((inRoot + "/sub").c_str(), 0750);
    // Must stay the last step for this directory: creating b.bin, the raw name or the link in it
    // sets its modification time again.
    SetTimes(inRoot + "/sub", 1100000000);
}

void ExpectSameTree(const std::string& inOriginal, const std::string& inCopy) {
    // The two lists are compared first because the loop below walks only the original's names. An
    // extra item in the copy, such as one left from a replaced tree, is caught here and nowhere
    // else in this function.
    ASSERT_EQ(Tree(inOriginal), Tree(inCopy));
    for (const std::string& relative : Tree(inOriginal)) {
        const std::string from = inOriginal + "/" + relative;
        const std::string to = inCopy + "/" + relative;
        const struct stat a = StatOf(from);
        const struct stat b = StatOf(to);
        // st_mode holds the file type as well as the permission bits, so this also reports a link
        // copied as a file. That is why the branches below look only at the type of the original.
        EXPECT_EQ(a.st_mode, b.st_mode) << relative;
        if (S_ISREG(a.st_mode)) {
            EXPECT_EQ(ReadFile(from), ReadFile(to)) << relative;
            // Only whole seconds are compared; a difference in the nanoseconds goes unnoticed.
            EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << relative;
        } else if (S_ISDIR(a.st_mode)) {
            EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << relative;
        } else if (S_ISLNK(a.st_mode)) {
            // readlink writes no terminator. The zeroed arrays and the length of 255 leave a zero
            // at the end of whatever was read, which EXPECT_STREQ relies on.
            char x[256] = {}, y[256] = {};
            EXPECT_GT(::readlink(from.c_str(), x, sizeof x - 1), 0);
            EXPECT_GT(::readlink(to.c_str(), y, sizeof y - 1), 0);
            EXPECT_STREQ(x, y) << relative;
        }
    }
}

// No hidden temporary of a copy is left beside the destination.
void ExpectNoLeftovers(const std::string& inDirectory) {
    // rfind with start 0 can match only at the very beginning, so a result of 0 means the name
    // starts with the prefix. The other searches for ".tesk-" names use the same test.
    for (const std::string& name : Names(inDirectory)) EXPECT_NE(name.rfind(".tesk-", 0), 0u) << name;
}

// Makes writes beyond inBytes fail (EFBIG) while it lives: a real failure in
// the middle of a copy, also for root.
class ScFileSizeLimit {
public:
    // The limit belongs to the whole process, so while an object lives it also stops the test's
    // own writes beyond inBytes. Files needed for a test must be written before it is made.
    explicit ScFileSizeLimit(rlim_t inBytes) {
        ::getrlimit(RLIMIT_FSIZE, &mPrevious);
        // The default action of SIGXFSZ ends the process. It is ignored before the limit is
        // lowered, so that a write over the limit returns an error, and the destructor goes the
        // other way round: limit first, handler second.
        mPreviousHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = mPrevious;
        // Only the soft limit changes. The hard limit stays as it was, so the destructor may raise
        // the soft one again without special rights.
        limit.rlim_cur = inBytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &mPrevious);
        ::signal(SIGXFSZ, mPreviousHandler);
    }

private:
    struct rlimit mPrevious {};
    sighandler_t mPreviousHandler;
};

// A directory of four such files of 256 MiB: a copy that runs for a while.
void MakeLargeTree(const std::string& inRoot) {
    MakeDir(inRoot);
    // The cast comes before the shift, so the size is computed as off_t: 256 << 20 = 268435456
    // bytes for each part, 1 GiB for the four together.
    for (int i = 0; i < 4; ++i) MakeAllocatedFile(inRoot + "/part" + std::to_string(i), off_t(256) << 20);
}

// ---------------------------------------------------------------- copy

TEST(FileCopy, CopiesAFileWithModeAndTime) {
    ScratchDirectory dir;
    WriteFile(dir / "source.txt", kTestText);
    ::chmod((dir / "source.txt").c_str(), 0604);
    SetTimes(dir / "source.txt", 1200000000);
    ASSERT_EQ(File::Copy(S(dir / "source.txt"), S(dir / "copy.txt")), Tesk::kSuccess);
    EXPECT_EQ(ReadFile(dir / "copy.txt"), kTestText);
    // The mask 07777 removes the file type and keeps the permission, setuid, setgid and sticky
    // bits. 0604 gives others more than the group, which a usual umask does not produce, so a
    // match shows that the mode came from the source.
    EXPECT_EQ(StatOf(dir / "copy.txt").st_mode & 07777, 0604u);
    EXPECT_EQ(StatOf(dir / "copy.txt").st_mtim.tv_sec, 1200000000);
    ExpectNoLeftovers(dir.Root());
}

TEST(FileCopy, ReplacesWhatHasTheName) {
    struct Case {
        const char* name;
        bool sourceIsDirectory;
        bool destinationIsDirectory;
    };
    // The four cases pair each kind of source with each kind of destination, since a directory
    // cannot simply be renamed over a file or over a directory that is not empty.
    for (const Case& c : {Case{"file over file", false, false}, Case{"file over tree", false, true},
                          Case{"tree over file", true, false}, Case{"tree over tree", true, true}}) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        if (c.sourceIsDirectory)
            MakeSampleTree(dir / "source");
        else
            WriteFile(dir / "source", kTestText);
        if (c.destinationIsDirectory) {
            MakeDir(dir / "target");
            // The source has no item of this name. If the copy were merged into the old directory
            // instead of taking its place, "old" would remain and the comparison of the names
            // would fail.
            WriteFile(dir / "target/old", "old");
        } else {
            WriteFile(dir / "target", "old contents");
        }
        ASSERT_EQ(File::Copy(S(dir / "source"), S(dir / "target")), Tesk::kSuccess);
        if (c.sourceIsDirectory)
            ExpectSameTree(dir / "source", dir / "target");
        else
            EXPECT_EQ(ReadFile(dir / "target"), kTestText);
        ExpectNoLeftovers(dir.Root());
    }
}

TEST(FileCopy, CopiesATreeKeepingLinksAndRawNames) {
    ScratchDirectory dir;
    MakeSampleTree(dir / "tree");
    MakeDir(dir / "out");
    ASSERT_EQ(File::Copy(S(dir / "tree"), S(dir / "out/copy")), Tesk::kSuccess);
    ExpectSameTree(dir / "tree", dir / "out/copy");
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "out/copy/sub/link").st_mode));
    EXPECT_EQ(ReadFile(dir / "out/copy/sub/\xff\xfe-raw"), "raw");
}

TEST(FileCopy, DestinationEndingWithSlashKeepsTheSourceName) {
    ScratchDirectory dir;
    WriteFile(dir / "name.txt", kTestText);
    MakeDir(dir / "into");
    // The slash makes the destination a folder to copy into: "into/" and the source's last part
    // "name.txt" give "into/name.txt". The folder must not be replaced by the file.
    ASSERT_EQ(File::Copy(S(dir / "name.txt"), S(dir / "into/")), Tesk::kSuccess);
    EXPECT_EQ(ReadFile(dir / "into/name.txt"), kTestText);
}

TEST(FileCopy, IntoItsOwnSubdirectoryEnds) {
    ScratchDirectory dir;
    MakeSampleTree(dir / "tree");
    // The names are taken before the copy, because afterwards the tree contains the copy too. The
    // result must match the tree as it was at the start, without a further "sub/again" inside
    // "again".
    const std::vector<std::string> before = Tree(dir / "tree");
    ASSERT_EQ(File::Copy(S(dir / "tree"), S(dir / "tree/sub/again")), Tesk::kSuccess);
    EXPECT_EQ(Tree(dir / "tree/sub/again"), before);
}

TEST(FileCopy, FailuresAreBareAndLeaveTheDestinationAsItWas) {
    ScratchDirectory dir;
    WriteFile(dir / "target", "keep me");
    // Nothing at the source; a missing destination directory.
    EXPECT_EQ(File::Copy(S(dir / "missing"), S(dir / "target")), Tesk::kBareFailure);
    WriteFile(dir / "source", kTestText);
    // Missing parent directories are not created; the copy fails instead.
    EXPECT_EQ(File::Copy(S(dir / "source"), S(dir / "no/such/dir/x")), Tesk::kBareFailure);
    EXPECT_EQ(File::Copy(String(), S(dir / "target")), Tesk::kBareFailure);

    // A tree whose copy fails part way (a file beyond the size limit).
    MakeDir(dir / "tree");
    WriteFile(dir / "tree/small", "small");
    // With the limit of 64 * 1024 = 65536 bytes set below, the 5 bytes of "small" fit, while this
    // file of 1048576 bytes fails after its first 64 KiB.
    WriteFile(dir / "tree/large", std::string(1 << 20, 'x'));
    MakeDir(dir / "old");
    WriteFile(dir / "old/precious", "precious");
    {
        ScFileSizeLimit limit(64 * 1024);
        EXPECT_EQ(File::Copy(S(dir / "tree"), S(dir / "old")), Tesk::kBareFailure);
        // Copy gives no reason for a failure, CopyWithProgress does. The system's "file too large"
        // is reported under the result for a full disk, and the exact cause is kept in the last
        // system error.
        EXPECT_EQ(File::CopyWithProgress(S(dir / "tree/large"), S(dir / "target"), nullptr, nullptr), Tesk::eDiskFull);
        EXPECT_EQ(Tesk::GetLastSystemErrorText(), "file too large");
        // Both calls fail with the same text. Without clearing it, the check after the second call
        // could pass on what the first one left.
        Tesk::ClearLastSystemError();
        EXPECT_EQ(File::CopyWithProgress(S(dir / "tree"), S(dir / "old"), nullptr, nullptr), Tesk::eDiskFull);
        EXPECT_EQ(Tesk::GetLastSystemErrorText(), "file too large");
        // The path names the source item inside the tree, not the tree itself nor the item's
        // temporary counterpart.
        EXPECT_EQ(Tesk::GetLastSystemErrorPath(), dir / "tree/large") << "the item that failed";
    }
    // Checked after the limit has ended. The old directory must hold exactly what it held before,
    // with nothing of the partial tree in it.
    EXPECT_EQ(Names(dir / "old"), std::vector<std::string>{"precious"});
    EXPECT_EQ(ReadFile(dir / "old/precious"), "precious");
    EXPECT_EQ(ReadFile(dir / "target"), "keep me");
    ExpectNoLeftovers(dir.Root());
}

TEST(FileCopy, ShortReadsOfProcFilesAreCopiedWhole) {
    // /proc files report a size of 0 and still hold text.
    ScratchDirectory dir;
    // A copy that went by the reported size would stop at 0 bytes and could still count as a
    // success, so the text itself is looked for in the result.
    ASSERT_EQ(File::Copy(S("/proc/self/status"), S(dir / "status")), Tesk::kSuccess);
    EXPECT_NE(ReadFile(dir / "status").find("Name:"), std::string::npos);
}

// ---------------------------------------------------------------- copy with progress

struct ProgressLog {
    int calls = 0;
    // The number of the call that gets the answer false. Calls are counted from 1, so 0 never
    // matches and the copy runs to its end.
    int answerFalseAtCall = 0;  // 0: never
    float lastFraction = -1.0f;
    bool fractionsInRange = true;
    // Filled by the first call. Until then it is the id that stands for no thread, so a log that
    // was never called differs from every running thread.
    std::thread::id thread;
    bool sameThread = true;
};

// Records what it is told and answers true except at the call chosen in answerFalseAtCall. With 1
// there, the first call raises calls to 1, the two are equal and the copy is told to stop.
bool LogProgress(float inFraction, void* inUserData) {
    ProgressLog& log = *static_cast<ProgressLog*>(inUserData);
    ++log.calls;
    if (log.calls == 1) log.thread = std::this_thread::get_id();
    log.sameThread = log.sameThread && log.thread == std::this_thread::get_id();
    // Once false, the flag stays false, so one fraction out of range is still seen after the copy.
    // NaN fails both comparisons and counts as out of range.
    log.fractionsInRange = log.fractionsInRange && inFraction >= 0.0f && inFraction <= 1.0f;
    log.lastFraction = inFraction;
    return log.calls != log.answerFalseAtCall;
}

TEST(FileCopyWithProgress, CopiesAndReportsOnTheCallingThread) {
    ScratchDirectory dir;
    MakeSampleTree(dir / "tree");
    WriteFile(dir / "copy", "to be replaced");
    ProgressLog log;
    ASSERT_EQ(File::CopyWithProgress(S(dir / "tree"), S(dir / "copy"), LogProgress, &log), Tesk::kSuccess);
    ExpectSameTree(dir / "tree", dir / "copy");
    EXPECT_GE(log.calls, 1);
    EXPECT_TRUE(log.fractionsInRange);
    EXPECT_TRUE(log.sameThread);
    // sameThread alone would also hold if all reports came from one worker thread. This ties them
    // to the thread that called CopyWithProgress.
    EXPECT_EQ(log.thread, std::this_thread::get_id());
}

TEST(FileCopyWithProgress, ReplacesWhatHasTheNameWithOrWithoutAProgressFunction) {
    for (const bool withProgress : {false, true}) {
        for (const bool tree : {false, true}) {
            SCOPED_TRACE(std::string(withProgress ? "with" : "without") + " progress, " + (tree ? "tree" : "file"));
            // Each combination gets its own directory, so the check for leftovers concerns only
            // the copy just made.
            ScratchDirectory dir;
            if (tree)
                MakeSampleTree(dir / "source");
            else
                WriteFile(dir / "source", kTestText);
            WriteFile(dir / "target", "old contents");
            ProgressLog log;
            ASSERT_EQ(File::CopyWithProgress(S(dir / "source"), S(dir / "target"), withProgress ? LogProgress : nullptr,
                                             &log),
                      Tesk::kSuccess);
            if (tree)
                ExpectSameTree(dir / "source", dir / "target");
            else
                EXPECT_EQ(ReadFile(dir / "target"), kTestText);
            ExpectNoLeftovers(dir.Root());
        }
    }
}

TEST(FileCopyWithProgress, FalseAtTheFirstCallCancelsAndTouchesNothing) {
    ScratchDirectory dir;
    WriteFile(dir / "source", kTestText);
    WriteFile(dir / "target", "keep me");
    ProgressLog log;
    log.answerFalseAtCall = 1;
    // The refusal at the first report must come back as a cancellation and not as a failure of the
    // copy, with the old target still in place.
    EXPECT_EQ(File::CopyWithProgress(S(dir / "source"), S(dir / "target"), LogProgress, &log),
              Tesk::eOperationCancelled);
    EXPECT_EQ(ReadFile(dir / "target"), "keep me");
    ExpectNoLeftovers(dir.Root());
}

TEST(FileCopyWithProgress, MapsFailures) {
    ScratchDirectory dir;
    // A null progress function is allowed. The missing source is named as such here, while Copy
    // answers the same case with its bare failure.
    EXPECT_EQ(File::CopyWithProgress(S(dir / "missing"), S(dir / "x"), nullptr, nullptr), Tesk::eFileNotFound);
    EXPECT_FALSE(Exists(dir / "x"));
}

// Answers true at the first call (0, before the copy starts) and false at
// the first later one that shows data copied, noting the fraction it was given.
struct MiddleCancel {
    int calls = 0;
    float fractionAtCancel = -1.0f;
};

bool CancelOnceUnderWay(float inFraction, void* inUserData) {
    MiddleCancel& cancel = *static_cast<MiddleCancel*>(inUserData);
    // A first report that is not 0 is answered with false and leaves fractionAtCancel at -1, so
    // the tests that expect a cancel above 0 fail. Reports of 0, 0 and 0.3 are answered true, true
    // and false, with calls at 3 and 0.3 noted.
    if (++cancel.calls == 1) return inFraction == 0.0f;
    if (inFraction == 0.0f) return true;
    cancel.fractionAtCancel = inFraction;
    return false;
}

TEST(FileCopyWithProgress, CancelInTheMiddleLeavesTheDestinationAndNoTemporary) {
    // A file large enough that the copy is still running at the second report
    // (a quarter second in); allocated, not written, so making it costs nothing.
    ScratchDirectory dir;
    WriteFile(dir / "target", "keep me");
    // Tries 256 MiB, 512 MiB and 1 GiB in turn and stops at the first size whose copy could be
    // cancelled. On a fast disk the smaller ones may end too early.
    for (off_t size = off_t(256) << 20; size <= (off_t(1) << 30); size *= 2) {
        MakeAllocatedFile(dir / "large", size);
        MiddleCancel cancel;
        const Result result = File::CopyWithProgress(S(dir / "large"), S(dir / "target"), CancelOnceUnderWay, &cancel);
        if (result == Tesk::kSuccess) {
            // Done before the second report, or already being put in place
            // when it came (too late to cancel): try a larger file.
            WriteFile(dir / "target", "keep me");
            continue;
        }
        EXPECT_EQ(result, Tesk::eOperationCancelled);
        // Together these show that the cancel came from a report in the middle: not the first one,
        // some data copied, and not all of it.
        EXPECT_GE(cancel.calls, 2);
        EXPECT_GT(cancel.fractionAtCancel, 0.0f);
        EXPECT_LT(cancel.fractionAtCancel, 1.0f);
        EXPECT_EQ(ReadFile(dir / "target"), "keep me");
        // The complete list is compared, so a temporary left under any name is found, not only one
        // with the usual prefix.
        EXPECT_EQ(Names(dir.Root()), (std::vector<std::string>{"large", "target"}));
        return;
    }
    FAIL() << "every copy ended before a report could cancel it";
}

TEST(FileCopyWithProgress, CancelInTheMiddleOfATree) {
    ScratchDirectory dir;
    MakeLargeTree(dir / "tree");
    MakeDir(dir / "target");
    WriteFile(dir / "target/old", "old");
    MiddleCancel cancel;
    const Result result = File::CopyWithProgress(S(dir / "tree"), S(dir / "target"), CancelOnceUnderWay, &cancel);
    // The tree has a fixed size and is not enlarged for another try, so a copy that finishes first
    // proves nothing and the test is skipped.
    if (result == Tesk::kSuccess) GTEST_SKIP() << "the copy ended before its second report";
    EXPECT_EQ(result, Tesk::eOperationCancelled);
    EXPECT_EQ(Names(dir / "target"), std::vector<std::string>{"old"});
    EXPECT_EQ(Names(dir.Root()), (std::vector<std::string>{"target", "tree"}));
}

// ---------------------------------------------------------------- hidden temporaries

// This host's name as temporaries carry it.
std::string HostPart() {
    // Must build the same text as File does. If the two differed, the abandoned temporaries made
    // below would look like another host's and would be kept. The array is zeroed and one byte
    // held back, so the name ends with a zero even if it is cut.
    char buffer[256] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    std::string name;
    // Takes at most 64 characters and turns all but letters, digits, dot, hyphen and underscore
    // into an underscore: "my host" becomes "my_host". The cast is needed because isalnum is
    // undefined for negative values.
    for (const char* c = buffer; *c != 0 && name.size() < 64; ++c)
        name.push_back(std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-' || *c == '_' ? *c : '_');
    return name.empty() ? "localhost" : name;
}

// For process 4711 on a host called box, the nonce "00000000000000aa" gives
// ".tesk-4711-00000000000000aa-box". The process number and the host are what tell a live
// temporary from an abandoned one.
std::string TemporaryNameOf(pid_t inProcess, const char* inNonce) {
    return ".tesk-" + std::to_string(inProcess) + "-" + inNonce + "-" + HostPart();
}

// A process that has ended (and been reaped): its number names no one for now.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    // _exit ends the child at once, without running exit handlers or flushing buffers that it
    // shares in copy with the test program. The wait that follows matters too: a child that has
    // not been reaped still occupies its number.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(FileTemporaries, AbandonedOnesAreRemovedLiveOnesKept) {
    ScratchDirectory dir;
    const pid_t ended = EndedProcess();
    // Abandoned: its maker is gone and nobody holds its lock.
    const std::string abandonedTree = dir / TemporaryNameOf(ended, "0123456789abcdef");
    MakeDir(abandonedTree);
    // The directory is not empty, so removing it takes a walk through its contents; a plain rmdir
    // would fail.
    MakeDir(abandonedTree + "/inner");
    WriteFile(abandonedTree + "/inner/partial", std::string(4096, 'p'));
    const std::string abandonedFile = dir / TemporaryNameOf(ended, "fedcba9876543210");
    WriteFile(abandonedFile, "partial");
    // Live: made by this process (a copy in another thread, say).
    const std::string live = dir / TemporaryNameOf(::getpid(), "00000000000000aa");
    WriteFile(live, "live");
    // Its maker gone, but its lock still held (by a process it handed it to).
    const std::string handedOn = dir / TemporaryNameOf(ended, "00000000000000bb");
    WriteFile(handedOn, "held");
    // Opened before the fork, so parent and child share one open file and with it one flock lock.
    // The lock lasts until both have closed it.
    const int held = ::open(handedOn.c_str(), O_RDONLY);
    // The child writes a byte once it has the lock and the parent reads it before it copies.
    // Without this the copy could run while the file is still unlocked and rightly take it for
    // abandoned.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::flock(held, LOCK_EX);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // Not ours to judge: another host's, and a name of another form.
    const std::string otherHost = dir / (".tesk-" + std::to_string(ended) + "-0000000000000000-elsewhere.example");
    WriteFile(otherHost, "x");
    // Starts with the prefix and a number but does not go on in the form above. The prefix alone
    // must not be enough to have a file removed.
    const std::string otherForm = dir / ".tesk-12345678-1234-1234-1234-123456789abc";
    WriteFile(otherForm, "x");

    WriteFile(dir / "source", kTestText);
    // The cleanup is part of an ordinary copy: writing to a name in this directory is what removes
    // the abandoned items beside it.
    ASSERT_EQ(File::Copy(S(dir / "source"), S(dir / "copy")), Tesk::kSuccess);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(held);
    EXPECT_FALSE(Exists(abandonedTree));
    EXPECT_FALSE(Exists(abandonedFile));
    EXPECT_TRUE(Exists(live));
    EXPECT_TRUE(Exists(handedOn));
    EXPECT_TRUE(Exists(otherHost));
    EXPECT_TRUE(Exists(otherForm));
    EXPECT_EQ(ReadFile(dir / "copy"), kTestText);
}

// Runs a copy in a child and kills it once it is under way (a hidden
// temporary exists, or a moment has passed for an unnamed one). False when
// the copy ended before it could be killed.
bool KillCopyMidway(const std::string& inSource, const std::string& inDestination, const std::string& inDirectory) {
    const pid_t child = ::fork();
    // The child ends inside this line with the result as its exit code and never returns to the
    // test, whose scratch directory belongs to the parent.
    if (child == 0) ::_exit(File::Copy(S(inSource), S(inDestination)) == Tesk::kSuccess ? 0 : 1);
    // Looks about once a millisecond, at most 200 times. An unnamed temporary is never seen, so
    // that case runs through the whole wait before the kill.
    for (int wait = 0; wait < 200; ++wait) {
        bool started = false;
        for (const std::string& name : Names(inDirectory)) started = started || name.rfind(".tesk-", 0) == 0;
        if (started) break;
        ::usleep(1000);
    }
    ::usleep(20000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended earlier stays a zombie until the wait, so its number cannot have passed
    // to another process when the signal is sent. Its status then shows a normal exit and the
    // answer is false.
    return WIFSIGNALED(status);
}

TEST(FileTemporaries, AKilledCopyLeavesNothingTheNextCopyKeeps) {
    ScratchDirectory dir;
    // A file: its temporary has no name, so nothing is left at all.
    MakeAllocatedFile(dir / "large", off_t(1) << 30);
    MakeDir(dir / "out");
    WriteFile(dir / "out/target", "keep me");
    if (KillCopyMidway(dir / "large", dir / "out/target", dir / "out")) {
        EXPECT_EQ(ReadFile(dir / "out/target"), "keep me");
        EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"target"});
    } else {
        // The copy finished and replaced the target. Its text is put back because the last check
        // of the test expects it in either case.
        WriteFile(dir / "out/target", "keep me");
    }
    // A tree: a hidden directory stays behind, and goes with the next copy there.
    MakeLargeTree(dir / "tree");
    if (!KillCopyMidway(dir / "tree", dir / "out/tree", dir / "out")) GTEST_SKIP() << "the copy ended first";
    bool leftBehind = false;
    for (const std::string& name : Names(dir / "out")) leftBehind = leftBehind || name.rfind(".tesk-", 0) == 0;
    EXPECT_TRUE(leftBehind);
    WriteFile(dir / "small", kTestText);
    // The next copy goes to another name in the same folder. That is enough to remove the hidden
    // directory, since the cleanup concerns the folder and not one destination.
    ASSERT_EQ(File::Copy(S(dir / "small"), S(dir / "out/small")), Tesk::kSuccess);
    EXPECT_EQ(Names(dir / "out"), (std::vector<std::string>{"small", "target"}));
    EXPECT_EQ(ReadFile(dir / "out/target"), "keep me");
}

// Removes, at the second report, the first item inside the copy's hidden temporary.
struct Disturbance {
    std::string directory;
    int calls = 0;
    bool removed = false;
};

bool DisturbAtSecondCall(float, void* inUserData) {
    Disturbance& disturbance = *static_cast<Disturbance*>(inUserData);
    // The first report comes before the copy starts, when there is no temporary yet. The second is
    // the earliest moment at which something can be inside it.
    if (++disturbance.calls != 2) return true;
    for (const std::string& name : Names(disturbance.directory)) {
        if (name.rfind(".tesk-", 0) != 0) continue;
        for (const std::string& inside : Names(disturbance.directory + "/" + name)) {
            // unlink does not remove directories, so this works on the plain files of the large
            // tree. The result is kept so that the test can skip when nothing was removed.
            disturbance.removed = ::unlink((disturbance.directory + "/" + name + "/" + inside).c_str()) == 0;
            break;
        }
    }
    // Always tells the copy to go on. A failure afterwards is then due to the missing item and not
    // to a cancel.
    return true;
}

// A FIFO put in a file's place while a copy looks at it is never opened to be
// read: the copy would wait for a writer for ever. The two names swap places
// without pause; whatever each copy finds, it returns.
TEST(FileCopy, AFIFOSwappedInForTheSourceNeverKeepsTheCopyWaiting) {
    ScratchDirectory dir;
    WriteFile(dir / "source", kTestText);
    ASSERT_EQ(::mkfifo((dir / "other").c_str(), 0644), 0);
    // A hard link to the same FIFO. "source" and "other" change their meaning all the time, while
    // "fifo" can be relied on to reach the FIFO.
    ASSERT_EQ(::link((dir / "other").c_str(), (dir / "fifo").c_str()), 0) << "a name of the FIFO that stays";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // RENAME_EXCHANGE swaps the two names in one step, so neither is ever missing. The copy
        // meets either the file or the FIFO, not a gap between two renames.
        while (!stop.load())
            ::renameat2(AT_FDCWD, (dir / "source").c_str(), AT_FDCWD, (dir / "other").c_str(), RENAME_EXCHANGE);
    });
    int copies = 0;
    const bool returned = FileTestSupport::ReturnsWithoutThePeer(dir / "fifo", [&] {
        // Copies are repeated for two seconds to hit many different moments of the swap. Their
        // results are ignored, because failing on a FIFO is as acceptable as copying the file.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            (void)File::Copy(S(dir / "source"), S(dir / "copy"));
            ++copies;
        }
    }, 12);
    // The flag must be set before the join, or the swapper would loop for ever. The join comes
    // before the checks, as destroying a thread that can still be joined ends the program.
    stop.store(true);
    swapper.join();
    EXPECT_TRUE(returned) << "a copy waited on the FIFO after " << copies << " copies";
    EXPECT_GT(copies, 0);
}

TEST(FileCopyWithProgress, ATemporaryChangedUnderTheCopyFailsAndLeavesTheDestination) {
    ScratchDirectory dir;
    MakeLargeTree(dir / "tree");
    MakeDir(dir / "target");
    WriteFile(dir / "target/old", "old");
    Disturbance disturbance;
    // The temporary is made beside the destination. The destination is dir/target, so it is the
    // scratch root that has to be searched.
    disturbance.directory = dir.Root();
    const Result result = File::CopyWithProgress(S(dir / "tree"), S(dir / "target"), DisturbAtSecondCall, &disturbance);
    if (!disturbance.removed) GTEST_SKIP() << "the copy ended before it could be disturbed";
    EXPECT_FALSE(Tesk::ResultSucceeded(result));
    // The error names something at or below the temporary, which shows that the copy noticed the
    // missing item there and did not fail for another reason.
    EXPECT_EQ(Tesk::GetLastSystemErrorPath().rfind(dir / ".tesk-", 0), 0u) << Tesk::GetLastSystemErrorPath();
    EXPECT_EQ(Names(dir / "target"), std::vector<std::string>{"old"});
    EXPECT_EQ(Names(dir.Root()), (std::vector<std::string>{"target", "tree"}));
}

// ---------------------------------------------------------------- sparse files

TEST(FileCopy, SparseFilesKeepTheirHoles) {
    ScratchDirectory dir;
    constexpr off_t kSize = off_t(64) << 20;
    {
        const int out = ::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        // ftruncate gives the file its 64 MiB without storing data. The two writes then leave
        // small islands at 32 MiB and in the last 3 bytes, with holes before and between them.
        ASSERT_EQ(::ftruncate(out, kSize), 0);
        ASSERT_EQ(::pwrite(out, "middle", 6, kSize / 2), 6);
        ASSERT_EQ(::pwrite(out, "end", 3, kSize - 3), 3);
        ::close(out);
    }
    // st_blocks counts units of 512 bytes whatever the block size of the file system. If the
    // source already takes up its full length, there are no holes to keep.
    if (StatOf(dir / "sparse").st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system keeps no holes";
    ASSERT_EQ(File::Copy(S(dir / "sparse"), S(dir / "copy")), Tesk::kSuccess);
    const struct stat copy = StatOf(dir / "copy");
    EXPECT_EQ(copy.st_size, kSize);
    // Allows 1 MiB for the few bytes of data and the rounding to blocks, far below the 64 MiB that
    // filled holes would take.
    EXPECT_LE(copy.st_blocks * 512, 1 << 20) << "the holes were filled";
    EXPECT_EQ(ReadFile(dir / "copy"), ReadFile(dir / "sparse"));
    // The same inside a tree, with a hole at the end.
    MakeDir(dir / "tree");
    {
        const int out = ::open((dir / "tree/tail").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::pwrite(out, "start", 5, 0), 5);
        // The file ends in a hole after 5 bytes of data. A copy that only carried over the data
        // would be 5 bytes long, so the length has to be set on its own.
        ASSERT_EQ(::ftruncate(out, kSize), 0);
        ::close(out);
    }
    ASSERT_EQ(File::Copy(S(dir / "tree"), S(dir / "treecopy")), Tesk::kSuccess);
    EXPECT_EQ(StatOf(dir / "treecopy/tail").st_size, kSize);
    EXPECT_LE(StatOf(dir / "treecopy/tail").st_blocks * 512, 1 << 20);
    EXPECT_EQ(ReadFile(dir / "treecopy/tail"), ReadFile(dir / "tree/tail"));
}

// ---------------------------------------------------------------- move

TEST(FileMove, RenamesAndNeverReplaces) {
    ScratchDirectory dir;
    WriteFile(dir / "a", kTestText);
    ASSERT_EQ(File::Move(S(dir / "a"), S(dir / "b")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "b"), kTestText);

    WriteFile(dir / "c", "other");
    // Unlike Copy, Move refuses a name that is taken, and both files must keep their contents.
    EXPECT_EQ(File::Move(S(dir / "b"), S(dir / "c")), Tesk::eFileAlreadyExists);
    EXPECT_EQ(ReadFile(dir / "b"), kTestText);
    EXPECT_EQ(ReadFile(dir / "c"), "other");

    EXPECT_EQ(File::Move(S(dir / "missing"), S(dir / "d")), Tesk::eFileNotFound);
    EXPECT_EQ(File::Move(String(), S(dir / "d")), Tesk::eFileNotFound);
}

TEST(FileMove, MovesALinkItself) {
    ScratchDirectory dir;
    WriteFile(dir / "target", kTestText);
    // The target is relative to the link's folder, and the move stays in that folder, so the moved
    // link still leads to the file.
    ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
    ASSERT_EQ(File::Move(S(dir / "link"), S(dir / "moved")), Tesk::kSuccess);
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "moved").st_mode));
    EXPECT_EQ(ReadFile(dir / "target"), kTestText);
}

TEST(FileMove, AcrossFileSystemsCopiesThenRemoves) {
    ScratchDirectory dir;
    // A rename cannot cross file systems, so two different devices are needed to make Move copy.
    // The test is skipped where /dev/shm gives no second one.
    if (DeviceOf("/dev/shm") == 0 || DeviceOf("/dev/shm") == DeviceOf(dir.Root()))
        GTEST_SKIP() << "/dev/shm is not another file system here";
    ScratchDirectory other("/dev/shm");
    MakeSampleTree(dir / "tree");
    // The source is gone after the move, so a second tree built by the same steps is kept for the
    // comparison.
    MakeSampleTree(dir / "reference");
    ASSERT_EQ(File::Move(S(dir / "tree"), S(other / "moved")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "tree"));
    ExpectSameTree(dir / "reference", other / "moved");

    // Still never replacing.
    WriteFile(dir / "file", kTestText);
    WriteFile(other / "taken", "taken");
    EXPECT_EQ(File::Move(S(dir / "file"), S(other / "taken")), Tesk::eFileAlreadyExists);
    EXPECT_EQ(ReadFile(dir / "file"), kTestText);
    EXPECT_EQ(ReadFile(other / "taken"), "taken");
    // The copying half of such a move works in the destination's folder, so that is where a
    // temporary could be left.
    ExpectNoLeftovers(other.Root());
}

// ---------------------------------------------------------------- delete

TEST(FileDelete, RemovesFilesEmptyDirectoriesAndLinksThemselves) {
    ScratchDirectory dir;
    WriteFile(dir / "file", kTestText);
    MakeDir(dir / "empty");
    MakeDir(dir / "full");
    WriteFile(dir / "full/inside", kTestText);
    ASSERT_EQ(::symlink("full", (dir / "link").c_str()), 0);

    EXPECT_EQ(File::Delete(S(dir / "file")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "file"));
    EXPECT_EQ(File::Delete(S(dir / "file")), Tesk::eFileNotFound);
    EXPECT_EQ(File::Delete(S(dir / "empty")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "empty"));
    // Delete does not remove a directory with contents. The test asks only for some failure, not
    // for a particular code.
    EXPECT_FALSE(Tesk::ResultSucceeded(File::Delete(S(dir / "full"))));
    EXPECT_TRUE(Exists(dir / "full/inside"));
    // With a slash at the end, the system would normally follow the link to the directory. Delete
    // still removes the link, and the directory "full" keeps its file.
    EXPECT_EQ(File::Delete(S(dir / "link/")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "link"));
    EXPECT_TRUE(Exists(dir / "full/inside"));
    EXPECT_EQ(File::Delete(String()), Tesk::eFileNotFound);
}

TEST(FileMissingItems, PathsThatNameNothingGiveFileNotFound) {
    // A path running through a file, through a link loop or past the name
    // limit names nothing, the same as a missing name.
    ScratchDirectory dir;
    WriteFile(dir / "file", kTestText);
    ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    // The system has a different error for each: no such name, a file used as a directory, too
    // many links, and a name of 300 bytes where common file systems allow 255. All must come out
    // as the same result.
    const std::string cases[] = {dir / "missing", dir / "file/below", dir / "loop/below",
                                 dir / std::string(300, 'n')};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path.substr(0, 80));
        EXPECT_EQ(File::Delete(S(path)), Tesk::eFileNotFound);
        EXPECT_EQ(File::Move(S(path), S(dir / "moved")), Tesk::eFileNotFound);
        EXPECT_EQ(File::CopyWithProgress(S(path), S(dir / "copied"), nullptr, nullptr), Tesk::eFileNotFound);
        EXPECT_EQ(File::Copy(S(path), S(dir / "copied")), Tesk::kBareFailure);
    }
    EXPECT_EQ(ReadFile(dir / "file"), kTestText);
    EXPECT_FALSE(Exists(dir / "moved"));
    EXPECT_FALSE(Exists(dir / "copied"));
    ExpectNoLeftovers(dir.Root());
}

// A name holding U+0000 names nothing: cut at the zero it would name another
// file. Every operation refuses it before touching anything, whichever part
// of the path holds it.
TEST(FileMissingItems, AZeroInADestinationNamesNothing) {
    ScratchDirectory dir;
    WriteFile(dir / "source", kTestText);
    WriteFile(dir / "victim", "keep me");
    MakeDir(dir / "D");
    WriteFile(dir / "D/victim", "keep me too");
    // The zero is added as a character of its own, because text given as a C string would end at
    // it.
    const auto withZero = [](const std::string& inBefore, const std::string& inAfter) {
        String path = S(inBefore);
        path.push_back(0);
        return path + S(inAfter);
    };
    // Cut at the zero, the four would name victim, newname, D and D/victim: an existing file, a
    // new one, a directory, and a file one level down. Any of these being touched shows up in the
    // checks after the loop.
    const String destinations[] = {withZero(dir / "victim", "x"), withZero(dir / "newname", ".txt"),
                                   withZero(dir / "D", "/victim"), withZero(dir / "D/victim", "")};
    for (const String& destination : destinations) {
        SCOPED_TRACE(N(destination).substr(dir.Root().size()));
        ProgressLog log;
        EXPECT_EQ(File::Copy(S(dir / "source"), destination), Tesk::kBareFailure);
        EXPECT_EQ(File::CopyWithProgress(S(dir / "source"), destination, nullptr, nullptr), Tesk::eFileNotFound);
        EXPECT_EQ(File::CopyWithProgress(S(dir / "source"), destination, LogProgress, &log), Tesk::eFileNotFound);
        EXPECT_EQ(File::Move(S(dir / "source"), destination), Tesk::eFileNotFound);
    }
    EXPECT_EQ(ReadFile(dir / "source"), kTestText);
    EXPECT_EQ(ReadFile(dir / "victim"), "keep me");
    EXPECT_EQ(ReadFile(dir / "D/victim"), "keep me too");
    // "newname" would appear in this list if a path had been cut at its zero and the copy made
    // there.
    EXPECT_EQ(Names(dir.Root()), (std::vector<std::string>{"D", "source", "victim"}));
    EXPECT_EQ(Names(dir / "D"), std::vector<std::string>{"victim"});
    ExpectNoLeftovers(dir.Root());
}

// ---------------------------------------------------------------- safe replacement

TEST(FileSwapTempFile, ReplacesTheTargetKeepingItsUserAttributes) {
    ScratchDirectory dir;
    WriteFile(dir / "target", "old");
    WriteFile(dir / "temp", kTestText);
    // Not every file system takes user attributes. Where setting one fails, the swap is still
    // tested and only the check of the attribute is left out.
    const bool haveAttributes = ::setxattr((dir / "target").c_str(), "user.label", "6", 1, 0) == 0;
    ASSERT_EQ(File::SwapTempFile(S(dir / "temp"), S(dir / "target")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "temp"));
    EXPECT_EQ(ReadFile(dir / "target"), kTestText);
    if (haveAttributes) {
        char value[8] = {};
        // The attribute was stored as 1 byte without a terminator. The zeroed array supplies it
        // for the string comparison below, and since only the old target had the label, finding it
        // shows that it was carried over.
        EXPECT_EQ(::getxattr((dir / "target").c_str(), "user.label", value, sizeof value), 1);
        EXPECT_STREQ(value, "6");
    }

    // Onto a missing target it simply renames; from a missing temp it fails.
    WriteFile(dir / "temp2", "new");
    EXPECT_EQ(File::SwapTempFile(S(dir / "temp2"), S(dir / "fresh")), Tesk::kSuccess);
    EXPECT_EQ(ReadFile(dir / "fresh"), "new");
    // The swap before has used up temp2. A missing temporary gives eUnknown, while an empty path
    // gives eFileNotFound, and in neither case is the target touched.
    EXPECT_EQ(File::SwapTempFile(S(dir / "temp2"), S(dir / "fresh")), Tesk::eUnknown);
    EXPECT_EQ(ReadFile(dir / "fresh"), "new");
}

TEST(FileSwapTempFile, EmptyPathIsReported) {
    ScratchDirectory dir;
    WriteFile(dir / "target", "old");
    // Has to exist before the call, so that the report made during it is recorded here.
    debugcapture::ScRecordDisplays displays;
    EXPECT_EQ(File::SwapTempFile(String(), S(dir / "target")), Tesk::eFileNotFound);
    EXPECT_EQ(ReadFile(dir / "target"), "old");
    const std::vector<debugcapture::Report> reports = displays.Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The first path is empty, so the comma follows the bracket directly. The text is searched for
    // and not compared whole, which leaves room for anything the report puts around it.
    const std::string expected =
        "SwapTempFile(, " + dir / "target" + ") called with an empty path. Please report this error.";
    EXPECT_NE(reports[0].text.find(expected), std::string::npos) << reports[0].text;
}

// ---------------------------------------------------------------- names, sizes and dates

TEST(FileMakeUniqueTempPath, BuildsAFreeNameBesideThePath) {
    ScratchDirectory dir;
    const String path = S(dir / "report.txt");
    const String first = File::MakeUniqueTempPath(path);
    const String second = File::MakeUniqueTempPath(path);
    EXPECT_NE(first, second);
    const std::string native = N(first);
    const std::string prefix = dir / "report~";
    ASSERT_EQ(native.compare(0, prefix.size(), prefix), 0) << native;
    // The name is "report~", then a GUID of 32 digits and 4 hyphens, then ".txt": 7 + 36 + 4 = 47
    // characters.
    EXPECT_EQ(native.size(), prefix.size() + 36 + 4);
    EXPECT_EQ(native.substr(native.size() - 4), ".txt");
    // The function only makes up a name and creates no file; whoever uses the name has to do that.
    EXPECT_FALSE(Exists(native));

    // Swapping the 21 bytes onto it reads them back.
    WriteFile(dir / "data", kTestText);
    ASSERT_EQ(File::SwapTempFile(S(dir / "data"), first), Tesk::kSuccess);
    EXPECT_EQ(ReadFile(native), kTestText);
}

TEST(FileMakeUniqueTempPath, ShortensLongNamesToFit) {
    ScratchDirectory dir;
    const String name(2000, u'n');
    const String made = File::MakeUniqueTempPath(S(dir.Root() + "/") + name + S(".ext"));
    const String file = Tesk::PathUtils::GetFullFilePart(made);  // name~GUID.ext
    EXPECT_LE(file.size() - 1, std::size_t(TESK_MAX_PATH));
    // The limit counts bytes of the native name, so the size is taken after conversion. Where it
    // is 255, the "~", the GUID and ".ext" take 1 + 36 + 4 bytes and 214 of the 2000 letters
    // remain.
    EXPECT_EQ(N(file).size(), std::size_t(::pathconf(dir.Root().c_str(), _PC_NAME_MAX))) << "as long as the folder takes";
    EXPECT_EQ(Tesk::PathUtils::GetExtensionPart(made), S(".ext"));
}

// A name as long as the folder allows still has its temporary: a file of each
// such name is replaced through a temporary the way a safe save does it. The
// name part is cut by whole characters (the extension only where the name
// alone cannot make room), and the temporaries stay distinct.
TEST(FileMakeUniqueTempPath, EveryNameThatFitsHasATemporaryThatFits) {
    ScratchDirectory dir;
    const std::size_t limit = static_cast<std::size_t>(::pathconf(dir.Root().c_str(), _PC_NAME_MAX));
    const auto repeat = [](const std::string& inText, std::size_t inCount) {
        std::string text;
        for (std::size_t index = 0; index < inCount; ++index) text += inText;
        return text;
    };
    // Where the limit is 255, "~" and the GUID leave 218 bytes for name and extension. With ".txt"
    // kept, 214 are left, room for 107 two-byte or 71 three-byte characters. In the last case
    // ".lock" leaves 213, exactly the b's, so ".plist" is dropped. An empty extensionKept makes no
    // demand on the ending.
    const struct Case {
        std::string name;
        std::string extensionKept;
    } cases[] = {
        {repeat("a", 244) + ".plist", ".plist"},             // 250 bytes
        {repeat("\xc3\xa9", 123) + ".txt", ".txt"},         // é: two bytes each
        {repeat("\xe2\x82\xac", 82) + ".txt", ".txt"},     // €: three bytes each
        {repeat("\xf0\x9f\x8e\xac", 61) + ".bin", ".bin"}, // a character beyond the BMP: four bytes
        {repeat("n", 250), ""},
        {"x." + repeat("e", 248), ""},                       // the extension itself is too long
        {repeat("b", 213) + ".plist.lock", ".lock"},         // an identifier of 213 bytes and its lock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 12) + "... (" + std::to_string(c.name.size()) + " bytes)");
        ASSERT_LE(c.name.size(), limit);
        const std::string target = dir / c.name;
        WriteFile(target, "old");
        const String first = File::MakeUniqueTempPath(S(target));
        const String second = File::MakeUniqueTempPath(S(target));
        EXPECT_NE(first, second);
        const std::string temporary = N(first);
        // The 1 is for the slash between the folder and the name.
        const std::string temporaryName = temporary.substr(dir.Root().size() + 1);
        EXPECT_LE(temporaryName.size(), limit);
        // A character cut in half could come back either as the replacement character or as a lone
        // unit from the low surrogate range, so both are looked for.
        EXPECT_EQ(first.find(u'\xFFFD'), String::npos) << "a character was cut in the middle";
        for (Tesk::StringChar unit : first) EXPECT_FALSE(unit >= 0xDC80 && unit <= 0xDCFF) << "a cut character";
        // The last tilde is the one before the GUID, as neither the GUID nor the extensions used
        // here contain one. Everything before it must be an unchanged beginning of the original
        // name.
        const std::size_t tilde = temporaryName.rfind('~');
        ASSERT_NE(tilde, std::string::npos);
        EXPECT_EQ(c.name.compare(0, tilde, temporaryName, 0, tilde), 0) << "the name part is a prefix of the name";
        EXPECT_EQ(temporaryName.substr(temporaryName.size() - c.extensionKept.size()), c.extensionKept);

        File file;
        // kCreateNew succeeds only if nothing has the name yet, so this proves both that the name
        // is free and that the file system accepts its length.
        ASSERT_EQ(file.Create(first, Tesk::FileAccessFlags::kWrite, Tesk::FileShareModeFlags::kShareWrite,
                              Tesk::FileCreateDispositionFlags::kCreateNew, Tesk::FileAttributesFlags::kNormal, false),
                  Tesk::kSuccess);
        Tesk::UInt32 written = 0;
        ASSERT_EQ(file.Write(kTestText, 21, written), Tesk::kSuccess);
        ASSERT_EQ(file.Flush(), Tesk::kSuccess);
        // The file is flushed and closed before the swap, so its contents are complete when it
        // takes the target's place.
        file.Close();
        ASSERT_EQ(File::SwapTempFile(first, S(target)), Tesk::kSuccess);
        EXPECT_EQ(ReadFile(target), kTestText);
        EXPECT_FALSE(Exists(temporary));
    }
    // A name of the usual form is left whole.
    const std::string plain = N(File::MakeUniqueTempPath(S(dir / "report.txt")));
    EXPECT_EQ(plain.size(), (dir / "report~").size() + 36 + 4);
}

TEST(FileSizeOnDisk, ReadsTheLength) {
    ScratchDirectory dir;
    WriteFile(dir / "empty", "");
    WriteFile(dir / "text", kTestText);
    // Starts at a value that neither file has, so the 0 expected for the empty file must really
    // have been written.
    Tesk::UInt64 size = 99;
    EXPECT_EQ(File::SizeOnDisk(S(dir / "empty"), size), Tesk::kSuccess);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(File::SizeOnDisk(S(dir / "text"), size), Tesk::kSuccess);
    EXPECT_EQ(size, 21u);
    // On failure the caller's variable must stay as it was, which a 7 shows and a 0 might not.
    size = 7;
    EXPECT_EQ(File::SizeOnDisk(S(dir / "missing"), size), Tesk::eFileNotFound);
    EXPECT_EQ(size, 7u);
}

TEST(FileDates, CountSecondsFrom2001) {
    ScratchDirectory dir;
    WriteFile(dir / "file", kTestText);
    FileTime created = 0, modified = 0;
    ASSERT_EQ(File::GetCreationTime(S(dir / "file"), created), Tesk::kSuccess);
    ASSERT_EQ(File::GetLastModificationTime(S(dir / "file"), modified), Tesk::kSuccess);
    // Equal unless the write fell into the next second.
    EXPECT_LE(modified - created, 1u);
    const FileTime now = static_cast<FileTime>(::time(nullptr) - kSecondsTo2001);
    EXPECT_LE(modified, now);
    // Allows five seconds between writing the file and reading the clock, so a slow machine does
    // not fail the test.
    EXPECT_GE(modified + 5, now);

    // The offset added here is taken off again by File, leaving 123456. A time with a known answer
    // checks the conversion exactly, which the comparison with the clock cannot.
    SetTimes(dir / "file", kSecondsTo2001 + 123456);
    ASSERT_EQ(File::GetLastModificationTime(S(dir / "file"), modified), Tesk::kSuccess);
    EXPECT_EQ(modified, 123456u);

    FileTime untouched = 42;
    // The date functions have codes of their own: an empty path gives ePathNotFound and a missing
    // file eUnknown, where Delete and Move say eFileNotFound for both. None of the failing calls
    // may write to the variable.
    EXPECT_EQ(File::GetCreationTime(String(), untouched), Tesk::ePathNotFound);
    EXPECT_EQ(File::GetLastModificationTime(String(), untouched), Tesk::ePathNotFound);
    EXPECT_EQ(File::GetCreationTime(S(dir / "missing"), untouched), Tesk::eUnknown);
    EXPECT_EQ(File::GetLastModificationTime(S(dir / "missing"), untouched), Tesk::eUnknown);
    EXPECT_EQ(untouched, 42u);

    // The folder variant refuses a plain file, though the file exists and has a modification time.
    EXPECT_EQ(File::GetLastModificationTimeForFolder(S(dir / "file"), untouched), Tesk::eUnknown);
    // Set after the file was created, because adding an item to a folder changes the folder's own
    // time.
    SetTimes(dir.Root(), kSecondsTo2001 + 777);
    EXPECT_EQ(File::GetLastModificationTimeForFolder(S(dir.Root()), modified), Tesk::kSuccess);
    EXPECT_EQ(modified, 777u);
}

TEST(FileOSFileType, IsAlwaysZero) {
    ScratchDirectory dir;
    WriteFile(dir / "file", kTestText);
    EXPECT_EQ(File::GetOSFileType(S(dir / "file")), 0u);
    // An empty path gives the same 0 as an existing file, so the value cannot be used to tell
    // whether a file is there.
    EXPECT_EQ(File::GetOSFileType(String()), 0u);
}

} // namespace
