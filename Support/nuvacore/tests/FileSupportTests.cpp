// File-name rules and the temporary directory.
#include "nuvacore/filesupport/FileSupport.h"

#include <gtest/gtest.h>

#include "Fixtures/ScratchDirectory.h"
#include "Fixtures/TextLiterals.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

using namespace nuvacore;

namespace {

using textliterals::S;
using textliterals::Units;
// The count is in pieces, not units or bytes: 85 euro signs are 85 units but 255 bytes in UTF-8. A
// count of zero or less gives an empty string.
UTF16String Repeat(const UTF16String& inPiece, int inCount) {
    UTF16String text;
    for (int i = 0; i < inCount; ++i) text += inPiece;
    return text;
}

TEST(FileUtils, IllegalCharacters) {
    const UTF16String illegal = utility::FileUtils::GetIllegalFilenameCharacters();
    // The comparison includes the order, and the final zero is a listed character, not a
    // terminator, so the result has ten units.
    EXPECT_EQ(illegal, Units({u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|', 0}));
}

TEST(FileUtils, ValidFileNames) {
    const UTF16String euro = S("\xE2\x82\xAC");            // 3 bytes
    const UTF16String smile = S("\xF0\x9F\x98\x80");       // 4 bytes, 2 units
    // The limit is 255 bytes in UTF-8, whatever the number of units: 63 * 4 + 3 = 255 passes,
    // while 64 * 4 = 256 fails with only 128 units. A lone unit from 0xDC80 to 0xDCFF stands for
    // one raw byte and counts as one. Other surrogates must form a high-low pair, so 0xDC41 alone
    // is refused.
    struct Case {
        UTF16String name;
        bool valid;
        const char* what;
    } cases[] = {
        {S("tempName.temp"), true, "ordinary"},
        {S("*12*.**eer"), false, "star"},
        {S("12.eer"), true, "stars removed"},
        {S(""), false, "empty"},
        {S("."), false, "dot"},
        {S(".."), false, "dot dot"},
        {S("..."), true, "three dots"},
        {S(".hidden"), true, "hidden"},
        {S(" "), true, "blank"},
        {S("a/b"), false, "slash"},
        {S("a\\b"), false, "backslash"},
        {S("a:b"), false, "colon"},
        {S("a?b"), false, "question mark"},
        {S("a\"b"), false, "double quote"},
        {S("a<b"), false, "less-than"},
        {S("a>b"), false, "greater-than"},
        {S("a|b"), false, "vertical bar"},
        {Units({u'a', 0, u'b'}), false, "zero"},
        {Repeat(S("a"), 255), true, "255 bytes"},
        {Repeat(S("a"), 256), false, "256 bytes"},
        {Repeat(euro, 85), true, "85 three-byte characters"},
        {Repeat(euro, 85) + S("a"), false, "256 bytes of which most are multi-byte"},
        {Repeat(smile, 63) + S("abc"), true, "63 four-byte characters and 3 more"},
        {Repeat(smile, 64), false, "64 four-byte characters"},
        {Units({u'a', 0xDC80, 0xDCFF}), true, "escaped bytes"},
        {Repeat(Units({0xDCE9}), 255), true, "255 escaped bytes"},
        {Repeat(Units({0xDCE9}), 256), false, "256 escaped bytes"},
        {Units({u'a', 0xD800}), false, "high surrogate at the end"},
        {Units({0xD800, u'a'}), false, "high surrogate before a letter"},
        {Units({u'a', 0xDC41}), false, "low surrogate that is no escaped byte"},
        {Units({0xDE00, 0xD83D}), false, "reversed pair"},
        {Repeat(S("a"), 100000), false, "very long"},
    };
    for (const Case& c : cases) EXPECT_EQ(utility::FileUtils::IsValidFileName(c.name), c.valid) << c.what;
}

// Sets TMPDIR for one scope and restores it.
class ScTemporaryDirectoryVariable {
public:
    // Null removes the variable, while an empty string sets it to nothing; the tests need both.
    // The environment belongs to the whole process, so scopes must nest and not overlap between
    // threads.
    explicit ScTemporaryDirectoryVariable(const char* inValue) {
        const char* old = ::getenv("TMPDIR");
        mHadValue = old != nullptr;
        // The old value is copied before the change, because setenv may invalidate the pointer
        // from getenv.
        if (mHadValue) mOld = old;
        if (inValue) ::setenv("TMPDIR", inValue, 1);
        else ::unsetenv("TMPDIR");
    }
    ~ScTemporaryDirectoryVariable() {
        if (mHadValue) ::setenv("TMPDIR", mOld.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    // Tells an unset variable from an empty one, so that the destructor restores exactly the
    // former state.
    bool mHadValue = false;
    std::string mOld;
};

TEST(Dir, FullPathEndsWithOneSeparator) {
    EXPECT_EQ(filesupport::Dir(S("/a/b")).FullPath(), S("/a/b/"));
    EXPECT_EQ(filesupport::Dir(S("/a/b///")).FullPath(), S("/a/b/"));
    // The root is all separator, so trimming has to leave one.
    EXPECT_EQ(filesupport::Dir(S("/")).FullPath(), S("/"));
    EXPECT_EQ(filesupport::Dir(S("//")).FullPath(), S("/"));
    // An empty path stays empty; adding a separator would turn it into the root.
    EXPECT_EQ(filesupport::Dir(UTF16String()).FullPath(), UTF16String());
    EXPECT_EQ(filesupport::Dir().FullPath(), UTF16String());
}

TEST(Dir, TempDirFollowsTMPDIRWhenItIsUsable) {
    const scratch::ScratchDirectory directory("/tmp", "FileSupportTests.");
    const std::string made = directory.Root();
    {
        ScTemporaryDirectoryVariable variable(made.c_str());
        EXPECT_EQ(filesupport::Dir::TempDir().FullPath(), S(made + "/"));
    }
    {
        // Surplus separators in the variable are reduced to one, as for any other Dir.
        ScTemporaryDirectoryVariable variable((made + "//").c_str());
        EXPECT_EQ(filesupport::Dir::TempDir().FullPath(), S(made + "/"));
    }
    // In order: empty, relative, not existing, a file instead of a directory, and a name that is
    // not UTF-8. Each must fall back to /tmp.
    const std::string unusable[] = {"", "relative/dir", made + "/missing", "/etc/passwd", made + "/\xE9"};
    // The directory has to exist, or the last value would be refused merely for being missing and
    // its encoding would go untested.
    ASSERT_EQ(::mkdir((made + "/\xE9").c_str(), 0700), 0);  // exists, but is not UTF-8
    for (const std::string& value : unusable) {
        ScTemporaryDirectoryVariable variable(value.c_str());
        EXPECT_EQ(filesupport::Dir::TempDir().FullPath(), S("/tmp/")) << value;
    }
    {
        ScTemporaryDirectoryVariable variable(nullptr);
        EXPECT_EQ(filesupport::Dir::TempDir().FullPath(), S("/tmp/"));
    }
}

} // namespace
