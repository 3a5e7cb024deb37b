// Tesk::Directory on real directories in a scratch directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "Fixtures/ChildProcess.h"
#include "Fixtures/DebugCapture.h"
#include "Fixtures/ScratchTree.h"
#include "TeskDirectory.h"
#include "TeskException.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "nuvacore/config/Error.h"
#include "nuvacore/debug/Debug.h"

namespace {

using namespace scratch;
using Tesk::Directory;
using Tesk::File;
using Tesk::Result;
using Tesk::String;

// Order and duplicates are kept, so position i here is position i of the listing and a test can
// check the order as well as the content.
std::vector<std::string> Natives(const std::vector<String>& inPaths) {
    std::vector<std::string> natives;
    for (const String& path : inPaths) natives.push_back(N(path));
    return natives;
}

// Uses lstat, so a symbolic link answers with its own mode, not its target's. The mask drops the
// file type and keeps the permission, set-id and sticky bits. If lstat fails, the zeroed struct
// makes the answer 0, which differs from any mode expected here.
unsigned StatMode(const std::string& inPath) {
    struct stat status {};
    ::lstat(inPath.c_str(), &status);
    return status.st_mode & 07777;
}

// Works on its own copy, so the caller's listing keeps its order. A listing comes in the file
// system's order, so tests that compare whole lists sort first.
std::vector<std::string> Sorted(std::vector<std::string> inPaths) {
    std::sort(inPaths.begin(), inPaths.end());
    return inPaths;
}

// A scratch directory to fill and list.
class ScratchListing : public ::testing::Test {
protected:
    // Builds a new Directory for each call. Nothing is remembered between two listings of the same
    // test, and files added in between are seen.
    Directory Top() const { return Directory(S(mDir.Root())); }
    ScratchDirectory mDir;
};

// file1.txt file2.log file3.txt file4.log file5.txt, dir1/{file11.txt,
// file12.log}, dir2/{file21.txt, file22.txt}.
class DirectoryListing : public ScratchListing {
protected:
    // Makes 11 entries: seven at the top (five files, two directories) and four files below. The
    // counts in the tests rest on these numbers, so an entry added here changes them. Each
    // directory must exist before its files are written.
    void SetUp() override {
        for (const char* name : {"file1.txt", "file2.log", "file3.txt", "file4.log", "file5.txt"})
            WriteFile(mDir / name, name);
        MakeDir(mDir / "dir1");
        WriteFile(mDir / "dir1/file11.txt", "11");
        WriteFile(mDir / "dir1/file12.log", "12");
        MakeDir(mDir / "dir2");
        WriteFile(mDir / "dir2/file21.txt", "21");
        WriteFile(mDir / "dir2/file22.txt", "22");
    }
};

// The limit counts files and directories alike. The recursive listing has 5 + 2 + 4 = 11 entries
// and the flat one 7; smaller limits cut the result to exactly the limit, and 0 gives an empty
// result, not an unlimited one.
TEST_F(DirectoryListing, CountsAndLimits) {
    struct Case {
        bool recursive;
        unsigned int limit;
        std::size_t expected;
    };
    for (const Case& c : {Case{true, 20, 11}, Case{true, 4, 4}, Case{true, 1, 1}, Case{false, 20, 7},
                          Case{false, 3, 3}, Case{true, Directory::kNoLimit, 11}, Case{true, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "recursive " << c.recursive << " limit " << c.limit);
        // The vector starts with one old element. A listing that appended would give 12 paths
        // instead of 11, and 1 instead of 0 for the limit 0, so this shows that the output is
        // replaced.
        std::vector<String> paths{S("stale")};
        Top().GetContainedPaths(paths, c.recursive, c.limit);
        EXPECT_EQ(paths.size(), c.expected);
        for (const std::string& path : Natives(paths)) EXPECT_TRUE(Exists(path)) << path;
    }
}

// Callers can handle a listing front to back, for example to remove things, because the contents
// of a directory come before the directory itself. The order among siblings is left open.
TEST_F(DirectoryListing, ADirectoryFollowsWhatItHolds) {
    std::vector<String> paths;
    Top().GetContainedPaths(paths, true);
    const std::vector<std::string> natives = Natives(paths);
    // Gives the position of a path in the listing. A path that is not found gives natives.size(),
    // the largest value possible, so a missing file fails the "less than" checks below.
    auto at = [&](const std::string& inRelative) {
        return std::find(natives.begin(), natives.end(), mDir / inRelative) - natives.begin();
    };
    EXPECT_LT(at("dir1/file11.txt"), at("dir1"));
    EXPECT_LT(at("dir1/file12.log"), at("dir1"));
    EXPECT_LT(at("dir2/file21.txt"), at("dir2"));
    // The set drops duplicates, so equal sizes mean that no path was listed twice.
    EXPECT_EQ(Sorted(natives).size(), std::set<std::string>(natives.begin(), natives.end()).size());
}

TEST_F(DirectoryListing, CancelIsAskedBeforeTheFirstAndAfterEachEntry) {
    int calls = 0;
    std::vector<String> paths;
    // The first call comes before any entry and call n + 1 after entry n. Answering true on the
    // sixth call therefore stops the listing with five paths, and these are kept in the output.
    Top().GetContainedPaths(paths, false, 20, [&] { return ++calls == 6; });
    EXPECT_EQ(paths.size(), 5u);
    calls = 0;
    // Cancelling on the very first call leaves nothing, and the five paths of the listing before
    // are gone too.
    Top().GetContainedPaths(paths, true, 20, [&] { return ++calls == 1; });
    EXPECT_TRUE(paths.empty());
    // Only entries of the top directory ask.
    calls = 0;
    // The function never cancels here: it only counts. One call before the start and one for each
    // of the seven top entries make 8; the four files in dir1 and dir2 add none.
    Top().GetContainedPaths(paths, true, 20, [&] { return ++calls > 100; });
    EXPECT_EQ(calls, 1 + 7);
}

TEST_F(DirectoryListing, FilterByExtension) {
    std::vector<String> paths;
    Top().GetContainedFilePaths(S(".log"), paths, true, 20);
    EXPECT_EQ(Sorted(Natives(paths)),
              (std::vector<std::string>{mDir / "dir1/file12.log", mDir / "file2.log", mDir / "file4.log"}));
    // The extension is compared without regard to case: ".LOG" finds file2.log and file4.log. The
    // flat listing leaves out dir1/file12.log, which the recursive one above included.
    Top().GetContainedFilePaths(S(".LOG"), paths, false, 20);
    EXPECT_EQ(paths.size(), 2u);
    // A directory whose name matches is no file.
    MakeDir(mDir / "folder.log");
    Top().GetContainedFilePaths(S(".log"), paths, false);
    EXPECT_EQ(paths.size(), 2u);
}

TEST_F(DirectoryListing, FilesAndDirectories) {
    std::vector<String> files;
    std::vector<Directory> directories;
    // Splits one walk into two lists: the 11 entries become 5 + 4 files and 2 directories.
    // Together they hold what GetContainedPaths gives.
    Top().GetContainedFileAndDirectoryPaths(files, directories, true, 20);
    EXPECT_EQ(files.size(), 9u);
    ASSERT_EQ(directories.size(), 2u);
    std::vector<String> onlyFiles;
    Top().GetContainedFilePaths(onlyFiles, true, 20);
    // Compared unsorted: the two methods must give the files in the same order, not just the same
    // set.
    EXPECT_EQ(onlyFiles, files);
    // Both vectors still hold the results of the recursive call, so 5 and 2 also show that each is
    // replaced and not added to.
    Top().GetContainedFileAndDirectoryPaths(files, directories, false, 20);
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(directories.size(), 2u);
    // Either of dir1 and dir2 may come first. Both hold files, so the check does not depend on the
    // order.
    EXPECT_TRUE(directories[0].IsDirectoryEmpty() == false);
}

// 450 files need more than two batches of 200, so the walk must go on correctly from one batch to
// the next. The set counts distinct paths: a repeated or skipped entry at a batch border would
// change 450. The limit 321 ends inside the second batch, at 200 + 121.
TEST(DirectoryListingLarge, ReadsManyBatches) {
    ScratchDirectory dir;
    for (int i = 0; i < 450; ++i) WriteFile(dir / ("f" + std::to_string(i)), "");
    std::vector<String> paths;
    Directory(S(dir.Root())).GetContainedPaths(paths, false);
    EXPECT_EQ(std::set<String>(paths.begin(), paths.end()).size(), 450u);
    Directory(S(dir.Root())).GetContainedPaths(paths, true, 321);
    EXPECT_EQ(paths.size(), 321u);
}

// ---------------------------------------------------------------- listings in batches

using Batches = std::vector<std::vector<Directory::ListedPath>>;

// The batches a listing hands out, each copied as it comes.
Batches ListInBatches(const Directory& inDirectory, bool inRecursive, unsigned int inLimit = Directory::kNoLimit,
                      Directory::CancelFunction inCancel = Directory::CancelFunction()) {
    Batches batches;
    inDirectory.GetContainedPathsInBatches(
        [&](const std::vector<Directory::ListedPath>& inBatch) {
            batches.push_back(inBatch);
            // Returning true asks for the next batch; false would end the listing here.
            return true;
        },
        inRecursive, inLimit, inCancel);
    return batches;
}

// Puts the batches back into one list in the order they came and drops the directory flag, so the
// result can be compared directly with that of GetContainedPaths.
std::vector<String> Joined(const Batches& inBatches) {
    std::vector<String> paths;
    for (const auto& batch : inBatches)
        for (const Directory::ListedPath& path : batch) paths.push_back(path.mPath);
    return paths;
}

// many/ with 450 files, a link to it, an empty directory and two files.
class DirectoryBatches : public ScratchListing {
protected:
    // The link's target is the relative name "many", which is resolved from the directory holding
    // the link. A failed ASSERT in SetUp keeps the test body from running, so no test counts
    // entries of a half-made tree.
    void SetUp() override {
        MakeDir(mDir / "many");
        for (int i = 0; i < 450; ++i) WriteFile(mDir / ("many/f" + std::to_string(i)), "");
        ASSERT_EQ(::symlink("many", (mDir / "link").c_str()), 0);
        MakeDir(mDir / "empty");
        WriteFile(mDir / "a.txt", "a");
        WriteFile(mDir / "b.log", "b");
    }
};

TEST_F(DirectoryBatches, HandOutTheListingInOrderWithItsDirectories) {
    for (const bool recursive : {true, false}) {
        // The limits are chosen around the batch size: 321 gives 200 + 121, 200 gives one full
        // batch that must not be followed by an empty one, 3 gives a single short batch, and 0
        // must not call the receiver at all.
        for (const unsigned int limit : {Directory::kNoLimit, 321u, 200u, 3u, 0u}) {
            SCOPED_TRACE(testing::Message() << "recursive " << recursive << " limit " << limit);
            std::vector<String> gathered;
            Top().GetContainedPaths(gathered, recursive, limit);
            const Batches batches = ListInBatches(Top(), recursive, limit);
            // The gathered listing is the reference. Both forms must agree in content and order
            // for the same recursion and limit.
            EXPECT_EQ(Joined(batches), gathered);
            // Full batches of 200, the last one shorter, none empty.
            for (std::size_t i = 0; i < batches.size(); ++i) {
                EXPECT_FALSE(batches[i].empty());
                // Every batch but the last must hold exactly 200. The last is compared with
                // itself, which leaves its size to the checks for not empty and at most 200.
                EXPECT_EQ(batches[i].size(), i + 1 < batches.size() ? 200u : batches[i].size());
                EXPECT_LE(batches[i].size(), 200u);
            }
            // The flag handed out with a path must equal what IsDirectory answers when asked about
            // that path, so a receiver can use it without another look at the disk. ASSERT stops
            // at the first mismatch instead of reporting hundreds.
            for (const auto& batch : batches)
                for (const Directory::ListedPath& path : batch)
                    ASSERT_EQ(path.mIsDirectory, Directory::IsDirectory(path.mPath)) << N(path.mPath);
        }
    }
    // The link is entered and is a directory; so is the empty directory.
    EXPECT_EQ(Joined(ListInBatches(Top(), true)).size(), 450u + 1 + 450 + 1 + 1 + 2);
}

TEST_F(DirectoryBatches, TheReceiverOrTheCancelFunctionEndsTheListing) {
    int calls = 0;
    Top().GetContainedPathsInBatches(
        [&](const std::vector<Directory::ListedPath>& inBatch) {
            EXPECT_EQ(inBatch.size(), 200u);
            // The first batch is accepted and the second refused. The 905 entries would fill five
            // batches, so a count of exactly 2 shows that nothing is handed out after false.
            return ++calls == 2 ? false : true;
        },
        true);
    EXPECT_EQ(calls, 2);
    // Asked before the first entry and after each entry of the top only.
    int asked = 0;
    // The third call follows the second top entry, so at least two paths were found by then. The
    // exact number varies: if one of those entries is many or link, its 450 files come along. What
    // was found before the cancel is still handed out.
    const std::vector<String> paths = Joined(ListInBatches(Top(), true, Directory::kNoLimit, [&] { return ++asked == 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_GE(paths.size(), 2u);
}

TEST_F(DirectoryBatches, WhatTheReceiverThrowsPassesThroughAndEveryDescriptorIsClosed) {
    // Counts the entries of the process's own descriptor table. The count includes "." and ".."
    // and the descriptor that opendir itself uses, but these are the same in both measurements, so
    // only the difference matters.
    const auto openDescriptors = [] {
        std::size_t count = 0;
        DIR* descriptors = ::opendir("/proc/self/fd");
        while (descriptors != nullptr && ::readdir(descriptors) != nullptr) ++count;
        if (descriptors != nullptr) ::closedir(descriptors);
        return count;
    };
    // A type known only to this test, so EXPECT_THROW can match nothing but the exception thrown
    // by the receiver itself, unwrapped and unchanged.
    struct Enough {};
    const std::size_t before = openDescriptors();
    // With 905 entries the first full batch is handed out while the walk still has entries to
    // read. The exception therefore leaves in the middle of the work, and the descriptor count
    // afterwards shows that unwinding closes what was open.
    EXPECT_THROW(Top().GetContainedPathsInBatches(
                     [](const std::vector<Directory::ListedPath>&) -> bool { throw Enough(); }, true),
                 Enough);
    EXPECT_EQ(openDescriptors(), before);
    // A Directory can be built on the path of a plain file; the listing is where it fails. The
    // batch form throws the same exception as the gathering methods.
    EXPECT_THROW(Directory(S(mDir / "a.txt")).GetContainedPathsInBatches(
                     [](const std::vector<Directory::ListedPath>&) { return true; }, true),
                 Tesk::eDirectoryNoLongerValid);
}

TEST(DirectoryListingLinks, LinksToAncestorsDoNotLoop) {
    ScratchDirectory dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    WriteFile(dir / "a/b/file", "x");
    // The target ".." is resolved from a/b, where the link lies, so up leads back to a directory
    // that the walk is still inside.
    ASSERT_EQ(::symlink("..", (dir / "a/b/up").c_str()), 0);           // to a
    ASSERT_EQ(::symlink(dir.Root().c_str(), (dir / "a/top").c_str()), 0);  // to the listed directory
    MakeDir(dir / "elsewhere");
    WriteFile(dir / "elsewhere/found", "y");
    // Resolved from a, this names the directory beside a. It is not an ancestor, so the walk must
    // enter it.
    ASSERT_EQ(::symlink("../elsewhere", (dir / "a/side").c_str()), 0);

    std::vector<String> paths;
    Directory(S(dir / "a")).GetContainedPaths(paths, true);
    // Lists what must be present, not the whole result: a/top/a is found as well and is checked
    // separately below.
    const std::vector<std::string> expected{dir / "a/b",    dir / "a/b/file", dir / "a/b/up",
                                            dir / "a/side", dir / "a/side/found", dir / "a/top",
                                            dir / "a/top/elsewhere", dir / "a/top/elsewhere/found"};
    // "top" leads to the parent of a, which is not on the way down: it is
    // entered once, but a inside it is (the listed directory itself).
    std::vector<std::string> got = Sorted(Natives(paths));
    for (const std::string& path : expected) EXPECT_NE(std::find(got.begin(), got.end(), path), got.end()) << path;
    // The link up is listed, but nothing below it may be: entering it would lead to a again and
    // then without end through a/b/up/b/up.
    for (const std::string& path : got) EXPECT_EQ(path.find("/a/b/up/"), std::string::npos) << path;
    // The walk names a when it meets it inside top, once, and does not go into it, so its child b
    // must not appear under that path.
    EXPECT_EQ(std::count(got.begin(), got.end(), dir / "a/top/a"), 1);
    EXPECT_EQ(std::find(got.begin(), got.end(), dir / "a/top/a/b"), got.end());
}

// Opens the scratch directory to everyone, so that a child running as nobody can reach it.
void OpenToEveryone(const ScratchDirectory& inDir) { ::chmod(inDir.Root().c_str(), 0755); }

TEST(DirectoryListingPermissions, UnreadableDirectoriesAddNothing) {
    ScratchDirectory dir;
    OpenToEveryone(dir);
    MakeDir(dir / "closed");
    WriteFile(dir / "closed/hidden", "x");
    WriteFile(dir / "open", "y");
    ::chmod((dir / "closed").c_str(), 0);
    // The child runs as nobody because root could read the closed directory regardless of its
    // mode. It answers with the number of the step that failed, or 0, and the parent checks that
    // number.
    const int failed = childprocess::RunInChild(
        [&] {
            std::vector<String> paths;
            Directory(S(dir.Root())).GetContainedPaths(paths, true);
            // The closed directory itself is listed, since its name is read from its parent. Its
            // contents are left out without an exception, and the listing goes on with the other
            // entries.
            if (Sorted(Natives(paths)) != std::vector<std::string>{dir / "closed", dir / "open"}) return 1;
            // Listed directly, the unreadable directory gives an empty result and no exception,
            // unlike one that is gone. The two paths from the call before must be cleared.
            Directory(S(dir / "closed")).GetContainedPaths(paths, true);
            return paths.empty() ? 0 : 2;
        },
        {true, 0});
    EXPECT_EQ(failed, 0);
}

TEST(DirectoryListingPermissions, EntriesOfAnUnsearchableDirectoryAreFiles) {
    // Readable but not searchable: the names can be read, the entries cannot
    // be examined, so each goes where IsDirectory puts it: among the files.
    ScratchDirectory dir;
    OpenToEveryone(dir);
    MakeDir(dir / "listable");
    MakeDir(dir / "listable/x.log");
    WriteFile(dir / "listable/plain.txt", "x");
    ::chmod((dir / "listable").c_str(), 0444);
    const int failed = childprocess::RunInChild(
        [&] {
            const Directory listable(S(dir / "listable"));
            std::vector<String> files;
            std::vector<Directory> directories;
            listable.GetContainedFileAndDirectoryPaths(files, directories, true);
            // x.log is really a directory, but as nobody cannot examine it, both entries count as
            // files and none as a directory.
            if (files.size() != 2 || !directories.empty()) return 1;
            // The listing and IsDirectory must not contradict each other, so each path put among
            // the files has to be a non-directory for the same user.
            for (const String& file : files)
                if (Directory::IsDirectory(file)) return 2;
            std::vector<String> logs;
            listable.GetContainedFilePaths(S(".log"), logs, true);
            // The filter follows the same rule: x.log passes as a file here, while a directory
            // whose type can be seen is left out even if its name matches.
            if (Natives(logs) != std::vector<std::string>{dir / "listable/x.log"}) return 3;
            return 0;
        },
        {true, 0});
    EXPECT_EQ(failed, 0);
    // Searchable, the same directory is listed by its entry types.
    ::chmod((dir / "listable").c_str(), 0755);
    std::vector<String> files;
    std::vector<Directory> directories;
    Directory(S(dir / "listable")).GetContainedFileAndDirectoryPaths(files, directories, true);
    // With search permission back, x.log moves to the directories and only plain.txt remains a
    // file.
    EXPECT_EQ(Natives(files), std::vector<std::string>{dir / "listable/plain.txt"});
    ASSERT_EQ(directories.size(), 1u);
    EXPECT_TRUE(Directory::IsDirectory(directories[0].AsString()));
}

TEST(DirectoryListingLimits, EntriesBelowTheTopCountEvenWhenTheFilterDropsThem) {
    // The top holds only a subdirectory: its file takes the one place, and the
    // filter then drops it.
    ScratchDirectory dir;
    MakeDir(dir / "sub");
    WriteFile(dir / "sub/inner.txt", "x");
    const Directory top(S(dir.Root()));
    std::vector<String> paths;
    // The limit is applied before the filter. inner.txt is found first and uses up the limit of 1,
    // then ".log" drops it, so the result is empty although nothing matched.
    top.GetContainedFilePaths(S(".log"), paths, true, 1);
    EXPECT_TRUE(paths.empty());
    top.GetContainedFilePaths(S(".txt"), paths, true, 1);
    EXPECT_EQ(Natives(paths), std::vector<std::string>{dir / "sub/inner.txt"});
    top.GetContainedPaths(paths, true, 1);
    // The file comes before its directory and takes the only place, so sub itself does not appear.
    EXPECT_EQ(Natives(paths), std::vector<std::string>{dir / "sub/inner.txt"});
    WriteFile(dir / "sub/second.log", "x");
    // inner.txt and second.log take the two places in either order, and the filter then keeps just
    // second.log.
    top.GetContainedFilePaths(S(".log"), paths, true, 2);
    EXPECT_EQ(paths.size(), 1u) << "both files of sub counted, sub itself left out";
}

TEST(DirectoryListingNames, RawBytesRoundTrip) {
    ScratchDirectory dir;
    // Both bytes are invalid as UTF-8 here, so any conversion that replaced them would change the
    // name. The "-" also ends the first hex escape, which would otherwise swallow following hex
    // digits.
    const std::string raw = dir / "caf\xe9-\xff";  // Latin-1, not UTF-8
    MakeDir(raw);
    WriteFile(raw + "/\x80\x81.log", "raw");
    std::vector<String> paths;
    Directory(S(dir.Root())).GetContainedPaths(paths, true);
    EXPECT_EQ(Sorted(Natives(paths)), (std::vector<std::string>{raw, raw + "/\x80\x81.log"}));
    Directory(S(dir.Root())).GetContainedFilePaths(S(".log"), paths, true);
    ASSERT_EQ(paths.size(), 1u);
    // Opening the file through the listed path proves that the name came back byte for byte: with
    // one byte changed there would be no such file.
    EXPECT_EQ(ReadFile(N(paths[0])), "raw");
}

TEST(DirectoryExceptions, GoneOrNotADirectory) {
    ScratchDirectory dir;
    WriteFile(dir / "file", "x");
    // ConstructDirectory checks the path at once and throws for a file as well as for a missing
    // path. The plain constructor, used two lines below, accepts the file and keeps the path as
    // given.
    EXPECT_THROW(Directory::ConstructDirectory(S(dir / "file")), Tesk::eNotADirectoryPath);
    EXPECT_THROW(Directory::ConstructDirectory(S(dir / "missing")), Tesk::eNotADirectoryPath);
    EXPECT_EQ(Directory(S(dir / "file")).AsString(), S(dir / "file"));

    MakeDir(dir / "gone");
    // The object is made while the directory exists, and the directory is removed afterwards.
    // Being valid at construction is no promise for later, so each query below has to notice the
    // loss by itself.
    const Directory gone = Directory::ConstructDirectory(S(dir / "gone"));
    EXPECT_TRUE(gone.IsDirectoryEmpty());
    ::rmdir((dir / "gone").c_str());
    std::vector<String> paths;
    std::vector<Directory> directories;
    EXPECT_THROW(gone.IsDirectoryEmpty(), Tesk::eDirectoryNoLongerValid);
    EXPECT_THROW(gone.GetContainedPaths(paths, true), Tesk::eDirectoryNoLongerValid);
    EXPECT_THROW(gone.GetContainedFileAndDirectoryPaths(paths, directories, true), Tesk::eDirectoryNoLongerValid);
    EXPECT_THROW(gone.GetContainedFilePaths(S(".txt"), paths, true), Tesk::eDirectoryNoLongerValid);

    EXPECT_STREQ(Tesk::eNotADirectoryPath().what(), "Directory object cannot construct with this path.");
    EXPECT_STREQ(Tesk::eDirectoryNoLongerValid().what(), "Directory no longer exists.");
    // Binding to the base reference extends the temporary's life to the end of the test. The text
    // must also be reachable by code that catches just the base class.
    const Tesk::Exception& base = Tesk::eDirectoryNoLongerValid();
    EXPECT_STREQ(base.what(), "Directory no longer exists.");
}

TEST(DirectoryExceptions, EmptyFilterIsAContractViolation) {
    ScratchDirectory dir;
    Tesk::NuvaErrorManager manager;
    // Declared after the manager it installs, so it is destroyed first and the manager is still
    // alive at that moment.
    const debugcapture::ScErrorManager installed(manager);
    debugcapture::ScRecordDisplays displays;
    std::vector<String> paths;
    try {
        Directory(S(dir.Root())).GetContainedFilePaths(String(), paths, false);
        ADD_FAILURE() << "no exception";
    } catch (const Tesk::NuvaException& e) {
        EXPECT_EQ(e.ID(), 25);
    }
    const std::vector<debugcapture::Report> reports = displays.Reports();
    // One violation gives both the exception and a single report, whose text names the condition
    // that failed.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("!inFilterExtension.empty()"), std::string::npos) << reports[0].text;
}

// ---------------------------------------------------------------- creation

TEST(DirectoryCreateOnDisk, Cases) {
    ScratchDirectory dir;
    WriteFile(dir / "file", "x");
    struct Case {
        std::string path;
        bool intermediate;
        Result expected;
        bool isDirectoryAfter;
    };
    // The cases run in this order on one tree and build on each other: "new/" finds the directory
    // that "new" made, and x/y/z has to fail without intermediate directories before the next case
    // makes them. An existing directory is a success, an existing file is not.
    const Case cases[] = {
        {"", true, Tesk::eUnknown, false},
        {dir.Root(), false, Tesk::kSuccess, true},
        {dir / "new", false, Tesk::kSuccess, true},
        {dir / "new/", false, Tesk::kSuccess, true},
        {dir / "file", true, Tesk::eFileAlreadyExists, false},
        {dir / "x/y/z", false, Tesk::ePathNotFound, false},
        {dir / "x/y/z", true, Tesk::kSuccess, true},
        {dir / "double//", true, Tesk::kSuccess, true},
        {dir / "p/q//", true, Tesk::kSuccess, true},
        {dir / "file/below", true, Tesk::ePathNotFound, false},
        {"no-slash-here", true, Tesk::ePathNotFound, false},
        {"relative/missing/level", true, Tesk::ePathNotFound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Directory::CreateOnDisk(S(c.path), c.intermediate), c.expected);
        // The empty path names nothing that could be looked up, so only its result is checked.
        if (!c.path.empty()) {
            EXPECT_EQ(IsDir(c.path), c.isDirectoryAfter);
        }
    }
    // Looked up without the trailing slashes, to show that they ended the name and did not become
    // part of it.
    EXPECT_TRUE(IsDir(dir / "p/q"));
}

TEST(DirectoryPreparePathForWrite, MakesTheParents) {
    ScratchDirectory dir;
    // Only the directories above the last component are made. The file itself is left to the
    // caller, as the check for c.txt below shows.
    EXPECT_TRUE(Tesk::PathUtils::PreparePathForWrite(S(dir / "a/b/c.txt")));
    EXPECT_TRUE(IsDir(dir / "a/b"));
    EXPECT_FALSE(Exists(dir / "a/b/c.txt"));
    WriteFile(dir / "a/b/c.txt", "x");
    // Parents that exist already, and even the file itself, are no failure, so the call can be
    // repeated before each write.
    EXPECT_TRUE(Tesk::PathUtils::PreparePathForWrite(S(dir / "a/b/c.txt")));
    WriteFile(dir / "blocker", "x");
    // A plain file stands where a directory is needed. The answer is false rather than an
    // exception.
    EXPECT_FALSE(Tesk::PathUtils::PreparePathForWrite(S(dir / "blocker/d.txt")));
}

// ---------------------------------------------------------------- copy, move, delete

void MakeTree(const std::string& inRoot) {
    MakeDir(inRoot);
    WriteFile(inRoot + "/one", "1");
    MakeDir(inRoot + "/sub");
    WriteFile(inRoot + "/sub/two", "2");
    WriteFile(inRoot + "/sub/\xfe\xff", "raw");
}

TEST(DirectoryCopy, CopiesUnderItsOwnNameWithoutReplacing) {
    ScratchDirectory dir;
    MakeTree(dir / "a");
    // The source keeps its last name inside the target: a copied to b becomes b/a. The target b
    // does not exist before and is made by the call.
    ASSERT_EQ(Directory::Copy(S(dir / "a"), S(dir / "b")), Tesk::kSuccess);
    EXPECT_EQ(Tree(dir / "b"), (std::vector<std::string>{"a", "a/one", "a/sub", "a/sub/two", "a/sub/\xfe\xff"}));
    EXPECT_EQ(ReadFile(dir / "b/a/sub/\xfe\xff"), "raw");
    // Changes the source after the first copy. If the second copy replaced anything, b/a/one would
    // read "changed" instead of "1".
    WriteFile(dir / "a/one", "changed");
    EXPECT_EQ(Directory::Copy(S(dir / "a"), S(dir / "b")), Tesk::eFileAlreadyExists);
    EXPECT_EQ(ReadFile(dir / "b/a/one"), "1");
    EXPECT_EQ(Directory::Copy(S(dir / "missing"), S(dir / "c")), Tesk::eFileNotFound);
    // A copy is built under a temporary name starting with ".tesk-" in the target directory.
    // Neither the finished copy nor the refused one may leave such an item behind.
    for (const std::string& name : Names(dir / "b")) EXPECT_NE(name.rfind(".tesk-", 0), 0u);
}

// An item made at the copy's name while the copy runs is never replaced: the
// placement of the finished copy itself refuses the taken name.
TEST(DirectoryCopy, AnItemMadeAtTheNameDuringTheCopyStays) {
    ScratchDirectory dir;
    MakeDir(dir / "a");
    // Large enough that the copy is still under way when its temporary shows.
    for (int i = 0; i < 2; ++i) MakeAllocatedFile(dir / ("a/part" + std::to_string(i)), off_t(64) << 20);
    MakeDir(dir / "b");
    // Both flags are shared by the two threads and so are atomic. made tells whether the race
    // really took place; copied ends the thread's loop if no temporary name was ever seen, since
    // join would otherwise wait forever.
    std::atomic<bool> made{false}, copied{false};
    std::thread intruder([&] {
        while (!copied) {
            for (const std::string& name : Names(dir / "b")) {
                if (name.rfind(".tesk-", 0) != 0) continue;
                // If the copy has already taken the name, mkdir fails and the thread leaves made
                // false. The test then stops with its message instead of judging a race that did
                // not happen.
                if (::mkdir((dir / "b/a").c_str(), 0755) != 0) return;
                WriteFile(dir / "b/a/mine", "mine");
                made = true;
                return;
            }
        }
    });
    const Result result = Directory::Copy(S(dir / "a"), S(dir / "b"));
    copied = true;
    intruder.join();
    ASSERT_TRUE(made) << "the copy ended before an item could be made at its name";
    EXPECT_EQ(result, Tesk::eFileAlreadyExists);
    // The intruder's directory is all that remains: nothing was merged into it, and the temporary
    // copy was removed after the refusal.
    EXPECT_EQ(Tree(dir / "b"), (std::vector<std::string>{"a", "a/mine"}));
    EXPECT_EQ(ReadFile(dir / "b/a/mine"), "mine");
}

TEST(DirectoryMove, MovesEveryEntryAndKeepsTheSource) {
    ScratchDirectory dir;
    MakeTree(dir / "a");
    // Unlike Copy, Move puts the entries straight into the target without a level named a, and it
    // makes b and b/c as needed. The source directory stays, emptied.
    ASSERT_EQ(Directory::Move(S(dir / "a"), S(dir / "b/c")), Tesk::kSuccess);
    EXPECT_EQ(Tree(dir / "b/c"), (std::vector<std::string>{"one", "sub", "sub/two", "sub/\xfe\xff"}));
    EXPECT_TRUE(IsDir(dir / "a"));
    EXPECT_TRUE(Names(dir / "a").empty());

    MakeTree(dir / "d");
    EXPECT_EQ(Directory::Move(S(dir / "d"), S(dir / "b/c")), Tesk::eFileAlreadyExists);
    EXPECT_EQ(ReadFile(dir / "b/c/one"), "1");

    WriteFile(dir / "file", "x");
    // The two bad sources fail in different ways: a plain file throws, a missing path comes back
    // as a result. A caller has to be ready for both.
    EXPECT_THROW((void)Directory::Move(S(dir / "file"), S(dir / "e")), Tesk::eNotADirectoryPath);
    EXPECT_EQ(Directory::Move(S(dir / "missing"), S(dir / "e")), Tesk::eFileNotFound);
}

TEST(DirectoryDelete, EmptyOnly) {
    ScratchDirectory dir;
    MakeTree(dir / "full");
    MakeDir(dir / "empty");
    EXPECT_FALSE(Tesk::ResultSucceeded(Directory::Delete(S(dir / "full"))));
    EXPECT_TRUE(Exists(dir / "full/one"));
    EXPECT_EQ(Directory::Delete(S(dir / "empty")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "empty"));
    EXPECT_EQ(Directory::Delete(S(dir / "empty")), Tesk::eFileNotFound);
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(Tesk::ResultSucceeded(Directory::Delete(S(dir / "file"))));
    // The exact failure for a file is left open, but it must not be eFileNotFound, which callers
    // may read as "already gone".
    EXPECT_NE(Directory::Delete(S(dir / "file")), Tesk::eFileNotFound) << "something is there";
    EXPECT_TRUE(Exists(dir / "file"));
    // A path that runs through a file names nothing.
    EXPECT_EQ(Directory::Delete(S(dir / "file/below")), Tesk::eFileNotFound);
    EXPECT_EQ(Directory::DeleteNotEmpty(S(dir / "file/below")), Tesk::eFileNotFound);
    EXPECT_TRUE(Exists(dir / "file"));
}

TEST(DirectoryDeleteNotEmpty, RemovesEverythingButNeverFollowsLinks) {
    ScratchDirectory dir;
    MakeTree(dir / "victim");
    MakeTree(dir / "outside");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "victim/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside/one").c_str(), (dir / "victim/sub/link-to-file").c_str()), 0);
    ::chmod((dir / "victim/sub").c_str(), 0555);  // entries that refuse removal
    // sub has lost its write permission, and for an ordinary user that forbids removing entries
    // from it. The delete has to get past this by itself; for root the mode is no obstacle.
    ASSERT_EQ(Directory::DeleteNotEmpty(S(dir / "victim")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "victim"));
    // Both links into outside were removed as links. Had one been followed, "one" or the whole
    // tree would be missing here.
    EXPECT_EQ(Tree(dir / "outside"), (std::vector<std::string>{"one", "sub", "sub/two", "sub/\xfe\xff"}));

    // A link given itself is removed, not what it names.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(Directory::DeleteNotEmpty(S(dir / "link")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "outside/one"), "1");

    EXPECT_EQ(Directory::DeleteNotEmpty(S(dir / "missing")), Tesk::eFileNotFound);
    EXPECT_NE(Directory::DeleteNotEmpty(S("/")), Tesk::kSuccess);
    EXPECT_TRUE(Exists("/tmp"));
}

TEST(DirectoryCopyContents, CopiesEveryFileAndAnswersTheFirstFailure) {
    ScratchDirectory dir;
    MakeTree(dir / "src");
    MakeDir(dir / "src/empty");
    ASSERT_EQ(Directory::CopyContents(S(dir / "src"), S(dir / "dst/deep")), Tesk::kSuccess);
    // src/empty is absent from the target: directories are made only where a file needs them. The
    // missing parents dst and dst/deep are made too.
    EXPECT_EQ(Tree(dir / "dst/deep"), (std::vector<std::string>{"one", "sub", "sub/two", "sub/\xfe\xff"}));

    // A file too large to write fails; the others are still copied.
    WriteFile(dir / "src/sub/large", std::string(1 << 20, 'l'));
    WriteFile(dir / "src/one", "new one");
    Result result;
    {
        struct rlimit previous;
        ::getrlimit(RLIMIT_FSIZE, &previous);
        // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with an error that the copy can report.
        sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = previous;
        // Only the soft limit is lowered, so it can be raised again without privileges. 64 KiB
        // lets the small files through and stops the 1 MiB one. The limit holds for the whole
        // process, so it is put back before anything else is written.
        limit.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        result = Directory::CopyContents(S(dir / "src"), S(dir / "dst2"));
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, handler);
    }
    // One failure makes the whole call fail, yet the files before and after it are copied, and no
    // partly written "large" is left in the target.
    EXPECT_FALSE(Tesk::ResultSucceeded(result));
    EXPECT_EQ(ReadFile(dir / "dst2/one"), "new one");
    EXPECT_EQ(ReadFile(dir / "dst2/sub/two"), "2");
    EXPECT_EQ(ReadFile(dir / "dst2/sub/\xfe\xff"), "raw");
    EXPECT_FALSE(Exists(dir / "dst2/sub/large"));

    EXPECT_EQ(Directory::CopyContents(S(dir / "missing"), S(dir / "dst3")), Tesk::eFileNotFound);
    EXPECT_EQ(Directory::CopyContents(S(dir / "src/one"), S(dir / "dst3")), Tesk::eFileNotFound);
}

TEST(DirectoryWriteable, ProbesAndCleansUp) {
    ScratchDirectory dir;
    MakeDir(dir / "open");
    EXPECT_TRUE(Directory(S(dir / "open")).IsDirectoryWriteable());
    // The question is answered by a probe in the directory itself, and nothing of it may remain.
    EXPECT_TRUE(Names(dir / "open").empty());
    MakeDir(dir / "closed");
    ::chmod((dir / "closed").c_str(), 0555);
    EXPECT_FALSE(Directory(S(dir / "closed")).IsDirectoryWriteable());
    EXPECT_FALSE(Directory(S(dir / "missing")).IsDirectoryWriteable());
    EXPECT_FALSE(Directory(S("/Network")).IsDirectoryWriteable());
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(Directory(S(dir / "file")).IsDirectoryWriteable());
}


// ---------------------------------------------------------------- what a delete refuses

TEST(DirectoryDeleteRefusals, DotsAsWrittenAndTheRootTouchNothing) {
    ScratchDirectory dir;
    MakeTree(dir / "a");
    MakeDir(dir / "a/empty");
    // The tree is compared with this snapshot after all refusals, so a delete that refused only
    // after removing something would be noticed.
    const std::vector<std::string> before = Tree(dir.Root());
    struct Case {
        std::string path;
        Result expected;
        int error;
    };
    // A last component of "." or ".." is refused as written, before it is resolved: a/sub/.. would
    // otherwise mean a with everything in it. Trailing slashes do not hide the dots, and "//" is
    // still the root, which has its own result and error number.
    const Case cases[] = {
        {dir / "a/sub/..", Tesk::eUnknown, EINVAL},  {dir / "a/.", Tesk::eUnknown, EINVAL},
        {dir / "a/sub/../", Tesk::eUnknown, EINVAL}, {dir / "a/empty/.", Tesk::eUnknown, EINVAL},
        {dir / "a/empty/..", Tesk::eUnknown, EINVAL}, {"/", Tesk::eFileLocked, EBUSY},
        {"/tmp/../", Tesk::eUnknown, EINVAL},         {"//", Tesk::eFileLocked, EBUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Clears what the case before left, so the error number and path checked below must come
        // from this delete.
        Tesk::ClearLastSystemError();
        EXPECT_EQ(Directory::DeleteNotEmpty(S(c.path)), c.expected);
        EXPECT_EQ(Tesk::GetLastSystemError(), c.error);
        EXPECT_FALSE(Tesk::GetLastSystemErrorPath().empty());
        EXPECT_EQ(Directory::Delete(S(c.path)), c.expected);
        EXPECT_EQ(File::Delete(S(c.path)), c.expected);
    }
    EXPECT_EQ(Tree(dir.Root()), before);
    // Relative forms, from inside the tree (in a child: the working directory is the process's).
    const int failed = childprocess::RunInChild([&] {
        // Inside a/sub, "." and ".." name directories that exist and hold the test's own tree, so
        // a delete that slipped through would show in the comparison after the child ends.
        if (::chdir((dir / "a/sub").c_str()) != 0) return 1;
        for (const char* path : {".", "..", "./", "../.", "../.."}) {
            if (Directory::DeleteNotEmpty(S(path)) != Tesk::eUnknown) return 2;
            if (File::Delete(S(path)) != Tesk::eUnknown) return 3;
        }
        return 0;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Tree(dir.Root()), before);
    // A name that only begins with dots is an ordinary name.
    MakeDir(dir / "a/..hidden");
    EXPECT_EQ(Directory::DeleteNotEmpty(S(dir / "a/..hidden")), Tesk::kSuccess);
}

// ---------------------------------------------------------------- recursive delete that meets failures

TEST(DirectoryDeleteNotEmpty, RemovesWhatItCanAndNamesTheFirstFailure) {
    // As nobody: a read-only tree holding a directory of root's that nobody
    // may not empty. Everything else goes; the rest stays with its modes.
    if (::geteuid() != 0) GTEST_SKIP() << "making a directory that the deleting user cannot change takes root";
    ScratchDirectory dir;
    OpenToEveryone(dir);
    const struct passwd* nobody = ::getpwnam("nobody");
    // Falls back to 65534 for a system whose user database has no entry called nobody.
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    MakeDir(dir / "victim");
    for (const char* name : {"a.txt", "z.txt"}) WriteFile(dir / (std::string("victim/") + name), "x");
    MakeDir(dir / "victim/b");
    WriteFile(dir / "victim/b/c.txt", "x");
    MakeDir(dir / "victim/locked");
    WriteFile(dir / "victim/locked/kept.txt", "x");
    // Hands everything to nobody except locked and its file, which stay root's. As owner, nobody
    // can change the modes of victim and b, but not that of locked.
    for (const char* path : {"victim", "victim/a.txt", "victim/z.txt", "victim/b", "victim/b/c.txt"})
        ASSERT_EQ(::chown((dir / path).c_str(), uid, gid), 0);
    ::chmod((dir / "victim/b").c_str(), 0555);
    ::chmod((dir / "victim").c_str(), 0555);
    const int failed = childprocess::RunInChild(
        [&] {
            Tesk::ClearLastSystemError();
            // The delete goes on after a failure and answers with the first one. Its path must be
            // that of kept.txt, where removal first failed, not that of locked or victim, which
            // merely could not be emptied afterwards.
            if (Directory::DeleteNotEmpty(S(dir / "victim")) != Tesk::eAccessDenied) return 1;
            if (Tesk::GetLastSystemErrorPath() != dir / "victim/locked/kept.txt") return 2;
            if (Tesk::GetLastSystemErrorText() != "permission denied") return 3;
            return 0;
        },
        {true, 0});
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Tree(dir / "victim"), (std::vector<std::string>{"locked", "locked/kept.txt"}));
    // To remove its entries, the delete had to make victim writable for a time. As victim stays,
    // its old mode 0555 must come back.
    EXPECT_EQ(StatMode(dir / "victim"), 0555u) << "the widened mode is put back";
}

// ---------------------------------------------------------------- listing failures

TEST(DirectoryListingFailures, ADescriptorShortageIsNeverAnEmptyDirectory) {
    ScratchDirectory dir;
    MakeDir(dir / "top");
    MakeDir(dir / "top/sub");
    MakeDir(dir / "top/sub/deeper");
    WriteFile(dir / "top/sub/deeper/file", "x");
    for (int i = 0; i < 20; ++i) WriteFile(dir / ("top/f" + std::to_string(i)), "");
    // What the walk finds before it reaches sub, in the file system's order.
    std::vector<String> full;
    Directory(S(dir / "top")).GetContainedPaths(full, true);
    std::vector<std::string> beforeSub;
    for (const std::string& path : Natives(full)) {
        // The contents of sub come before sub itself, so the first path starting with "top/sub/"
        // marks the moment the walk went in. What was gathered up to there is exactly what can be
        // found before deeper fails to open.
        if (path.compare(0, (dir / "top/sub/").size(), dir / "top/sub/") == 0) break;
        beforeSub.push_back(path);
    }
    const int failed = childprocess::RunInChild([&] {
        // Every descriptor taken but two: the top and sub open, deeper cannot.
        int highest = -1;
        // Opens descriptors until none is left. Each open gives the lowest free number, so the
        // last success is the highest. errno is saved right after the loop, before another call
        // can change it.
        for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY)) >= 0;) highest = descriptor;
        const int reason = errno;
        if (reason != EMFILE || highest < 0) return 10 + (highest < 0 ? 0 : 1);
        ::close(highest);
        ::close(highest - 1);
        std::vector<String> paths;
        try {
            Directory(S(dir / "top")).GetContainedPaths(paths, true);
            return 2;
        } catch (const Tesk::eDirectoryListingFailed& failure) {
            // The error number and path must describe the directory that could not be opened.
            // Returning a shorter list instead would make deeper look empty.
            if (Tesk::GetLastSystemError() != EMFILE) return 3;
            if (Tesk::GetLastSystemErrorPath() != dir / "top/sub/deeper") return 4;
            if (Tesk::ResultSucceeded(failure.GetResult())) return 5;
        }
        // Handed out in batches, everything found before the failure comes first.
        std::vector<String> handedOut;
        try {
            Directory(S(dir / "top")).GetContainedPathsInBatches(
                [&](const std::vector<Directory::ListedPath>& inBatch) {
                    for (const Directory::ListedPath& path : inBatch) handedOut.push_back(path.mPath);
                    return true;
                },
                true);
            return 6;
        } catch (const Tesk::eDirectoryListingFailed&) {
            // At most 20 paths precede sub, less than a full batch of 200, so the unfinished batch
            // has to be handed out before the exception is thrown. The order must match the
            // undisturbed listing.
            if (Natives(handedOut) != beforeSub) return 7;
        }
        return 0;
    }, {false, 64});
    EXPECT_EQ(failed, 0);
}

// ---------------------------------------------------------------- deep trees

// A chain top/d/d/.../d of inLevels directories with a file at the bottom,
// made through descriptors so its length is no limit.
void MakeChain(const std::string& inTop, int inLevels) {
    MakeDir(inTop);
    int current = ::open(inTop.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(current, 0);
    for (int level = 0; level < inLevels; ++level) {
        ASSERT_EQ(::mkdirat(current, "d", 0755), 0);
        const int next = ::openat(current, "d", O_RDONLY | O_DIRECTORY);
        ::close(current);
        ASSERT_GE(next, 0);
        current = next;
    }
    const int file = ::openat(current, "bottom", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "deep", 4), 4);
    ::close(file);
    ::close(current);
}

// Deep chains on a memory file system where there is one: removing a deep
// chain costs some disk file systems far more than the library's own work.
const char* DeepTreeBase() { return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : nullptr; }

// The depth of the chain at inTop and whether its bottom file reads "deep".
int ChainDepth(const std::string& inTop, bool& outBottomIntact) {
    outBottomIntact = false;
    int current = ::open(inTop.c_str(), O_RDONLY | O_DIRECTORY);
    int depth = 0;
    while (current >= 0) {
        const int next = ::openat(current, "d", O_RDONLY | O_DIRECTORY);
        if (next < 0) {
            // Zeroed and larger than the text: four bytes read still leave a terminating zero, and
            // a file longer than "deep" makes read return more than 4 and fails the check.
            char text[8] = {};
            const int file = ::openat(current, "bottom", O_RDONLY);
            outBottomIntact = file >= 0 && ::read(file, text, sizeof text) == 4 && std::string(text) == "deep";
            if (file >= 0) ::close(file);
            ::close(current);
            break;
        }
        ::close(current);
        current = next;
        ++depth;
    }
    return depth;
}

TEST(DirectoryDeepTrees, ListCopyAndDeleteTenThousandLevelsUnderATightDescriptorLimit) {
    constexpr int kLevels = 10000;
    ScratchDirectory dir(DeepTreeBase());
    MakeChain(dir / "top", kLevels);
    const int failed = childprocess::RunInChild([&] {
        // The deepest paths come first: the walk went all the way down.
        std::vector<String> paths;
        // The limit 3 keeps the result small, but the walk must still reach the bottom, because
        // contents precede their directory: the first path is the file 10000 levels down.
        Directory(S(dir / "top")).GetContainedPaths(paths, true, 3);
        if (paths.size() != 3) return 1;
        const std::string deepest = N(paths[0]);
        // Counts the slashes: those of the scratch path, one before top, one for each of the 10000
        // levels and one before "bottom".
        if (std::count(deepest.begin(), deepest.end(), '/') != std::count(dir.Root().begin(), dir.Root().end(), '/') + 1 + kLevels + 1)
            return 2;
        if (deepest.substr(deepest.size() - 7) != "/bottom") return 3;
        // File::Copy also takes a directory and gives the copy exactly the name asked for, so the
        // chain begins at copy itself and not at copy/top.
        if (File::Copy(S(dir / "top"), S(dir / "copy")) != Tesk::kSuccess) return 4;
        bool intact = false;
        if (ChainDepth(dir / "copy", intact) != kLevels || !intact) return 5;
        if (Directory::DeleteNotEmpty(S(dir / "copy")) != Tesk::kSuccess) return 6;
        if (Exists(dir / "copy")) return 7;
        return 0;
    }, {false, 1024});
    EXPECT_EQ(failed, 0);
    bool intact = false;
    // Checks from outside the child that copying, and deleting the copy, left the original chain
    // at full depth with its file.
    EXPECT_EQ(ChainDepth(dir / "top", intact), kLevels);
    EXPECT_TRUE(intact);
    EXPECT_EQ(Directory::DeleteNotEmpty(S(dir / "top")), Tesk::kSuccess);
    EXPECT_FALSE(Exists(dir / "top"));
}

TEST(DirectoryDeepTrees, ALinkDeepDownIsFollowedAndTheWalkFindsItsWayBack) {
    // top/l1/.../l30, with a file at every level; at level 20 a link to
    // another 30-level chain. Coming back from the link, the walk cannot reach
    // level 19 through "..": it finds it again from the top.
    ScratchDirectory dir;
    MakeChain(dir / "other", 30);
    std::string level = dir / "top";
    MakeDir(level);
    for (int depth = 1; depth <= 30; ++depth) {
        WriteFile(level + "/file", "x");
        // Turn 1 writes into top itself, so turn 20 works 19 directories further down. The link
        // has an absolute target, and the parent of that target is the scratch directory, not the
        // level the walk came from.
        if (depth == 20) {
            ASSERT_EQ(::symlink((dir / "other").c_str(), (level + "/link").c_str()), 0);
        }
        // The next directory is made after the file and the link, so the last turn leaves an empty
        // directory at the end: 30 turns give 30 files and 30 directories.
        level += "/l";
        MakeDir(level);
    }
    std::vector<String> paths;
    Directory(S(dir / "top")).GetContainedPaths(paths, true);
    // 30 files and 30 directories of top, the link and its 30 levels with their bottom file.
    EXPECT_EQ(paths.size(), 30u + 30u + 1u + 30u + 1u);
    const std::vector<std::string> natives = Natives(paths);
    // Counts the files named "file" wherever they lie. The other chain's file is called "bottom"
    // and is not counted, so 30 means that each level was listed once, with none lost or repeated
    // after the return from the link. The length test keeps the subtraction from wrapping around.
    EXPECT_EQ(std::count_if(natives.begin(), natives.end(),
                            [](const std::string& inPath) { return inPath.size() > 5 && inPath.substr(inPath.size() - 5) == "/file"; }),
              30);
}

TEST(DirectoryDeepTrees, AFullListingOfTwoThousandLevelsHasEveryPath) {
    constexpr int kLevels = 2000;
    ScratchDirectory dir(DeepTreeBase());
    MakeChain(dir / "top", kLevels);
    std::vector<String> paths;
    Directory(S(dir / "top")).GetContainedPaths(paths, true);
    // One path for each of the 2000 directories below top plus the bottom file; the listed
    // directory itself is not part of its listing.
    EXPECT_EQ(paths.size(), std::size_t(kLevels) + 1);
    std::vector<String> files;
    std::vector<Directory> directories;
    Directory(S(dir / "top")).GetContainedFileAndDirectoryPaths(files, directories, true);
    EXPECT_EQ(files.size(), 1u);
    // Splitting into files and directories must lose nothing at this depth either: 1 + 2000 is the
    // same total as above.
    EXPECT_EQ(directories.size(), std::size_t(kLevels));
    EXPECT_EQ(Directory::DeleteNotEmpty(S(dir / "top")), Tesk::kSuccess);
}

} // namespace
