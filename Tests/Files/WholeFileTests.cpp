// Whole-file reads and replacements: only regular files are read (a link is
// followed, a FIFO refused at once), within a limit; a replacement leaves
// either the old file or the new one, never a temporary, and keeps the
// target's user attributes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/WholeFile.h"
#include "Fixtures/ChildProcess.h"
#include "Fixtures/FileTestSupport.h"
#include "Fixtures/ScratchDirectory.h"
#include "TeskFile.h"

using namespace Tesk;

namespace {

// Each fixture test gets its own scratch directory, fills it with the scratch helpers, calls
// WholeFile or the public forms in File, and reads the outcome back with scratch::ReadFile rather
// than with the code under test. Calls that might block on a FIFO go through
// ReturnsWithoutThePeer. Checks that need another user or a lower file size limit run in a forked
// child, which answers with an exit code, so the test process keeps its own rights and limits.
// Where a replacement is expected to leave nothing behind, Leftovers compares the folder's names
// with the expected ones.
class WholeFileTest : public ::testing::Test {
protected:
    Platform::NativePath At(const std::string& inName) const {
        return Platform::NativePath::FromNativeBytes(mDirectory / inName);
    }
    // What the folder holds besides inExpected: temporaries left behind.
    std::vector<std::string> Leftovers(const std::string& inFolder, const std::vector<std::string>& inExpected) const {
        std::vector<std::string> names = scratch::Names(inFolder);
        std::vector<std::string> extra;
        for (const std::string& name : names)
            if (std::find(inExpected.begin(), inExpected.end(), name) == inExpected.end()) extra.push_back(name);
        return extra;
    }

    scratch::ScratchDirectory mDirectory;
};

TEST_F(WholeFileTest, ReadsRegularFilesOnlyWithinTheLimit) {
    scratch::WriteFile(mDirectory / "plain", "0123456789");
    ASSERT_EQ(::symlink((mDirectory / "plain").c_str(), (mDirectory / "link").c_str()), 0);
    // Nobody opens the other end, so a plain blocking open for reading would wait here for ever.
    ASSERT_EQ(::mkfifo((mDirectory / "fifo").c_str(), 0644), 0);
    scratch::MakeDir(mDirectory / "folder");

    struct Case {
        const char* name;
        UInt64 limit;
        bool succeeds;
        // Looked at only when succeeds is false, so the successful rows leave it as {}.
        Platform::ErrorKind kind;
    } const cases[] = {
        {"plain", WholeFile::kNoLimit, true, {}},
        {"plain", 10, true, {}},                                  // exactly the limit
        {"link", 10, true, {}},                                   // a link is followed
        {"plain", 9, false, Platform::ErrorKind::kNoMemory},      // one byte over
        {"fifo", WholeFile::kNoLimit, false, Platform::ErrorKind::kUnsupported},
        {"folder", WholeFile::kNoLimit, false, Platform::ErrorKind::kIsADirectory},
        {"missing", WholeFile::kNoLimit, false, Platform::ErrorKind::kNotFound},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(std::string(one.name) + " limit " + std::to_string(one.limit));
        Platform::Answer<std::string> read;
        // The read runs on another thread, which is joined before this returns, so the captured
        // result can be examined below without a lock. A read that waits ten seconds ends the test
        // here.
        ASSERT_TRUE(FileTestSupport::ReturnsWithoutThePeer(mDirectory / "fifo",
                                                           [&] { read = WholeFile::Read(At(one.name), one.limit); }));
        EXPECT_EQ(read.Failed(), !one.succeeds);
        if (one.succeeds) EXPECT_EQ(read.mValue, "0123456789");
        else EXPECT_TRUE(read.mError.Is(one.kind)) << read.mError.Describe();
    }
}

// The public form answers the codes the library's readers have always given.
TEST_F(WholeFileTest, ThePublicReadAnswersResultsAndLeavesTheOutputOnFailure) {
    scratch::WriteFile(mDirectory / "plain", "abc");
    ASSERT_EQ(::mkfifo((mDirectory / "fifo").c_str(), 0644), 0);
    const auto path = [&](const char* inName) { return FileTestSupport::ToString(mDirectory / inName); };
    // A marker: three failing calls follow, and finding it unchanged after them shows that none
    // wrote to the output.
    StdString bytes = "kept";
    EXPECT_EQ(File::ReadWholeFile(path("missing"), bytes, 100), eFileNotFound);
    // Three bytes against a limit of 2 are refused; the same file with a limit of 3 is read
    // further down.
    EXPECT_EQ(File::ReadWholeFile(path("plain"), bytes, 2), eOutOfMemory);
    Result fifo = kSuccess;
    ASSERT_TRUE(FileTestSupport::ReturnsWithoutThePeer(mDirectory / "fifo",
                                                       [&] { fifo = File::ReadWholeFile(path("fifo"), bytes, 100); }));
    EXPECT_FALSE(ResultSucceeded(fifo)) << "a FIFO is no file to read whole";
    EXPECT_EQ(bytes, "kept");
    EXPECT_EQ(File::ReadWholeFile(path("plain"), bytes, 3), kSuccess);
    EXPECT_EQ(bytes, "abc");
}

TEST_F(WholeFileTest, ReplaceMakesOrReplacesTheFileAndLeavesNoTemporary) {
    EXPECT_EQ(WholeFile::Replace(At("new.txt"), "first"), kSuccess);
    EXPECT_EQ(scratch::ReadFile(mDirectory / "new.txt"), "first");
    // Empty contents are a valid replacement: the file must stay and become empty, not keep
    // "first".
    EXPECT_EQ(WholeFile::Replace(At("new.txt"), std::string()), kSuccess);
    EXPECT_EQ(scratch::ReadFile(mDirectory / "new.txt"), "");
    // A name at the folder's limit still has a temporary that fits beside it.
    const std::string longest = std::string(251, 'n') + ".txt";
    // 251 + 4 is 255 bytes, so a temporary named by adding anything to the full name would be too
    // long to create.
    EXPECT_EQ(WholeFile::Replace(At(longest), "long"), kSuccess);
    EXPECT_EQ(scratch::ReadFile(mDirectory / longest), "long");
    EXPECT_EQ(File::ReplaceWholeFile(FileTestSupport::ToString(mDirectory / "public"), "public"), kSuccess);
    EXPECT_EQ(scratch::ReadFile(mDirectory / "public"), "public");
    EXPECT_TRUE(Leftovers(mDirectory.Root(), {"new.txt", longest, "public"}).empty());
}

// Temporaries fit the folder's limit, cut by whole characters, and are
// recognised as this file's (so a killed writer's are found and removed).
TEST(WholeFileNames, TemporariesFitTheNameLimitAndAreRecognised) {
    const std::string plain = WholeFile::TemporaryName("store", ".json", 255);
    EXPECT_TRUE(WholeFile::IsTemporaryOf("store.json", plain)) << plain;
    EXPECT_FALSE(WholeFile::IsTemporaryOf("other.json", plain));
    // The stem, tilde and extension match but the middle part does not, so a user's file of that
    // shape is not taken for a temporary.
    EXPECT_FALSE(WholeFile::IsTemporaryOf("store.json", "store~not-a-guid.json"));
    // 250 bytes and ".txt" make 254, which fits in 255 alone but leaves one byte for the tilde and
    // the unique part, so the stem has to be cut.
    std::string accented;
    for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";  // 250 bytes of "é"
    const std::string cut = WholeFile::TemporaryName(accented, ".txt", 255);
    EXPECT_LE(cut.size(), 255u);
    const std::size_t tilde = cut.find('~');
    ASSERT_NE(tilde, std::string::npos);
    // Each character of the stem takes two bytes, so a cut between characters puts the tilde at an
    // even offset.
    EXPECT_EQ(tilde % 2, 0u) << "cut inside a character";
    // What is kept of the stem must be its unchanged beginning.
    EXPECT_EQ(cut.compare(0, tilde, accented, 0, tilde), 0);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
}

TEST_F(WholeFileTest, ReplaceKeepsTheTargetsUserAttributes) {
    const std::string target = mDirectory / "labelled";
    scratch::WriteFile(target, "old");
    if (::setxattr(target.c_str(), "user.colour", "red", 3, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
    ASSERT_EQ(WholeFile::Replace(At("labelled"), "new"), kSuccess);
    EXPECT_EQ(scratch::ReadFile(target), "new");
    char value[8] = {};
    // The answer is the length of the value, which is stored without a terminator; the string
    // below is therefore built from exactly 3 bytes.
    EXPECT_EQ(::getxattr(target.c_str(), "user.colour", value, sizeof value), 3);
    EXPECT_EQ(std::string(value, 3), "red");
}

// As an unprivileged user (permissions do not bind for root).
TEST_F(WholeFileTest, ReplaceInAReadOnlyFolderFailsAndLeavesTheOldFile) {
    const std::string folder = mDirectory / "locked";
    scratch::MakeDir(folder);
    scratch::WriteFile(folder + "/file", "old");
    // The child may run as another user, who must be able to pass through the scratch directory to
    // reach the locked folder.
    ASSERT_EQ(::chmod(mDirectory.Root().c_str(), 0755), 0);
    // The file itself is writable by everyone, so a refusal can only come from the folder.
    // Overwriting the file in place would succeed and show up as answer 1.
    ASSERT_EQ(::chmod((folder + "/file").c_str(), 0666), 0);
    // Names can still be listed and opened, but no entry can be created, renamed or removed.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // The child drops to "nobody" only when the suite runs as root; otherwise it keeps the current
    // user, whom the folder's mode binds already.
    const int answer = childprocess::RunInChild(
        [&] {
            const Result replaced = WholeFile::Replace(Platform::NativePath::FromNativeBytes(folder + "/file"), "new");
            return replaced == eAccessDenied ? 0 : 1;
        },
        childprocess::Options{true, 0});
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(answer, 0) << "1: not eAccessDenied";
    EXPECT_EQ(scratch::ReadFile(folder + "/file"), "old");
    EXPECT_TRUE(Leftovers(folder, {"file"}).empty());
}

// A size limit stands for a full disk: the write stops short of the bytes.
TEST_F(WholeFileTest, AFullDiskAnswersDiskFullAndKeepsTheOldFile) {
    const std::string target = mDirectory / "store.json";
    scratch::WriteFile(target, "old contents");
    // The lowered limit ends with the child. The alarm kills a child that hangs, which the parent
    // sees as 100 + the signal's number. SIGXFSZ is ignored because its default action would end
    // the child before the failed write could be reported.
    const int answer = childprocess::RunInChild([&] {
        ::alarm(20);
        ::signal(SIGXFSZ, SIG_IGN);
        // With 8192 bytes to write, the file can grow to 4096 and a further write fails.
        const struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
        if (WholeFile::Replace(Platform::NativePath::FromNativeBytes(target), std::string(8192, 'x')) != eDiskFull)
            return 91;
        if (File::ReplaceWholeFile(FileTestSupport::ToString(target), std::string(8192, 'y')) != eDiskFull) return 92;
        return 0;
    });
    // Answers of 99 and above come from RunInChild itself: no child could be set up, or a signal
    // ended it.
    EXPECT_EQ(answer, 0) << "90: limit, 91: module, 92: public form";
    EXPECT_EQ(scratch::ReadFile(target), "old contents");
    EXPECT_TRUE(Leftovers(mDirectory.Root(), {"store.json"}).empty());
}

} // namespace
