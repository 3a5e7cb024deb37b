// Registry keys over real preference files in a temporary $XDG_CONFIG_HOME:
// paths, typed values and their file form, enumeration, read-only marks, the
// flush flag, damaged, unreadable and unwritable files, text XML cannot carry.
#include "TeskRegistryKey.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <limits>

#include <gtest/gtest.h>

#include "Fixtures/PreferencesTestSupport.h"
#include "Fixtures/TextLiterals.h"
#include "TeskLanguage.h"
#include "TeskRegistryPaths.h"
#include "Kivo/Application.h"
#include "nuvacore/debug/DebugDatabase.h"

using namespace Tesk;
using namespace textliterals;
using Preferences::PreferenceValue;
using prefstest::Entry;

namespace {

// Gives each test its own temporary config home and a unique application name, so no test meets
// another's file. Tests write through RegistryKey, then usually parse the file on disk separately,
// so a wrong value in the key's cache cannot hide a wrong file.
class RegistryKeys : public ::testing::Test {
protected:
    // Software\Norvane\<unique>\123\ and its file.
    void SetUp() override {
        mApp = prefstest::UniqueName("Test");
        mBase = S("software\\Norvane\\" + mApp + "\\123\\");
    }
    std::string FilePath() const { return mHome.FileOf("com.Norvane." + mApp + ".123"); }
    // Reads from disk, not through a key, so it shows what has really been written. It uses EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value; the path is
    // printed on failure.
    PreferenceValue::Dictionary FileContents() const {
        PreferenceValue::Dictionary root;
        EXPECT_TRUE(prefstest::ReadDomainFile(FilePath(), root)) << FilePath();
        return root;
    }

    // Declared first, so the folder exists before SetUp runs and outlives the strings that name
    // things in it.
    prefstest::ScConfigHome mHome;
    std::string mApp;
    String mBase;
};

} // namespace

TEST_F(RegistryKeys, PathsGiveIdentifierAndSubKeyParts) {
    RegistryKey key;
    // The parts software, Norvane, the name and 123 select the domain; what follows them,
    // test2\test3, is the path inside its file.
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("test2\\test3"));
    EXPECT_EQ(U8(key.GetParentKeyPath()), "test2\\test3");
    EXPECT_EQ(U8(key.GetParentKeyPathLastPart()), "test3");
    RegistryKey top;
    top.Create(RegistryRootKeys::kCurrentUser, mBase);
    EXPECT_EQ(U8(top.GetParentKeyPath()), "");
    EXPECT_EQ(U8(top.GetParentKeyPathLastPart()), "");

    // The maker is optional and a zero version is no version.
    const std::string other = prefstest::UniqueName("Other");
    RegistryKey tool;
    // There is neither maker nor version here, so the domain is just com.<other>. Tool is not
    // taken for a version: it becomes the first dictionary of the file, with x nested in it.
    tool.Create(RegistryRootKeys::kCurrentUser, S("software\\" + other + "\\Tool\\x"));
    ASSERT_EQ(tool.SetUInt32Value(S("v"), 5), kSuccess);
    PreferenceValue::Dictionary root;
    ASSERT_TRUE(prefstest::ReadDomainFile(mHome.FileOf("com." + other), root));
    const PreferenceValue* toolEntry = Entry(root, "Tool");
    // Checked with ASSERT because the next line dereferences mDictionary.
    ASSERT_TRUE(toolEntry != nullptr && toolEntry->mKind == PreferenceValue::Kind::kDictionary);
    EXPECT_NE(Entry(*toolEntry->mDictionary, "x"), nullptr);

    // "/" in the identifier never leaves the folder: it is spelt out in the file name.
    RegistryKey slash;
    // "/" turns into %2F and "%" itself into %25, so an escaped name cannot be confused with one
    // that held those characters from the start. The dots stay, which is harmless once no
    // separator is left. The capitals in SOFTWARE make no difference to the domain.
    slash.Create(RegistryRootKeys::kCurrentUser, S("SOFTWARE\\Norvane\\" + mApp + "/../../x%\\2.0\\"));
    ASSERT_EQ(slash.SetBooleanValue(S("b"), true), kSuccess);
    EXPECT_TRUE(scratch::Exists(mHome.FileOf("com.Norvane." + mApp + "%2F..%2F..%2Fx%25.2.0")));
}

TEST_F(RegistryKeys, TypedValuesKeepTheirBitsInTheFile) {
    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("Settings"));
    // Starts with a zero byte and ends with 0xFF, so code that treats the data as a C string or
    // widens signed chars would show up.
    const char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, '\xFF'};
    ASSERT_EQ(key.SetUInt64Value(S("big"), 4012888888881881ull), kSuccess);
    // This value and the next have the top bit set. The file's integer is signed, so they are
    // stored as negative numbers and must be cast back when read.
    ASSERT_EQ(key.SetUInt64Value(S("all"), std::numeric_limits<UInt64>::max()), kSuccess);
    ASSERT_EQ(key.SetUInt64Value(S("top"), 0x8000000000000000ull), kSuccess);
    ASSERT_EQ(key.SetUInt32Value(S("small"), 23), kSuccess);
    ASSERT_EQ(key.SetUInt32Value(S("word"), 0xFFFFFFFFu), kSuccess);
    // Covers an umlaut, a character outside the 16-bit range that takes a surrogate pair, and the
    // three characters that XML needs escaped.
    ASSERT_EQ(key.SetStringValue(S("text"), S("Grüße \xF0\x9F\x8E\xAC <&>")), kSuccess);
    // The StdString overload takes UTF-8: the bytes C3 A9 are one character and must come back as
    // the same two bytes.
    ASSERT_EQ(key.SetStringValue(S("utf8"), StdString("caf\xC3\xA9")), kSuccess);
    ASSERT_EQ(key.SetBooleanValue(S("flag"), true), kSuccess);
    ASSERT_EQ(key.SetBinaryValue(S("data"), bytes, sizeof bytes), kSuccess);

    // The file, parsed on its own, holds each value with its type.
    const PreferenceValue::Dictionary root = FileContents();
    const PreferenceValue* settings = Entry(root, "Settings");
    ASSERT_NE(settings, nullptr);
    const PreferenceValue::Dictionary& values = *settings->mDictionary;
    EXPECT_EQ(static_cast<UInt64>(Entry(values, "all")->mInteger), std::numeric_limits<UInt64>::max());
    EXPECT_EQ(static_cast<UInt64>(Entry(values, "top")->mInteger), 0x8000000000000000ull);
    // A 32-bit value is sign-extended when stored, so 0xFFFFFFFF becomes -1 and not 4294967295. In
    // the file it looks just like the 64-bit maximum above; the getter called decides the width,
    // and GetUInt32Value cuts it back to 0xFFFFFFFF.
    EXPECT_EQ(Entry(values, "word")->mInteger, -1);
    EXPECT_EQ(Entry(values, "flag")->mKind, PreferenceValue::Kind::kBoolean);
    EXPECT_EQ(Entry(values, "data")->mData, std::vector<char>(bytes, bytes + 10));
    EXPECT_EQ(U8(Entry(values, "text")->mString), "Grüße \xF0\x9F\x8E\xAC <&>");

    UInt64 wide = 0;
    UInt32 narrow = 0;
    EXPECT_EQ(key.GetUInt64Value(S("big"), wide), kSuccess);
    EXPECT_EQ(wide, 4012888888881881ull);
    EXPECT_EQ(key.GetUInt32Value(S("small"), narrow), kSuccess);
    EXPECT_EQ(narrow, 23u);
    EXPECT_EQ(key.GetUInt32Value(S("word"), narrow), kSuccess);
    EXPECT_EQ(narrow, 0xFFFFFFFFu);
    StdString utf8;
    EXPECT_EQ(key.GetStringValue(S("utf8"), utf8), kSuccess);
    EXPECT_EQ(utf8, "caf\xC3\xA9");
    bool flag = false;
    EXPECT_EQ(key.GetBooleanValue(S("flag"), flag), kSuccess);
    EXPECT_TRUE(flag);

    char buffer[20] = {};
    // The size goes in as the room in the buffer and comes out as the number of bytes given. With
    // room for 4 of the 10 bytes the call still succeeds and reports 4, so a caller cannot tell
    // from the result that data was cut; with room for 20 it reports 10.
    unsigned long size = 4;
    EXPECT_EQ(key.GetBinaryValue(S("data"), buffer, &size), kSuccess);
    EXPECT_EQ(size, 4u);
    size = 20;
    EXPECT_EQ(key.GetBinaryValue(S("data"), buffer, &size), kSuccess);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(buffer, 10), std::string(bytes, 10));

    // Another type, or a missing name: eValueNotFound, output unchanged
    // (GetUInt32Value gives 0).
    String text = S("kept");
    EXPECT_EQ(key.GetStringValue(S("big"), text), eValueNotFound);
    EXPECT_EQ(U8(text), "kept");
    // Set to 9 beforehand, so the 0 found afterwards must have been written by the getter.
    narrow = 9;
    EXPECT_EQ(key.GetUInt32Value(S("text"), narrow), eValueNotFound);
    EXPECT_EQ(narrow, 0u);

    ASSERT_EQ(key.DeleteValue(S("big")), kSuccess);
    EXPECT_EQ(key.GetUInt64Value(S("big"), wide), eValueNotFound);
    // Looks in the file as well, since the deletion has to reach the disk and not just the key's
    // own view.
    EXPECT_EQ(Entry(*Entry(FileContents(), "Settings")->mDictionary, "big"), nullptr);
}

TEST_F(RegistryKeys, SubKeysEnumerateAndOpen) {
    RegistryKey parent;
    parent.Create(RegistryRootKeys::kCurrentUser, mBase + S("test2\\test3"));
    // test4 is also the beginning of the other two names, so matching by prefix would give wrong
    // counts here or after the deletion below.
    for (const char* name : {"test4", "test41", "test42"}) {
        RegistryKey child;
        child.Create(parent, S(name));
        // Writing a value gives the child something stored in the file for the enumeration to
        // find.
        ASSERT_EQ(child.SetUInt32Value(S("n"), 1), kSuccess);
    }
    ASSERT_EQ(parent.SetUInt32Value(S("plain"), 2), kSuccess);  // a value, not a sub-key
    std::vector<RegistryKey> children;
    parent.EnumerateSubKeys(children);
    ASSERT_EQ(children.size(), 3u);
    // Depends on the order of the result. Creation order and name order agree for these three
    // names, so the test does not settle which one applies.
    EXPECT_EQ(U8(children[1].GetParentKeyPath()), "test2\\test3\\test41");

    RegistryKey missing;
    EXPECT_EQ(missing.Open(RegistryRootKeys::kCurrentUser, mBase + S("nothing\\here")), eFileNotFound);
    // A key whose Open failed adds nothing, and the vector is not emptied either: the three
    // earlier entries stay. That is why the vector is cleared by hand before the next enumeration.
    missing.EnumerateSubKeys(children);
    EXPECT_EQ(children.size(), 3u);
    RegistryKey opened;
    EXPECT_EQ(opened.Open(RegistryRootKeys::kCurrentUser, mBase + S("test2\\test3")), kSuccess);
    // The same object can be opened again, and the domain's top level, with an empty inner path,
    // counts as existing.
    EXPECT_EQ(opened.Open(RegistryRootKeys::kCurrentUser, mBase), kSuccess);

    ASSERT_EQ(parent.DeleteSubKey(S("test41")), kSuccess);
    children.clear();
    parent.EnumerateSubKeys(children);
    EXPECT_EQ(children.size(), 2u);
}

// An opened key reads the state it was opened in, until it writes itself.
TEST_F(RegistryKeys, OpenedKeyReadsItsSnapshotThenItsOwnWrites) {
    RegistryKey writer;
    writer.Create(RegistryRootKeys::kCurrentUser, mBase + S("Snap"));
    ASSERT_EQ(writer.SetUInt32Value(S("v"), 1), kSuccess);
    RegistryKey reader;
    ASSERT_EQ(reader.Open(RegistryRootKeys::kCurrentUser, mBase + S("Snap")), kSuccess);
    // Comes after the reader's Open, so the reader still answers 1 although the writer has stored
    // 2.
    ASSERT_EQ(writer.SetUInt32Value(S("v"), 2), kSuccess);
    UInt32 value = 0;
    EXPECT_EQ(reader.GetUInt32Value(S("v"), value), kSuccess);
    EXPECT_EQ(value, 1u);
    // The reader's own write ends its snapshot: it then sees its 3 under w and also the writer's 2
    // under v, which it did not write itself.
    ASSERT_EQ(reader.SetUInt32Value(S("w"), 3), kSuccess);
    EXPECT_EQ(reader.GetUInt32Value(S("w"), value), kSuccess);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(reader.GetUInt32Value(S("v"), value), kSuccess);
    EXPECT_EQ(value, 2u);
}

TEST_F(RegistryKeys, ReadOnlyNamesKeepTheirValue) {
    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("RO"));
    ASSERT_EQ(key.SetUInt32Value(S("locked"), 1), kSuccess);
    EXPECT_FALSE(key.IsRegistryKeyReadOnly(S("locked")));
    key.SetRegistryKeyToReadOnly(S("locked"));
    EXPECT_TRUE(key.IsRegistryKeyReadOnly(S("locked")));
    // Writing a marked name reports kSuccess although the value stays 1, so callers cannot learn
    // from the result that the write was ignored.
    EXPECT_EQ(key.SetUInt32Value(S("locked"), 2), kSuccess);
    UInt32 value = 0;
    (void)key.GetUInt32Value(S("locked"), value);
    EXPECT_EQ(value, 1u);
    // The mark is per scope: the machine's key of that name is not marked.
    RegistryKey machine;
    machine.Create(RegistryRootKeys::kLocalMachine, mBase + S("RO"));
    EXPECT_FALSE(machine.IsRegistryKeyReadOnly(S("locked")));
}

TEST_F(RegistryKeys, DelayScopeWritesOnceAtItsEnd) {
    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("Delay"));
    // Written before any delay begins, so that the file and its Delay dictionary exist when they
    // are read inside the scope below.
    ASSERT_EQ(key.SetUInt32Value(S("first"), 1), kSuccess);
    EXPECT_TRUE(RegistryKey::ShouldFlushEveryChangeImmediately());
    {
        ScDelayFlushingChangesToOS outer;
        {
            ScDelayFlushingChangesToOS inner;
            EXPECT_FALSE(RegistryKey::ShouldFlushEveryChangeImmediately());
            ASSERT_EQ(key.SetUInt32Value(S("second"), 2), kSuccess);
        }
        // The scopes nest: the end of the inner one does not bring back immediate flushing while
        // the outer one lives.
        EXPECT_FALSE(RegistryKey::ShouldFlushEveryChangeImmediately());
        // The setter returned kSuccess, yet the value is not on disk. It arrives when the outer
        // scope ends, as the check after the block shows.
        EXPECT_EQ(Entry(*Entry(FileContents(), "Delay")->mDictionary, "second"), nullptr);
    }
    EXPECT_TRUE(RegistryKey::ShouldFlushEveryChangeImmediately());
    EXPECT_NE(Entry(*Entry(FileContents(), "Delay")->mDictionary, "second"), nullptr);
}

// Names and strings that an XML file cannot carry are refused, the file
// stays readable and nothing else is lost.
TEST_F(RegistryKeys, TextXMLCannotCarryIsRefused) {
    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("Text"));
    // Tab, line feed and carriage return are the control characters XML 1.0 allows. A bare
    // carriage return would be read back as a line feed, so its survival in the last check shows
    // that it was written escaped.
    ASSERT_EQ(key.SetStringValue(S("good"), S("tab\tline\ncr\r")), kSuccess);
    // A high surrogate followed by an ordinary letter; the reversed text below has both halves of
    // a pair, but in the wrong order.
    const String lone = Units({u'a', 0xD800, u'b'});
    const String control = Units({u'a', 0x0001});
    const String reversed = Units({0xDC00, 0xD800});
    const String nonCharacter = Units({0xFFFE});
    // Each text is tried as a string value, as a value name and as a sub-key name, since all three
    // end up as text in the XML.
    for (const String& bad : {lone, control, reversed, nonCharacter}) {
        EXPECT_EQ(key.SetStringValue(S("value"), bad), eUnknown);
        EXPECT_EQ(key.SetUInt32Value(bad, 1), eUnknown);
        RegistryKey child;
        child.Create(key, bad);
        // Create reports nothing the test could check for the bad name; the refusal shows at the
        // first write.
        EXPECT_EQ(child.SetUInt32Value(S("n"), 1), eUnknown);
    }
    // C3 opens a two-byte UTF-8 sequence, but "(" is not a continuation byte, so the text is
    // invalid before XML even matters.
    EXPECT_EQ(key.SetStringValue(S("value"), StdString("\xC3(")), eUnknown);
    String text;
    EXPECT_EQ(key.GetStringValue(S("value"), text), eValueNotFound);
    const PreferenceValue::Dictionary root = FileContents();
    ASSERT_NE(Entry(root, "Text"), nullptr);
    // Just the good entry remains: the refused writes left neither a value nor an empty child
    // dictionary.
    EXPECT_EQ(Entry(root, "Text")->mDictionary->size(), 1u);
    EXPECT_EQ(U8(Entry(*Entry(root, "Text")->mDictionary, "good")->mString), "tab\tline\ncr\r");
}

// A file that does not parse is kept aside, never overwritten; a second one
// does not replace the first one kept.
// A writer removes only the temporaries a killed writer of its own domain
// left, never another domain's file whose name starts the same way.
TEST_F(RegistryKeys, LeftoverTemporariesGoAndOtherDomainsStay) {
    RegistryKey beta;
    // The name puts "~" directly after the other domain's name, just as a temporary of that domain
    // does.
    beta.Create(RegistryRootKeys::kCurrentUser, S("software\\" + mApp + "~beta\\x"));
    ASSERT_EQ(beta.SetUInt32Value(S("v"), 2), kSuccess);
    const std::string betaFile = mHome.FileOf("com." + mApp + "~beta");
    ASSERT_TRUE(scratch::Exists(betaFile));
    // Shaped as a temporary: domain name, tilde, then hex digits in groups of 8-4-4-4-12. "~beta"
    // shares the tilde but not that form.
    const std::string leftover = mHome.FileOf("com." + mApp + "~0123ABCD-0123-4567-89AB-0123456789AB");
    scratch::WriteFile(leftover, "partial");

    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, S("software\\" + mApp + "\\x"));
    // This write triggers the cleaning, so the leftover has to be in place before it.
    ASSERT_EQ(key.SetUInt32Value(S("v"), 1), kSuccess);
    EXPECT_TRUE(scratch::Exists(mHome.FileOf("com." + mApp)));
    EXPECT_FALSE(scratch::Exists(leftover));
    PreferenceValue::Dictionary root;
    ASSERT_TRUE(prefstest::ReadDomainFile(betaFile, root)) << betaFile;
    EXPECT_NE(Entry(root, "x"), nullptr);
}

TEST_F(RegistryKeys, DamagedFileIsKeptAside) {
    // No key has written yet, so the folders are made by hand for the damaged file.
    scratch::MakeDir(mHome.Root() + "/Tesk");
    scratch::MakeDir(mHome.Folder());
    scratch::WriteFile(FilePath(), "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("After"));
    // The write meets the truncated file, moves it to .corrupt and starts a new one. It succeeds,
    // so the caller is not told of the damage.
    ASSERT_EQ(key.SetUInt32Value(S("v"), 1), kSuccess);
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt"), "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    EXPECT_NE(Entry(FileContents(), "After"), nullptr);

    // Damages the file again while the key is in use. SyncAppPrefs finds it, and as .corrupt is
    // taken, the copy goes to .corrupt.2.
    scratch::WriteFile(FilePath(), "not a property list");
    ASSERT_EQ(key.SyncAppPrefs(), kSuccess);
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt.2"), "not a property list");
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt"), "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    // The cache kept what this process wrote, but its change was synchronised
    // already: the domain is empty now.
    UInt32 value = 7;
    EXPECT_EQ(key.GetUInt32Value(S("v"), value), eValueNotFound);
}

// Files that no XML reader should take: kept aside, never a crash (the
// zero byte inside a string made libplist abort).
TEST_F(RegistryKeys, HostileFilesAreKeptAside) {
    scratch::MakeDir(mHome.Root() + "/Tesk");
    scratch::MakeDir(mHome.Folder());
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
    // An array and not a pointer, so that sizeof counts past the zero byte inside. Built from a
    // plain pointer, the string would end at "x" and the case would test nothing.
    static const char kZeroInside[] = "<string>x\0y</string></dict></plist>";
    // In order: a raw zero byte, references to the characters 0 and 1, a run of 400 "<", 5000
    // arrays opened and not closed, a well-formed list whose root is not a dictionary, and the
    // bare header of a binary property list.
    const std::string cases[] = {
        head + std::string(kZeroInside, sizeof kZeroInside - 1),
        head + "<string>x&#0;y</string></dict></plist>",
        head + "<string>x&#x1;y</string></dict></plist>",
        head + std::string(400, '<') + "</dict></plist>",
        head + [] { std::string deep; for (int i = 0; i < 5000; ++i) deep += "<array>"; return deep; }(),
        "<?xml version=\"1.0\"?><plist><array/></plist>",
        "bplist00",
    };
    for (const std::string& content : cases) {
        // A new name per case, as a shared domain would put the second copy under .corrupt.2 and
        // the check below would miss it.
        const std::string app = prefstest::UniqueName("Hostile");
        const std::string file = mHome.FileOf("com.Norvane." + app + ".1.0");
        scratch::WriteFile(file, content);
        RegistryKey key;
        key.Create(RegistryRootKeys::kCurrentUser, S("Software\\Norvane\\" + app + "\\1.0\\"));
        ASSERT_EQ(key.SetUInt32Value(S("v"), 1), kSuccess);
        EXPECT_EQ(scratch::ReadFile(file + ".corrupt"), content);
        PreferenceValue::Dictionary root;
        EXPECT_TRUE(prefstest::ReadDomainFile(file, root));
        // The path ends at the version, so v lies at the top level and is the one entry of the
        // fresh file.
        EXPECT_EQ(root.size(), 1u);
    }
}

// Each failure runs in a child as an unprivileged user, so the permission
// holds also when the tests run as root.
TEST_F(RegistryKeys, UnreadableFileIsNeverReplaced) {
    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("Mine"));
    ASSERT_EQ(key.SetUInt32Value(S("v"), 1), kSuccess);
    const std::string before = scratch::ReadFile(FilePath());
    // The folder is open to everyone, so the child could replace the file by renaming another over
    // it. What must stop it is that the old contents cannot be read, since writing anyway would
    // lose them.
    ASSERT_EQ(::chmod(mHome.Folder().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((mHome.Root() + "/Tesk").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(FilePath().c_str(), 0000), 0);
    const std::string app = mApp;
    // The child reports through its return code: 0 means the write was refused with eAccessDenied,
    // 1 means anything else.
    const int code = prefstest::RunInChild(
        [&] {
            RegistryKey other;
            other.Create(RegistryRootKeys::kCurrentUser, S("software\\Norvane\\" + app + "\\123\\Mine"));
            const Result result = other.SetUInt32Value(S("v"), 2);
            return result == eAccessDenied ? 0 : 1;
        },
        true);
    EXPECT_EQ(code, 0);
    ::chmod(FilePath().c_str(), 0600);
    EXPECT_EQ(scratch::ReadFile(FilePath()), before);
}

TEST_F(RegistryKeys, ReadOnlyFolderLeavesTheOldFile) {
    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("Mine"));
    ASSERT_EQ(key.SetUInt32Value(S("v"), 1), kSuccess);
    const std::string before = scratch::ReadFile(FilePath());
    // The file is made readable and the folder closed to writing, the reverse of the test above:
    // the child can load the old value but cannot put a new file in place.
    ASSERT_EQ(::chmod(FilePath().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(mHome.Folder().c_str(), 0555), 0);
    const std::string app = mApp;
    const int code = prefstest::RunInChild(
        [&] {
            RegistryKey other;
            other.Create(RegistryRootKeys::kCurrentUser, S("software\\Norvane\\" + app + "\\123\\Mine"));
            UInt32 value = 0;
            // A separate code for a failed read, so that it is not mistaken for the expected
            // failure to write.
            if (other.GetUInt32Value(S("v"), value) != kSuccess || value != 1) return 2;
            return ResultSucceeded(other.SetUInt32Value(S("v"), 2)) ? 1 : 0;
        },
        true);
    EXPECT_EQ(code, 0);
    ::chmod(mHome.Folder().c_str(), 0755);
    EXPECT_EQ(scratch::ReadFile(FilePath()), before);
}

// A full disk: the child may write no file larger than 4 KiB.
TEST_F(RegistryKeys, FullDiskLeavesTheOldFile) {
    RegistryKey key;
    key.Create(RegistryRootKeys::kCurrentUser, mBase + S("Big"));
    ASSERT_EQ(key.SetUInt32Value(S("v"), 1), kSuccess);
    const std::string before = scratch::ReadFile(FilePath());
    const std::string app = mApp;
    // Runs in a child because the limit holds for a whole process and, with its hard part lowered,
    // an unprivileged process could not raise it again.
    const int code = prefstest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // As SIGXFSZ is ignored, writing past the limit fails with an error instead of killing the
        // child.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        RegistryKey other;
        other.Create(RegistryRootKeys::kCurrentUser, S("software\\Norvane\\" + app + "\\123\\Big"));
        // 65536 bytes are 16 times the limit, and their base64 form in the XML is longer still, so
        // the write cannot fit.
        const std::vector<char> blob(64 * 1024, 'x');
        std::vector<char> copy = blob;
        // A failure (eDiskFull where the file layer records the system's reason).
        return ResultSucceeded(other.SetBinaryValue(S("blob"), copy)) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(scratch::ReadFile(FilePath()), before);
    // No temporary file is left behind.
    EXPECT_EQ(scratch::Names(mHome.Folder()).size(), 2u);  // the file and its lock file
}

TEST_F(RegistryKeys, MachineScopeUsesItsOwnFolder) {
    const std::string folder = mHome.Root() + "/machine";
    ::setenv("NUVA_SETTINGS", ("Tesk.MachinePreferencesFolder=" + folder).c_str(), 1);
    // The folder setting comes from the environment through this database, so it is reloaded after
    // the variable is set, and again once it is removed, to keep later tests out of this folder.
    nuvacore::debug::DebugDatabase::Instance().Reload();
    RegistryKey key;
    key.Create(RegistryRootKeys::kLocalMachine, mBase + S("M"));
    ASSERT_EQ(key.SetStringValue(S("who"), S("machine")), kSuccess);
    ::unsetenv("NUVA_SETTINGS");
    nuvacore::debug::DebugDatabase::Instance().Reload();
    EXPECT_TRUE(scratch::Exists(folder + "/com.Norvane." + mApp + ".123.plist"));
    // The same path under the user's scope stays without a file: the root key chooses the folder,
    // the path just the file name.
    EXPECT_FALSE(scratch::Exists(FilePath()));
}

// Compares paths alone; nothing is written, so no file is involved.
TEST_F(RegistryKeys, CopiesAndSwaps) {
    RegistryKey first, second;
    first.Create(RegistryRootKeys::kCurrentUser, mBase + S("A"));
    second.Create(RegistryRootKeys::kCurrentUser, mBase + S("B\\C"));
    RegistryKey copy(first);
    EXPECT_EQ(U8(copy.GetParentKeyPath()), "A");
    // Assignment replaces the whole path, here a one-part path by a two-part one.
    copy = second;
    EXPECT_EQ(U8(copy.GetParentKeyPath()), "B\\C");
    first.Swap(second);
    EXPECT_EQ(U8(first.GetParentKeyPath()), "B\\C");
    EXPECT_EQ(U8(second.GetParentKeyPath()), "A");
}

// The language is read once, from "Language" under the application's base key.
TEST_F(RegistryKeys, LanguageComesFromTheBaseKey) {
    Kivo::SetApplicationProperties(mApp.c_str(), "3.0", 0);
    // The language is kept for the life of a process, so each case needs a child of its own, and
    // the parent must not ask for it beforehand.
    const int code = prefstest::RunInChild([&] {
        RegistryKey base;
        base.Create(RegistryRootKeys::kCurrentUser, GetRegistryBaseKey());
        // Must come before the first GetLanguageID call, which fixes the answer.
        if (base.SetStringValue(S("Language"), S("ja_JP")) != kSuccess) return 2;
        // 0x0411 is the Windows language identifier for Japanese and 932 its code page. The later
        // change to de_DE must leave the identifier as it is.
        if (GetLanguageID() != 0x0411 || GetConversionCodePage() != 932) return 1;
        (void)base.SetStringValue(S("Language"), S("de_DE"));
        return GetLanguageID() == 0x0411 ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    const int none = prefstest::RunInChild([&] {
        // Another application name leads to a base key without a Language value, which gives the
        // default: 0x0409, US English.
        Kivo::SetApplicationProperties((mApp + "none").c_str(), "3.0", 0);
        return GetLanguageID() == 0x0409 && MakeStdString(GetLanguageString()) == "en_US" ? 0 : 1;
    });
    EXPECT_EQ(none, 0);
}
