/*
 * Exercises the process-wide settings store through its public calls: setting, reading, typed
 * parsing, change counting, loading from file and environment, and concurrent use. The tests share
 * one instance, so the fixture saves the relevant environment variables before each test, then
 * restores them and reloads afterwards. Tests of external settings first write files or set
 * variables and then call Reload, after which they check the entries. The remaining tests work
 * directly on entries made in the program.
 */
#include "nuvacore/debug/DebugDatabase.h"

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/ScratchDirectory.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

using nuvacore::debug::DebugDatabase;

namespace {

// Points the database at a private settings file (or none) and an empty
// environment; restores everything afterwards.
class DebugDatabaseTest : public ::testing::Test {
protected:
    // The variables are saved before UseEmptySettings runs, so that TearDown puts back the values
    // from before the test's setup.
    void SetUp() override {
        Save("NUVA_SETTINGS_FILE");
        Save("NUVA_SETTINGS");
        Save("XDG_CONFIG_HOME");
        Save("HOME");
        debugcapture::UseEmptySettings();
    }
    void TearDown() override {
        for (const auto& saved : mSaved) {
            if (saved.second.first)
                ::setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            else
                ::unsetenv(saved.first.c_str());
        }
        // Reloading comes after the environment is restored; in the reverse order the shared
        // instance would keep entries from this test's variables and files.
        DebugDatabase::Instance().Reload();
    }
    void Save(const char* inName) {
        const char* value = std::getenv(inName);
        // The flag separates an unset variable from one set to an empty string, which TearDown
        // must restore differently. The value is copied because a later setenv or unsetenv may
        // invalidate the pointer from getenv.
        mSaved.push_back({inName, {value != nullptr, value ? value : ""}});
    }
    std::string WriteFile(const std::string& inRelative, const std::string& inText) {
        const std::string path = mDir + "/" + inRelative;
        // The path always contains a slash, since one is inserted after mDir, so rfind cannot
        // return npos here.
        const std::size_t slash = path.rfind('/');
        std::string command = "mkdir -p '" + path.substr(0, slash) + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller can reload from it.
        std::ofstream(path) << inText;
        return path;
    }

    // Must stay declared before mDir: members are initialised in declaration order, and mDir reads
    // the root from this object.
    const scratch::ScratchDirectory mScratch{nullptr, "nuvacore-settings-"};
    const std::string mDir = mScratch.Root();
    // Each item holds the variable's name, whether it was set, and its value.
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> mSaved;
};

} // namespace

TEST_F(DebugDatabaseTest, EntriesAreStoredReplacedAndRemoved) {
    DebugDatabase& db = DebugDatabase::Instance();
    EXPECT_FALSE(db.HasEntry("test.key"));
    EXPECT_EQ(db.GetEntry("test.key", "fallback"), "fallback");
    EXPECT_EQ(db.GetEntry("test.key"), "");

    db.SetEntry("test.key", "one");
    EXPECT_TRUE(db.HasEntry("test.key"));
    EXPECT_EQ(db.GetEntry("test.key", "fallback"), "one");
    // An empty value still counts as an entry, so the fallback is not used; only removal makes the
    // key absent.
    db.SetEntry("test.key", "");
    EXPECT_TRUE(db.HasEntry("test.key"));
    EXPECT_EQ(db.GetEntry("test.key", "fallback"), "");
    db.RemoveEntry("test.key");
    EXPECT_FALSE(db.HasEntry("test.key"));
}

TEST_F(DebugDatabaseTest, TypedReadsAcceptOnlyWellFormedValues) {
    struct Case {
        const char* value;
        int asBool;  // -1: the default
        bool intIsDefault;
        long long asInt;
    };
    // Integers may have surrounding blanks and a sign, but trailing letters, a hex prefix or
    // overflow give the default. The largest long long is accepted, while the 20-digit number is
    // out of range. "1" is valid both as a bool and as an integer, but " 42 " only as an integer.
    const Case cases[] = {
        {"true", 1, true, 0},      {"TRUE", 1, true, 0},    {"False", 0, true, 0},
        {"1", 1, false, 1},        {"0", 0, false, 0},      {"yes", -1, true, 0},
        {"", -1, true, 0},         {" 42 ", -1, false, 42}, {"-7", -1, false, -7},
        {"12abc", -1, true, 0},    {"0x10", -1, true, 0},   {"99999999999999999999", -1, true, 0},
        {"9223372036854775807", -1, false, 9223372036854775807LL},
    };
    DebugDatabase& db = DebugDatabase::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("value \"") + c.value + "\"");
        db.SetEntry("test.typed", c.value);
        if (c.asBool < 0) {
            // Both defaults are tried, because a single one could match a wrongly parsed value by
            // chance.
            EXPECT_TRUE(db.GetBoolEntry("test.typed", true));
            EXPECT_FALSE(db.GetBoolEntry("test.typed", false));
        } else {
            // The default passed is the opposite of the expected result. For "TRUE", asBool is 1,
            // so the default is false and only real parsing can return true.
            EXPECT_EQ(db.GetBoolEntry("test.typed", c.asBool == 0), c.asBool == 1);
        }
        EXPECT_EQ(db.GetIntEntry("test.typed", -99), c.intIsDefault ? -99 : c.asInt);
    }
    EXPECT_TRUE(db.GetBoolEntry("test.missing", true));
    EXPECT_EQ(db.GetIntEntry("test.missing", 5), 5);
}

TEST_F(DebugDatabaseTest, ChangeCountMovesOnlyOnRealChanges) {
    DebugDatabase& db = DebugDatabase::Instance();
    long count = db.ChangeCount();
    db.SetEntry("test.count", "a");
    EXPECT_GT(db.ChangeCount(), count);
    count = db.ChangeCount();
    // Writing the value already stored must leave the count alone, as must removing an absent key
    // below.
    db.SetEntry("test.count", "a");
    EXPECT_EQ(db.ChangeCount(), count);
    db.RemoveEntry("test.absent");
    EXPECT_EQ(db.ChangeCount(), count);
    db.RemoveEntry("test.count");
    EXPECT_GT(db.ChangeCount(), count);
    count = db.ChangeCount();
    db.Reload();
    EXPECT_GT(db.ChangeCount(), count);
}

TEST_F(DebugDatabaseTest, SettingsFileIsReadAndEnvironmentWins) {
    const std::string path = WriteFile("settings",
                                       "# a comment\n"
                                       "\n"
                                       "   # an indented comment\n"
                                       "file.only = from file\n"
                                       "  both   =   file value  \n"
                                       "with.equals = a=b=c\n"
                                       "hash.inside = #not a comment\n"
                                       "empty.value =\n"
                                       "this line has no equals sign\n"
                                       " = no key\n"
                                       "crlf = yes\r\n"
                                       "last.line.without.newline = end");
    ::setenv("NUVA_SETTINGS_FILE", path.c_str(), 1);
    ::setenv("NUVA_SETTINGS", " both = env value ;;env.only=1;not an item;trailing=", 1);
    DebugDatabase& db = DebugDatabase::Instance();
    db.Reload();

    EXPECT_EQ(db.GetEntry("file.only"), "from file");
    // Both sources define this key, and the environment's value replaces the file's.
    EXPECT_EQ(db.GetEntry("both"), "env value");
    // Only the first equals sign separates key from value.
    EXPECT_EQ(db.GetEntry("with.equals"), "a=b=c");
    EXPECT_EQ(db.GetEntry("hash.inside"), "#not a comment");
    EXPECT_TRUE(db.HasEntry("empty.value"));
    EXPECT_EQ(db.GetEntry("empty.value", "x"), "");
    EXPECT_EQ(db.GetEntry("crlf"), "yes");
    EXPECT_EQ(db.GetEntry("last.line.without.newline"), "end");
    EXPECT_EQ(db.GetEntry("env.only"), "1");
    EXPECT_TRUE(db.HasEntry("trailing"));
    EXPECT_FALSE(db.HasEntry("this line has no equals sign"));
    EXPECT_FALSE(db.HasEntry(""));
    EXPECT_FALSE(db.HasEntry("not an item"));

    // Reload forgets entries set in the program and re-reads both sources.
    db.SetEntry("program.only", "x");
    ::unsetenv("NUVA_SETTINGS");
    // With the variable gone, the file's value for "both" shows again, trimmed at the ends but
    // with its inner space kept.
    db.Reload();
    EXPECT_FALSE(db.HasEntry("program.only"));
    EXPECT_EQ(db.GetEntry("both"), "file value");
}

TEST_F(DebugDatabaseTest, DefaultFileLocationsFollowXdgThenHome) {
    ::unsetenv("NUVA_SETTINGS_FILE");
    // Both files exist before the first reload, so reading "xdg" proves precedence and not just
    // that one file was found.
    WriteFile("xdg/nuvacore/settings", "where = xdg\n");
    WriteFile("home/.config/nuvacore/settings", "where = home\n");
    DebugDatabase& db = DebugDatabase::Instance();

    ::setenv("XDG_CONFIG_HOME", (mDir + "/xdg").c_str(), 1);
    ::setenv("HOME", (mDir + "/home").c_str(), 1);
    db.Reload();
    EXPECT_EQ(db.GetEntry("where"), "xdg");

    ::unsetenv("XDG_CONFIG_HOME");
    db.Reload();
    EXPECT_EQ(db.GetEntry("where"), "home");

    ::setenv("HOME", (mDir + "/nowhere").c_str(), 1);
    db.Reload();
    EXPECT_FALSE(db.HasEntry("where"));
}

TEST_F(DebugDatabaseTest, MissingOrUnreadableFilesLeaveTheDatabaseEmpty) {
    DebugDatabase& db = DebugDatabase::Instance();
    // The second path exists but is a directory, so it covers a file that cannot be read as text,
    // not just a missing one. Environment entries must load in both cases.
    for (const std::string& path : {mDir + "/missing", mDir}) {
        ::setenv("NUVA_SETTINGS_FILE", path.c_str(), 1);
        ::setenv("NUVA_SETTINGS", "still.read=yes", 1);
        db.Reload();
        EXPECT_EQ(db.GetEntry("still.read"), "yes") << path;
    }
}

TEST_F(DebugDatabaseTest, ConcurrentReadersAndWritersSeeWholeValues) {
    DebugDatabase& db = DebugDatabase::Instance();
    const long before = db.ChangeCount();
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&db, t] {
            const std::string own = "test.thread." + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                db.SetEntry(own, std::to_string(i));
                // Each thread writes 64 copies of its own letter, 'a' to 'h', so a read that mixed
                // two writes would show a wrong length or differing letters.
                db.SetEntry("test.shared", std::string(64, static_cast<char>('a' + t)));
                const std::string shared = db.GetEntry("test.shared");
                ASSERT_EQ(shared.size(), 64u);
                ASSERT_EQ(shared.find_first_not_of(shared[0]), std::string::npos);
                // No other thread writes this key, so the value read back must be the one just
                // stored.
                ASSERT_EQ(db.GetIntEntry(own, -1), i);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Every round changes the thread's own key to a new number, giving at least 8 * 2000 = 16000
    // changes. Writes to the shared key may repeat the current value, so their contribution varies
    // and only a lower bound is checked.
    EXPECT_GE(db.ChangeCount() - before, static_cast<long>(kThreads) * kRounds);
}
