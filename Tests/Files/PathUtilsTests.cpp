// Path text arithmetic: splitting, joining, trailing separators, extensions,
// file-name validity, combining and relative paths.
#include "TeskPathUtils.h"

#include <gtest/gtest.h>

#include "Fixtures/TextLiterals.h"

#include <string>
#include <vector>

using Tesk::String;
namespace PathUtils = Tesk::PathUtils;

namespace {

using namespace textliterals;

TEST(PathUtilsConstants, ValuesAndDisplayTexts) {
    EXPECT_EQ(U8(PathUtils::kPathSeparator), "/");
    EXPECT_EQ(U8(PathUtils::GetPathSeparator()), "/");
    EXPECT_EQ(U8(PathUtils::kOppositePlatformPathSeparator), "\\");
    EXPECT_EQ(U8(PathUtils::kExtension), ".");
    EXPECT_EQ(U8(PathUtils::kShortUNCPathPrefix), "\\\\");
    EXPECT_EQ(U8(PathUtils::kLongUNCPathPrefix), "\\\\?\\UNC");
    EXPECT_EQ(U8(PathUtils::kIllegalFilenameCharactersDisplay), "\\ / : * ? \" < > |");
    // Nine characters with eight spaces between them make 17; the path version lacks "/" and so
    // has eight characters and seven spaces, 15 in total.
    EXPECT_EQ(PathUtils::kIllegalFilenameCharactersDisplay.size(), 17u);
    EXPECT_EQ(U8(PathUtils::kIllegalPathCharactersDisplay), "\\ : * ? \" < > |");
    EXPECT_EQ(PathUtils::kIllegalPathCharactersDisplay.size(), 15u);

    // Every character the display names is illegal, and so is U+0000.
    for (Tesk::StringChar shown : PathUtils::kIllegalFilenameCharactersDisplay) {
        if (shown != u' ') {
            EXPECT_NE(PathUtils::kIllegalFilenameCharacters.find(shown), String::npos) << char(shown);
        }
    }
    EXPECT_NE(PathUtils::kIllegalFilenameCharacters.find(Tesk::StringChar(0)), String::npos);
    // The nine displayed characters plus the zero. The size would come out short if the constant
    // were built from a C string that stops at the zero.
    EXPECT_EQ(PathUtils::kIllegalFilenameCharacters.size(), 10u);
}

struct SplitCase {
    const char* path;
    const char* directory;
    const char* file;
    const char* extension;
};

TEST(PathUtilsSplit, PartsOfPaths) {
    // The directory keeps its final "/", and the extension starts at the last dot after it, so the
    // dot in "/a.b/c" does not count. Backslashes act as separators when the path starts with a
    // drive letter or two backslashes, and the directory then comes out with "/". Elsewhere a
    // backslash is an ordinary character of the name.
    const SplitCase cases[] = {
        {"", "", "", ""},
        {"file.txt", "", "file", ".txt"},
        {"/a.b/c", "/a.b/", "c", ""},
        {"/dir/.hidden", "/dir/", "", ".hidden"},
        {"/dir/", "/dir/", "", ""},
        {"/", "/", "", ""},
        {"/tmp/dir/tempName.temp", "/tmp/dir/", "tempName", ".temp"},
        {"a.b.c", "", "a.b", ".c"},
        {"/x/name.", "/x/", "name", "."},
        {"rel/dir/f.tar.gz", "rel/dir/", "f.tar", ".gz"},
        {"//net//f", "//net//", "f", ""},
        {"C:\\dir\\f.txt", "C:/dir/", "f", ".txt"},
        {"\\\\server\\share\\f.txt", "//server/share/", "f", ".txt"},
        {"a\\b.txt", "", "a\\b", ".txt"},
        {"/d/a\\b.txt", "/d/", "a\\b", ".txt"},
        {"/caf\xC3\xA9/\xE2\x82\xAC.\xF0\x9F\x98\x80", "/caf\xC3\xA9/", "\xE2\x82\xAC", ".\xF0\x9F\x98\x80"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Filled with text beforehand to prove that a part which is absent is written as empty and
        // not left alone.
        String drive = S("stale"), directory = S("stale"), file = S("stale"), extension = S("stale");
        PathUtils::SplitPath(S(c.path), &drive, &directory, &file, &extension);
        // The drive stays empty even for "C:\\dir\\f.txt", whose "C:" is kept at the front of the
        // directory.
        EXPECT_EQ(drive, String());
        EXPECT_EQ(U8(directory), c.directory);
        EXPECT_EQ(U8(file), c.file);
        EXPECT_EQ(U8(extension), c.extension);

        EXPECT_EQ(PathUtils::GetDrivePart(S(c.path)), String());
        EXPECT_EQ(U8(PathUtils::GetDirectoryPart(S(c.path))), c.directory);
        EXPECT_EQ(U8(PathUtils::GetFilePart(S(c.path))), c.file);
        EXPECT_EQ(U8(PathUtils::GetExtensionPart(S(c.path))), c.extension);
        EXPECT_EQ(U8(PathUtils::GetFullFilePart(S(c.path))), std::string(c.file) + c.extension);

        // Joining the parts of a path without backslashes gives it back.
        if (std::string(c.path).find('\\') == std::string::npos) {
            EXPECT_EQ(U8(PathUtils::MakePath(drive, directory, file, extension)), c.path);
        }
    }

    // Null pointers are skipped.
    String extensionOnly;
    PathUtils::SplitPath(S("/a/b.c"), nullptr, nullptr, nullptr, &extensionOnly);
    EXPECT_EQ(U8(extensionOnly), ".c");
}

TEST(PathUtilsSplit, FileNamePartIgnoresSeparators) {
    // The text is cut at its last dot wherever that is, here inside the directory. GetFilePart
    // would answer "c" for the same input, so the two functions are not interchangeable for full
    // paths.
    EXPECT_EQ(U8(PathUtils::GetFileNamePart(S("a.b/c"))), "a");
    EXPECT_EQ(U8(PathUtils::GetFileNamePart(S("x.tar.gz"))), "x.tar");
    EXPECT_EQ(U8(PathUtils::GetFileNamePart(S("noext"))), "noext");
    EXPECT_EQ(U8(PathUtils::GetFileNamePart(S(".hidden"))), "");
    EXPECT_EQ(U8(PathUtils::GetFileNamePart(S(""))), "");
}

TEST(PathUtilsJoin, MakePath) {
    struct Case {
        const char* directory;
        const char* file;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"/tmp/dir/", "tempName", ".temp", "/tmp/dir/tempName.temp"},
        {"/tmp/dir", "tempName", "temp", "/tmp/dir/tempName.temp"},
        {"", "f", "", "f"},
        {"", "", ".hidden", ".hidden"},
        {"/", "f", "txt", "/f.txt"},
        {"d", "", "", "d/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The drive argument has no influence on the result, whether it holds text as here or is
        // empty as in the next call.
        EXPECT_EQ(U8(PathUtils::MakePath(S("ignored"), S(c.directory), S(c.file), S(c.extension))), c.expected);
        EXPECT_EQ(U8(PathUtils::MakeFullPath(String(), S(c.directory), S(c.file), S(c.extension))), c.expected);
    }
}

TEST(PathUtilsJoin, TrailingSlashes) {
    struct Case {
        const char* path;
        bool has;
        const char* added;
        const char* removed;
    } cases[] = {
        {"", false, "", ""},
        {"/", true, "/", ""},
        {"/a", false, "/a/", "/a"},
        {"/a/", true, "/a/", "/a"},
        {"/a//", true, "/a//", "/a/"},
        {"a\\", false, "a\\/", "a\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathUtils::HasTrailingSlash(S(c.path)), c.has);
        EXPECT_EQ(U8(PathUtils::AddTrailingSlash(S(c.path))), c.added);
        EXPECT_EQ(U8(PathUtils::RemoveTrailingSlash(S(c.path))), c.removed);
    }
}

TEST(PathUtilsExtension, FileHasExtension) {
    struct Case {
        const char* path;
        const char* extension;
        bool expected;
    } cases[] = {
        {"/t/a.temp", ".temp", true},  {"/t/a.temp", "temp", true},   {"/t/a.temp", ".TEMP", false},
        {"/t/a.temp", "tem", false},   {"/t/a.temp", "", false},      {"", ".temp", false},
        {"/t.temp/a", ".temp", false}, {"/t/.temp", ".temp", true},   {"/t/a.", ".", true},
        {"/t/a.b.c", ".b.c", false},   {"/t/a..temp", ".temp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.extension);
        EXPECT_EQ(PathUtils::FileHasExtension(S(c.path), S(c.extension)), c.expected);
    }
}

TEST(PathUtilsValidity, PathsAndFileNames) {
    EXPECT_FALSE(PathUtils::IsValidPath(String()));
    EXPECT_TRUE(PathUtils::IsValidPath(S(" ")));
    // "*" is accepted as a path although it is refused in a file name: the path check is much
    // looser and can't stand in for IsValidFileName.
    EXPECT_TRUE(PathUtils::IsValidPath(S("*")));

    EXPECT_TRUE(PathUtils::IsValidFileName(S("tempName.temp")));
    EXPECT_FALSE(PathUtils::IsValidFileName(S("*12*.**eer")));
    // ".." contains no illegal character and is still refused, because it refers to the parent
    // directory and can't name a file.
    EXPECT_FALSE(PathUtils::IsValidFileName(S("..")));
    EXPECT_FALSE(PathUtils::IsValidFileName(Units({u'a', 0, u'b'})));
    EXPECT_FALSE(PathUtils::IsValidFileName(Units({u'a', 0xD800})));

    String name = S("*12*.**eer");
    // The return value says whether the text was changed. The second call finds nothing left to
    // remove and gives false.
    EXPECT_TRUE(PathUtils::RemoveIllegalFileNameCharacters(name));
    EXPECT_EQ(U8(name), "12.eer");
    EXPECT_TRUE(PathUtils::IsValidFileName(name));
    EXPECT_FALSE(PathUtils::RemoveIllegalFileNameCharacters(name));
    EXPECT_EQ(U8(name), "12.eer");

    String every = S("a\\/:*?\"<>|b");
    // The zero sits between "b" and "c", so the expected "abc" shows that the removal carries on
    // beyond it.
    every.push_back(0);
    every += S("c");
    EXPECT_TRUE(PathUtils::RemoveIllegalFileNameCharacters(every));
    EXPECT_EQ(U8(every), "abc");

    // Removal can leave nothing at all. That still counts as a change, so a true result does not
    // mean that a usable name remains.
    String onlyIllegal = S("//");
    EXPECT_TRUE(PathUtils::RemoveIllegalFileNameCharacters(onlyIllegal));
    EXPECT_TRUE(onlyIllegal.empty());
}

TEST(PathUtilsWindowsForms, DriveLettersAndAcceptablePaths) {
    // The range goes beyond ASCII on purpose: accented letters are letters to a locale-aware test,
    // yet they can't be drive letters.
    for (Tesk::StringChar c = 0; c < 0x180; ++c)
        EXPECT_EQ(PathUtils::IsWinDriveLetter(c), (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) << c;

    // Acceptance rests on the first two characters: an ASCII letter with a colon, or two
    // backslashes. What follows them is not needed, so "C:" and "\\\\" pass on their own.
    struct Case {
        const char* path;
        bool expected;
    } cases[] = {
        {"C:", true},     {"c:\\x", true},  {"\\\\srv", true}, {"\\\\", true}, {"1:", false},
        {"C", false},     {"", false},      {"\\x", false},    {"/c:", false}, {"CC:", false},
        {"\xC3\xA9:", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PathUtils::IsWinAPIAcceptablePath(S(c.path)), c.expected) << c.path;
}

TEST(PathUtilsCombine, CollapsesRedundantSeparators) {
    struct Case {
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {
        {"/a/", "b", "/a/b"},
        {"/a", "./b", "/a/b"},
        {"/a", "../b", "/a/../b"},
        {"", "b", ""},
        {"/a", "", ""},
        {"/a", "./././b", "/a/b"},
        {"/a/./.", "./b", "/a/b"},
        {"/a", "b/.", "/a/b/."},
        {"./a", "b", "./a/b"},
        {"/a//", "//b", "/a/b"},
        {"/a/.//./b", "c", "/a/b/c"},
        {"/a/..", "..//b", "/a/../../b"},
        {"/a", ".b/.c", "/a/.b/.c"},
        {"/", "/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " + " + c.second);
        EXPECT_EQ(U8(PathUtils::CombinePaths(S(c.first), S(c.second))), c.expected);
    }
}

TEST(PathUtilsRelative, PathFromDirectoryToDirectory) {
    struct Case {
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"/u/me/docs/f.txt", "/u/me/pics/g.png", "../pics/"},
        {"/a/", "/a/b/c.txt", "./b/"},
        {"/x/f", "/x/g", "."},
        {"/a/b/", "/c/", "../../c/"},
        {"/a/b/c/d/f", "/a/x", "../../.."},
        {"/", "/a/b", "./a/"},
        {"/a/b/f", "/", "../.."},
        {"/ab/f", "/ac/g", "../ac/"},
        {"C:\\u\\a.txt", "C:\\u\\b\\c.txt", "./b/"},
        {"rel/x/f", "other/y/g", "../y/"},
        {"/a/./b/f", "/a//b/c/g", "./c/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        String relative = S("untouched");
        EXPECT_TRUE(PathUtils::ArePathsRelative(S(c.from), S(c.to), relative));
        EXPECT_EQ(U8(relative), c.expected);
    }

    // In each pair one side is empty or has no "/" at all. Failure leaves the output text as it
    // was, so a caller can keep a default in it.
    const std::pair<const char*, const char*> failures[] = {
        {"x", "/y"}, {"", "/y"}, {"/y", ""}, {"/a/f", "b"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(std::string(f.first) + " -> " + f.second);
        String relative = S("untouched");
        EXPECT_FALSE(PathUtils::ArePathsRelative(S(f.first), S(f.second), relative));
        EXPECT_EQ(U8(relative), "untouched");
    }
}

// Inputs no caller should send still give the documented results without
// reading out of bounds (the sanitizer builds check the latter).
TEST(PathUtilsBadInput, EmbeddedZerosAreOrdinaryCharacters) {
    // The zeros sit in the directory, the file name and the extension, so a function that stopped
    // at one would lose a part and the joined text below would no longer equal the input.
    const String path = Units({u'/', u'a', 0, u'/', u'b', 0, u'.', u'x', 0});
    String directory, file, extension;
    PathUtils::SplitPath(path, nullptr, &directory, &file, &extension);
    EXPECT_EQ(directory, Units({u'/', u'a', 0, u'/'}));
    EXPECT_EQ(file, Units({u'b', 0}));
    EXPECT_EQ(extension, Units({u'.', u'x', 0}));
    EXPECT_EQ(PathUtils::MakePath(String(), directory, file, extension), path);
    EXPECT_EQ(PathUtils::CombinePaths(Units({u'/', 0}), Units({0, u'/'})), Units({u'/', 0, u'/', 0, u'/'}));
}

// The text functions keep unpaired surrogates; what goes through the normal
// form (as ArePathsRelative does) holds U+FFFD in their place.
TEST(PathUtilsBadInput, UnpairedSurrogates) {
    const String path = Units({u'/', 0xD800, u'/', 0xDC00, u'.', 0xDBFF});
    EXPECT_EQ(PathUtils::GetDirectoryPart(path), Units({u'/', 0xD800, u'/'}));
    EXPECT_EQ(PathUtils::GetFilePart(path), Units({0xDC00}));
    EXPECT_EQ(PathUtils::GetExtensionPart(path), Units({u'.', 0xDBFF}));
    EXPECT_TRUE(PathUtils::FileHasExtension(path, Units({0xDBFF})));
    String relative;
    // Both directories begin with 0xD800, which normalizes to U+FFFD on either side and so still
    // matches. The second has one further level, 0xDFFF, which gives "./", U+FFFD and "/".
    ASSERT_TRUE(PathUtils::ArePathsRelative(path, Units({u'/', 0xD800, u'/', 0xDFFF, u'/', u'f'}), relative));
    EXPECT_EQ(relative, Units({u'.', u'/', 0xFFFD, u'/'}));
}

TEST(PathUtilsBadInput, PathsOfManyThousandCharacters) {
    const int kLevels = 20000;
    String deep;
    // Gives a path of 40,000 characters and 20,000 levels, enough to expose recursion per level or
    // a fixed-size buffer.
    for (int i = 0; i < kLevels; ++i) deep += S("/d");
    const String file = deep + S("/name.ext");

    EXPECT_EQ(PathUtils::GetDirectoryPart(file), deep + S("/"));
    EXPECT_EQ(U8(PathUtils::GetFullFilePart(file)), "name.ext");

    // Collapsing is linear, not one pass per "/./".
    String dotted = S("/a");
    for (int i = 0; i < kLevels; ++i) dotted += S("/.");
    for (int i = 0; i < kLevels; ++i) dotted += S("/");
    // Here 20,000 "/." and then 20,000 "/" have to vanish into the single separator between "a"
    // and "b".
    EXPECT_EQ(U8(PathUtils::CombinePaths(dotted, S("b"))), "/a/b");

    // One ".." per level of the starting directory.
    String relative;
    ASSERT_TRUE(PathUtils::ArePathsRelative(file, S("/x/y"), relative));
    // Each of the 20,000 levels costs the three characters of "../", and the target directory adds
    // the two of "x/", 60,002 in all. The checks of both ends then confirm the pattern without
    // building the whole expected text.
    ASSERT_EQ(relative.size(), std::size_t(kLevels) * 3 + 2);
    EXPECT_EQ(U8(relative.substr(0, 6)), "../../");
    EXPECT_EQ(U8(relative.substr(relative.size() - 5)), "../x/");
}

} // namespace
