// Path queries on real files in a temporary directory, the normal form, display
// names, unique names, and the operating-system form of names that are not UTF-8.
#include "TeskPathUtils.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "Fixtures/ScratchDirectory.h"
#include "Fixtures/TextLiterals.h"
#include "nuvacore/filesupport/FileSupport.h"

using Tesk::String;
namespace PathUtils = Tesk::PathUtils;

namespace {

using namespace textliterals;

// An empty result means the directory could not be read, as when getcwd fails because the path is
// longer than the buffer. TearDown takes it as a sign that there is nothing to go back to.
std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

// A fresh directory under the temporary directory, removed afterwards. Paths
// are built as bytes (native) and as Strings (path).
class PathQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chmod(mNative.c_str(), 0755), 0);  // other users may look in
        // Several tests call chdir, which acts on the whole process, so the directory is noted
        // before the test body runs.
        mStartDirectory = CurrentDirectory();
    }
    // Runs before the fixture's members are destroyed, so the process has left the scratch
    // directory by the time mScratch goes away. It also keeps one test's chdir from changing what
    // relative paths mean in the next.
    void TearDown() override {
        if (!mStartDirectory.empty()) {
            EXPECT_EQ(::chdir(mStartDirectory.c_str()), 0);
        }
    }

    std::string Native(const std::string& inName) const { return mNative + "/" + inName; }
    // Goes through the same byte decoding that the native-form tests check, so a name that is not
    // UTF-8 arrives here with its escape units and still reaches the file that Native names.
    String Path(const std::string& inName) const { return PathUtils::MakePathFromNative(Native(inName)); }

    // Parents must exist already: "full/entry" needs "full" first. An existing file is emptied
    // before the write. A failed ASSERT leaves this helper only, and the calling test goes on with
    // the failure recorded.
    void MakeFile(const std::string& inName, const std::string& inContents = std::string()) const {
        const int fd = ::open(Native(inName).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << inName;
        ASSERT_EQ(::write(fd, inContents.data(), inContents.size()), ssize_t(inContents.size()));
        ::close(fd);
    }
    void MakeDirectory(const std::string& inName, mode_t inMode = 0755) const {
        ASSERT_EQ(::mkdir(Native(inName).c_str(), inMode), 0) << inName;
        // mkdir applies the umask to its mode, chmod does not. With a umask of 022, 0777 would end
        // up as 0755, and the "plain" directory of the read-only test would not be writable by
        // another user.
        ASSERT_EQ(::chmod(Native(inName).c_str(), inMode), 0);
    }
    // The target is stored as written and need not exist. A relative target is looked up from the
    // link's own directory, so "f" means the file beside the link whatever the current directory
    // is.
    void MakeLink(const std::string& inTarget, const std::string& inName) const {
        ASSERT_EQ(::symlink(inTarget.c_str(), Native(inName).c_str()), 0) << inName;
    }

    // Members are initialised in the order they are declared: mNative reads mScratch and mRoot
    // reads mNative, so these three lines must keep their order.
    const scratch::ScratchDirectory mScratch{PathUtils::MakeNativePath(PathUtils::GetTempDirectory()).c_str(),
                                             "PathQueryTests."};
    const std::string mNative = mScratch.Root();
    const String mRoot = PathUtils::MakePathFromNative(mNative);
    std::string mStartDirectory;
};

// ---------------------------------------------------------------- normal form

TEST_F(PathQueryTest, NormalFormIsAbsoluteAndKeepsTheTextAsGiven) {
    MakeFile("f");
    MakeDirectory("dir");
    MakeLink("dir", "link");

    EXPECT_EQ(PathUtils::ToNormalizedPath(String()), String());
    // The empty path comes back unchanged from ToNormalizedPath and still does not count as
    // normalized, so comparing a path with its own normal form is not a full substitute for
    // IsNormalizedPath.
    EXPECT_FALSE(PathUtils::IsNormalizedPath(String()));
    EXPECT_TRUE(PathUtils::IsNormalizedPath(PathUtils::ToNormalizedPath(Path("f"))));
    EXPECT_EQ(PathUtils::ToNormalizedPath(Path("f")), Path("f"));

    // A trailing "/" is kept, never added; links, "." and ".." are not resolved.
    EXPECT_EQ(PathUtils::ToNormalizedPath(Path("dir/")), Path("dir/"));
    EXPECT_EQ(PathUtils::ToNormalizedPath(Path("dir")), Path("dir"));
    // The link exists and points to "dir", so a resolving implementation would give a visibly
    // different text, such as one ending in "dir/y".
    EXPECT_EQ(PathUtils::ToNormalizedPath(Path("link/./x/../y")), Path("link/./x/../y"));

    // A relative path is taken against the current directory of the moment.
    ASSERT_EQ(::chdir(Native("dir").c_str()), 0);
    // The expected prefix is read back from the system and not built with Path("dir"): getcwd
    // reports a path free of links, which differs from mRoot when the temporary directory is
    // itself reached through one.
    const String here = PathUtils::MakePathFromNative(CurrentDirectory());
    EXPECT_EQ(PathUtils::ToNormalizedPath(S("a/b.txt")), here + S("/a/b.txt"));
    EXPECT_EQ(PathUtils::ToNormalizedPath(S("sub/")), here + S("/sub/"));
    EXPECT_FALSE(PathUtils::IsNormalizedPath(S("a/b.txt")));
    // The path is made absolute first and then cut after its last "/". A bare "b.txt" therefore
    // yields the current directory, where a purely textual split would yield nothing.
    EXPECT_EQ(PathUtils::GetFullDirectoryPart(S("a/b.txt")), here + S("/a/"));
    EXPECT_EQ(PathUtils::GetFullDirectoryPart(S("b.txt")), here + S("/"));
    EXPECT_EQ(PathUtils::GetFullDirectoryPart(String()), String());
    // The root is the one current directory whose text already ends in "/", so joining must not
    // add a second one and give "//x".
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(U8(PathUtils::ToNormalizedPath(S("x"))), "/x");

    // Unpaired surrogates that stand for no byte come back as U+FFFD.
    EXPECT_EQ(PathUtils::ToNormalizedPath(Units({u'/', 0xD800, u'x'})), Units({u'/', 0xFFFD, u'x'}));
    // The path is absolute, yet it fails because its normal form differs from it: the lone 0xD800
    // would be replaced.
    EXPECT_FALSE(PathUtils::IsNormalizedPath(Units({u'/', 0xD800})));
}

// ---------------------------------------------------------------- queries

TEST_F(PathQueryTest, ExistenceFollowsLinks) {
    MakeFile("f", "data");
    MakeDirectory("dir");
    MakeLink("f", "to-file");
    MakeLink("missing", "dangling");

    EXPECT_TRUE(PathUtils::ExistsOnDisk(Path("f")));
    EXPECT_TRUE(PathUtils::ExistsOnDisk(Path("dir")));
    EXPECT_TRUE(PathUtils::ExistsOnDisk(Path("dir/")));
    EXPECT_TRUE(PathUtils::ExistsOnDisk(Path("to-file")));
    EXPECT_FALSE(PathUtils::ExistsOnDisk(Path("dangling")));
    EXPECT_FALSE(PathUtils::ExistsOnDisk(Path("never-created")));
    // The lookup fails here because "f" is a regular file and not because a name is absent. That
    // too is answered with false and not with an exception.
    EXPECT_FALSE(PathUtils::ExistsOnDisk(Path("f/below-a-file")));
    EXPECT_FALSE(PathUtils::ExistsOnDisk(String()));

    // A zero inside the path does not cut it to a name that exists.
    String zero = Path("f");
    zero.push_back(0);
    zero += S("more");
    EXPECT_FALSE(PathUtils::ExistsOnDisk(zero));
    EXPECT_FALSE(PathUtils::IsDirectory(Units({u'/', 0, u'x'})));
    // A path that cannot be looked up counts as read-only, the same answer a missing file gets.
    // IsDirectoryEmpty has no such fallback and throws.
    EXPECT_TRUE(PathUtils::IsReadOnly(zero));
    EXPECT_THROW(PathUtils::IsDirectoryEmpty(zero), boost::filesystem::filesystem_error);
}

TEST_F(PathQueryTest, DirectoriesAndEmptiness) {
    MakeDirectory("empty");
    MakeDirectory("full");
    MakeFile("full/entry");
    MakeFile("zero-size");
    MakeFile("some-size", "x");
    MakeLink("empty", "to-empty");

    EXPECT_TRUE(PathUtils::IsDirectory(Path("empty")));
    EXPECT_TRUE(PathUtils::IsDirectory(Path("empty/")));
    EXPECT_TRUE(PathUtils::IsDirectory(Path("to-empty")));
    EXPECT_FALSE(PathUtils::IsDirectory(Path("zero-size")));
    EXPECT_FALSE(PathUtils::IsDirectory(Path("missing")));
    EXPECT_FALSE(PathUtils::IsDirectory(String()));

    EXPECT_TRUE(PathUtils::IsDirectoryEmpty(Path("empty")));
    EXPECT_TRUE(PathUtils::IsDirectoryEmpty(Path("to-empty")));
    EXPECT_FALSE(PathUtils::IsDirectoryEmpty(Path("full")));
    // For a regular file, empty means a size of zero bytes, so callers may ask about either kind
    // of item. The one-byte file below gives the opposite answer.
    EXPECT_TRUE(PathUtils::IsDirectoryEmpty(Path("zero-size")));
    EXPECT_FALSE(PathUtils::IsDirectoryEmpty(Path("some-size")));
    // The empty path is answered with true, while a path that names nothing on disk throws. A
    // caller that passes on unchecked paths has to be ready for both.
    EXPECT_TRUE(PathUtils::IsDirectoryEmpty(String()));
    EXPECT_THROW(PathUtils::IsDirectoryEmpty(Path("missing")), boost::filesystem::filesystem_error);

    EXPECT_FALSE(PathUtils::IsReadOnly(Path("empty")));
    EXPECT_FALSE(PathUtils::IsHidden(Path("empty")));
    EXPECT_FALSE(PathUtils::IsReadOnly(Path("zero-size")));
    // A missing item is reported as read-only, but the empty path on the next line is not. The two
    // cases must be kept apart when the query is changed.
    EXPECT_TRUE(PathUtils::IsReadOnly(Path("missing")));
    EXPECT_FALSE(PathUtils::IsReadOnly(String()));
}

TEST_F(PathQueryTest, ReadOnlyHiddenDirectoryIsFilteredOut) {
    MakeDirectory(".hidden", 0444);
    MakeDirectory("plain", 0777);
    MakeFile("locked");
    ASSERT_EQ(::chmod(Native("locked").c_str(), 0444), 0);
    const String hidden = Path(".hidden");
    const String plain = Path("plain");
    const String locked = Path("locked");

    EXPECT_TRUE(PathUtils::IsHidden(hidden));
    // The trailing "/" is passed over before the leaf name is examined; otherwise the leaf would
    // be empty and the directory would look visible.
    EXPECT_TRUE(PathUtils::IsHidden(hidden + S("/")));
    EXPECT_TRUE(PathUtils::IsHiddenOrBeginsWithDot(hidden));
    EXPECT_FALSE(PathUtils::IsHidden(plain));

    // Write permission is the effective user's: the superuser may write
    // anywhere, so an ordinary user asks in a child process.
    auto readOnlyAnswers = [&] {
        return PathUtils::IsReadOnly(hidden) && PathUtils::IsReadOnly(locked) && !PathUtils::IsReadOnly(plain);
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(readOnlyAnswers());
    } else {
        // The death-test child gives up its privileges for good, which must not happen to the test
        // process. The group is changed first, because after setuid the child may no longer change
        // it. Exit code 2 means the switch failed, 1 a wrong answer and 0 success, and _Exit
        // leaves without running exit handlers.
        EXPECT_EXIT(
            {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
                std::_Exit(readOnlyAnswers() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }

    std::vector<String> paths = {hidden, plain};
    PathUtils::FilterHiddenFiles(paths);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], plain);

    // None of these is created by the test, so the filter is judged on names. It looks at the
    // leaf, past a trailing "/": ".a.txt", ".hid/" and ".." go because they begin with a dot, and
    // the remaining entries keep their order.
    std::vector<String> mixed = {S("/x/a.txt"), S("/x/.a.txt"), S("/x/.hid/"), S("rel"), S("/x/.."), S("/x/b")};
    PathUtils::FilterHiddenFiles(mixed);
    const std::vector<String> kept = {S("/x/a.txt"), S("rel"), S("/x/b")};
    EXPECT_EQ(mixed, kept);
}

// ---------------------------------------------------------------- display names

TEST_F(PathQueryTest, DisplayNames) {
    EXPECT_EQ(PathUtils::GetLeafDisplayStringFromPath(String()), String());
    EXPECT_EQ(U8(PathUtils::GetLeafDisplayStringFromPath(S("/a/b.txt"))), "b.txt");
    EXPECT_EQ(U8(PathUtils::GetLeafDisplayStringFromPath(S("/a/dir/"))), "dir");
    EXPECT_EQ(U8(PathUtils::GetLeafDisplayStringFromPath(S("/a/dir//"))), "dir");
    // 0xDCE9 is the escape for the undecodable byte 0xE9. It has no printable meaning, so the
    // display form replaces it, and a display string can't be turned back into the path.
    EXPECT_EQ(PathUtils::GetLeafDisplayStringFromPath(Units({u'/', u'a', 0xDCE9})), Units({u'a', 0xFFFD}));

    EXPECT_EQ(U8(PathUtils::GetDisplayStringFromPath(S("/u/me/a.txt"))), "/u/me/a.txt");
    EXPECT_EQ(U8(PathUtils::GetDisplayStringFromPath(S("/u/me/"))), "/u/me");
    EXPECT_EQ(U8(PathUtils::GetDisplayStringFromPath(S("/u//me"))), "/u/me");
    EXPECT_EQ(U8(PathUtils::GetDisplayStringFromPath(S("rel/a"))), "rel/a");  // not in normal form
    EXPECT_EQ(PathUtils::GetDisplayStringFromPath(String()), String());
    // Decomposed names are shown composed (NFC).
    EXPECT_EQ(U8(PathUtils::GetDisplayStringFromPath(S("/cafe\xCC\x81/x"))), "/caf\xC3\xA9/x");
    EXPECT_EQ(PathUtils::GetDisplayStringFromPath(Units({u'/', u'a', 0xDCFF})), Units({u'/', u'a', 0xFFFD}));

    // The root shows its volume's label, or "/" alone.
    const String rootLeaf = PathUtils::GetLeafDisplayStringFromPath(S("/"));
    ASSERT_FALSE(rootLeaf.empty());
    const std::string rootDisplay = U8(PathUtils::GetDisplayStringFromPath(S("/")));
    // Whether the root volume has a label depends on the machine, so both outcomes are accepted,
    // but the leaf and the full display must agree with each other.
    if (U8(rootLeaf) == "/") {
        EXPECT_EQ(rootDisplay, "/");
    } else {
        EXPECT_EQ(rootDisplay, "/" + U8(rootLeaf));
    }
    // Without this directory there is no label to find, which pins the result to "/" on such
    // machines.
    if (::access("/dev/disk/by-label", F_OK) != 0) {
        EXPECT_EQ(U8(rootLeaf), "/");
    }

    MakeFile("deep.txt");
    // The parent is passed through the display function too, so the comparison holds whatever that
    // function does to the leading parts of the temporary path.
    EXPECT_EQ(U8(PathUtils::GetDisplayStringFromPath(Path("deep.txt"))),
              U8(PathUtils::GetDisplayStringFromPath(mRoot)) + "/deep.txt");
}

TEST(PathTempDirectory, IsTheBaseLibrarysDirectory) {
    const String temp = PathUtils::GetTempDirectory();
    // The fixture builds its scratch directory below this path, so the checks here also cover the
    // ground the other tests stand on.
    EXPECT_EQ(temp, nuvacore::filesupport::Dir::TempDir().FullPath());
    EXPECT_TRUE(PathUtils::HasTrailingSlash(temp));
    EXPECT_TRUE(PathUtils::IsDirectory(temp));
    EXPECT_TRUE(PathUtils::IsNormalizedPath(temp));
}

// ---------------------------------------------------------------- unique names

TEST_F(PathQueryTest, UniqueNamesCountUpBesideTheTakenName) {
    // Taken before "x.txt" itself exists, to show that a free name is returned as given even when
    // a numbered neighbour is present. Once "x.txt" is taken too, the count starts at 1, finds it
    // used and settles on 2.
    MakeFile("x_1.txt");
    EXPECT_EQ(PathUtils::MakeUniqueFilename(Path("x.txt")), Path("x.txt"));
    MakeFile("x.txt");
    EXPECT_EQ(PathUtils::MakeUniqueFilename(Path("x.txt")), Path("x_2.txt"));
    // Fills 2 to 11 so that the next free number has two digits; the search must compare whole
    // numbers and not stop after one digit.
    for (int i = 2; i <= 11; ++i) MakeFile("x_" + std::to_string(i) + ".txt");
    EXPECT_EQ(PathUtils::MakeUniqueFilename(Path("x.txt")), Path("x_12.txt"));

    MakeFile("plain");
    MakeFile("plain_1");
    MakeFile("plain_3");
    // The lowest free number wins: 1 is taken and 2 is free, so the existing "plain_3" plays no
    // part.
    EXPECT_EQ(PathUtils::MakeUniqueFilename(Path("plain")), Path("plain_2"));
    MakeFile(".hidden");
    // The number goes in front of the last dot. For ".hidden" the whole name counts as extension
    // and the stem is empty, hence "_1.hidden"; "a.b.c" splits into "a.b" and ".c".
    EXPECT_EQ(PathUtils::MakeUniqueFilename(Path(".hidden")), Path("_1.hidden"));
    MakeFile("a.b.c");
    EXPECT_EQ(PathUtils::MakeUniqueFilename(Path("a.b.c")), Path("a.b_1.c"));

    // A dangling link holds its name: creating a file there would follow it.
    MakeLink("nowhere", "link");
    EXPECT_EQ(PathUtils::MakeUniqueFilename(Path("link")), Path("link_1"));

    // A directory keeps its trailing "/" and is numbered beside, not inside.
    MakeDirectory("dir");
    EXPECT_EQ(PathUtils::MakeUniqueFilename(Path("dir/")), Path("dir_1/"));

    // An existing relative path gives an absolute answer.
    ASSERT_EQ(::chdir(mNative.c_str()), 0);
    const String here = PathUtils::MakePathFromNative(CurrentDirectory());
    // The answer is x_12 because the files made earlier in this test are still there. A relative
    // name that is free comes back untouched, so a caller can't count on an absolute result.
    EXPECT_EQ(PathUtils::MakeUniqueFilename(S("x.txt")), here + S("/x_12.txt"));
    EXPECT_EQ(PathUtils::MakeUniqueFilename(S("free.txt")), S("free.txt"));
    EXPECT_EQ(PathUtils::MakeUniqueFilename(String()), String());
}

// ---------------------------------------------------------------- operating-system form

struct NativeCase {
    // A std::string and not a C string, because one case contains a zero byte. The first table is
    // checked in both directions, the second from units to bytes.
    std::string bytes;
    std::vector<Tesk::StringChar> units;
};

TEST(PathNativeForm, BytesThatDoNotDecodeBecomeEscapes) {
    // A byte that is not part of well-formed UTF-8 becomes 0xDC00 plus its value, so 0xE9 turns
    // into 0xDCE9. A cut-off sequence is escaped byte by byte and decoding resumes after it, as in
    // E2 82 "A". The encoded escape ED B2 80 must not decode to 0xDC80, since that would be
    // written back as the single byte 80. The "A" is a separate literal because the hex escape
    // would otherwise swallow it.
    const NativeCase cases[] = {
        {"abc", {u'a', u'b', u'c'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xE9", {0xDCE9}},
        {"\x80", {0xDC80}},
        {"\xFF\xFE", {0xDCFF, 0xDCFE}},
        {"\xC3", {0xDCC3}},
        {"\xE2\x82", {0xDCE2, 0xDC82}},
        {"\xE2\x82" "A", {0xDCE2, 0xDC82, u'A'}},
        {"\xC0\xAF", {0xDCC0, 0xDCAF}},                   // overlong "/"
        {"\xE0\x80\xAF", {0xDCE0, 0xDC80, 0xDCAF}},       // overlong "/"
        {"\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},       // an encoded surrogate
        {"\xED\xB2\x80", {0xDCED, 0xDCB2, 0xDC80}},       // the encoded escape U+DC80
        {"\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        {"\xF5\x80", {0xDCF5, 0xDC80}},
        {std::string("a\0b", 3), {u'a', 0, u'b'}},
        {"caf\xE9.txt", {u'c', u'a', u'f', 0xDCE9, u'.', u't', u'x', u't'}},
    };
    for (const NativeCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const String units(c.units.begin(), c.units.end());
        EXPECT_EQ(PathUtils::MakePathFromNative(c.bytes), units);
        EXPECT_EQ(PathUtils::MakeNativePath(units), c.bytes);
    }
}

TEST(PathNativeForm, SurrogatesThatStandForNoByteBecomeReplacementCharacters) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    // Escapes cover 0xDC80 to 0xDCFF. Units below that would stand for ASCII bytes: taking 0xDC2F
    // as 0x2F would slip a "/" into a name. The pair 0xDE00, 0xD83D is in the wrong order, so each
    // half is replaced on its own.
    const NativeCase cases[] = {
        {kReplacement, {0xD800}},
        {kReplacement + "x", {0xDBFF, u'x'}},
        {kReplacement, {0xDC41}},                 // never an ASCII "A" ...
        {kReplacement, {0xDC2F}},                 // ... nor a separator
        {kReplacement, {0xDC7F}},
        {kReplacement, {0xDD00}},
        {kReplacement + kReplacement, {0xDE00, 0xD83D}},
        {"x" + kReplacement, {u'x', 0xD83D}},
        {"\xEF\xBF\xBD", {0xFFFD}},
    };
    for (const NativeCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        // Checked in one direction, because the replacement loses information: reading EF BF BD
        // back gives U+FFFD, whichever unit it came from.
        EXPECT_EQ(PathUtils::MakeNativePath(String(c.units.begin(), c.units.end())), c.bytes);
    }
}

TEST(PathNativeForm, EveryByteStringRoundTrips) {
    std::string bytes(2, '\0');
    // Two bytes are enough to meet zeros, lone continuation bytes, lead bytes with nothing after
    // them, and both good and bad two-byte sequences.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            bytes[0] = char(first);
            bytes[1] = char(second);
            ASSERT_EQ(PathUtils::MakeNativePath(PathUtils::MakePathFromNative(bytes)), bytes) << first << " " << second;
        }
    }
    // The fixed seed makes a failing input come up again on the next run with the same standard
    // library.
    std::mt19937 random(20240517);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> highByte(0x80, 0xFF);
    for (int i = 0; i < 200000; ++i) {
        bytes.resize(length(random));
        // Odd rounds draw from 0x80 to 0xFF, which makes multi-byte sequences, whole and broken,
        // far more frequent than even rounds do with the full byte range.
        for (char& b : bytes) b = char(i % 2 ? highByte(random) : byte(random));
        ASSERT_EQ(PathUtils::MakeNativePath(PathUtils::MakePathFromNative(bytes)), bytes)
            << ::testing::PrintToString(bytes);
    }
    // Well-formed text comes out as the same UTF-8 the text conversion gives.
    std::uniform_int_distribution<int> codePoint(1, 0x10FFFF);
    for (int i = 0; i < 20000; ++i) {
        std::u32string text;
        for (int n = length(random); n > 0; --n) {
            char32_t c = char32_t(codePoint(random));
            // A surrogate code point can't occur in well-formed text and would be replaced or
            // escaped, which the comparison with the library conversion does not allow for.
            if (c >= 0xD800 && c <= 0xDFFF) c = u'?';
            text.push_back(c);
        }
        String units;
        for (char32_t c : text) {
            if (c < 0x10000) {
                units.push_back(Tesk::StringChar(c));
            } else {
                // Splits a code point above U+FFFF into a surrogate pair. For U+1F600 the offset
                // is 0xF600; its upper bits give 0x3D and so 0xD83D, its lower ten bits give 0x200
                // and so 0xDE00.
                units.push_back(Tesk::StringChar(0xD800 + ((c - 0x10000) >> 10)));
                units.push_back(Tesk::StringChar(0xDC00 + ((c - 0x10000) & 0x3FF)));
            }
        }
        const std::string native = PathUtils::MakeNativePath(units);
        ASSERT_EQ(native, nuvacore::UTF16toStdString(units));
        ASSERT_EQ(PathUtils::MakePathFromNative(native), units);
    }
}

TEST_F(PathQueryTest, NamesThatAreNotUTF8RoundTripThroughTheDisk) {
    const std::vector<std::string> names = {
        "caf\xE9", "\xFF\xFE", "\xED\xB2\x80", "\xC3", "\xC0\xAF", "ok-\xC3\xA9", "mixed-\xE2\x82-\xF0\x9F\x98\x80",
    };
    // The contents are the name itself, so no file has size zero and IsDirectoryEmpty must answer
    // false for each of them further down.
    for (const std::string& name : names) MakeFile(name, name);
    MakeDirectory("dir-\x80\x81");

    // What a listing hands out names the same item when passed back.
    std::set<std::string> seen;
    DIR* directory = ::opendir(mNative.c_str());
    ASSERT_NE(directory, nullptr);
    // readdir promises no order, so the names are gathered in a set and counted at the end: seven
    // files and one directory make eight.
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        seen.insert(name);
        SCOPED_TRACE(::testing::PrintToString(name));
        const String path = PathUtils::CombinePaths(mRoot, PathUtils::MakePathFromNative(name));
        EXPECT_EQ(PathUtils::MakeNativePath(path), Native(name));
        EXPECT_TRUE(PathUtils::ExistsOnDisk(path));
        EXPECT_TRUE(PathUtils::IsNormalizedPath(path));
        EXPECT_FALSE(PathUtils::IsReadOnly(path));
        EXPECT_EQ(PathUtils::IsDirectory(path), name == "dir-\x80\x81");
        EXPECT_EQ(PathUtils::MakePathFromNative(name), PathUtils::GetFullFilePart(path));
        if (name != "dir-\x80\x81") {
            EXPECT_EQ(PathUtils::IsDirectoryEmpty(path), false);
            // None of these names contains a dot, so the number lands at the very end. The
            // undecodable bytes must survive being split and joined again.
            EXPECT_EQ(PathUtils::MakeNativePath(PathUtils::MakeUniqueFilename(path)), Native(name + "_1"));
        }
        // Shown to the user, the bytes that do not decode are U+FFFD.
        const String shown = PathUtils::GetLeafDisplayStringFromPath(path);
        EXPECT_EQ(shown, nuvacore::UTF8to16(name));
    }
    ::closedir(directory);
    EXPECT_EQ(seen.size(), names.size() + 1);

    // A path given with escapes reaches exactly those bytes.
    EXPECT_TRUE(PathUtils::ExistsOnDisk(PathUtils::CombinePaths(mRoot, Units({u'c', u'a', u'f', 0xDCE9}))));
    // These are the bytes of a properly encoded "é", whereas the file on disk has the single byte
    // E9. The two are different names, and an escape must not be treated as the Latin-1 letter.
    EXPECT_FALSE(PathUtils::ExistsOnDisk(PathUtils::CombinePaths(mRoot, S("caf\xC3\xA9"))));
}

} // namespace
