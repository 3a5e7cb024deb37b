/*
 * Checks which trace categories are enabled, how lines are written and where they go. A category's
 * level comes from SetTraceCategory or from the trace.categories setting, which DebugDatabase
 * holds and can reload from the environment; TraceEnabled and TraceSwitch answer from the result,
 * and TraceChangeCount tells callers when a cached answer is out of date. Lines pass to a sink
 * that the fixture records or, once the sink is removed, to the file named by trace.file, with
 * standard error as the fallback. This state outlasts a single test, so the fixture resets it.
 */
#include "nuvacore/debug/Trace.h"

#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/threads/Thread.h"

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/ScratchDirectory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace debug = nuvacore::debug;

namespace {

// Starts each test with no categories, no settings and no sink; captures lines.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        debugcapture::UseEmptySettings();
        debug::ResetTraceCategories();
    }
    // Removes the settings as well as the categories set by code, and shuts the manager down so
    // that no trace file stays open into the next test.
    void TearDown() override {
        debug::DebugDatabase::Instance().RemoveEntry("trace.categories");
        debug::DebugDatabase::Instance().RemoveEntry("trace.file");
        debug::ResetTraceCategories();
        debug::ShutdownTraceManager();
    }
    std::vector<std::string> Lines() const { return mTrace.Lines(); }

    debugcapture::ScRecordTrace mTrace;
};

} // namespace

TEST_F(TraceTest, CategoryLevelsAnswerTraceEnabled) {
    EXPECT_FALSE(debug::TraceEnabled("Test.Never", 1, false));
    EXPECT_TRUE(debug::TraceEnabled("Test.Never", 1, true));

    debug::SetTraceCategory("Test.Two", 2);
    debug::SetTraceCategory("Test.Off", 0);
    debug::SetTraceCategory("Test.Negative", -3);
    // Once a category has a level, the default no longer counts: Test.Two answers true for levels
    // 1 and 2 and false for 3 even with a default of true. A zero or negative setting switches the
    // category off, and Test.Off refuses even level 0. Names must match whole, so neither
    // Test.Two.Sub nor Test inherits from Test.Two.
    struct Case {
        const char* category;
        int level;
        bool defaultAnswer;
        bool enabled;
    };
    const Case cases[] = {
        {"Test.Two", 1, false, true},       {"Test.Two", 2, false, true},
        {"Test.Two", 3, true, false},       {"Test.Off", 1, true, false},
        {"Test.Off", 0, true, false},       {"Test.Negative", 1, true, false},
        {"Test.Two.Sub", 1, false, false},  {"Test", 1, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug::TraceEnabled(c.category, c.level, c.defaultAnswer), c.enabled)
            << c.category << " at " << c.level;
    }
    EXPECT_FALSE(debug::TraceEnabled(nullptr, 1, false));

    debug::ResetTraceCategories();
    EXPECT_FALSE(debug::TraceEnabled("Test.Two", 1, false));
    EXPECT_TRUE(debug::TraceEnabled("Test.Off", 1, true));
}

TEST_F(TraceTest, ChangeCountMovesWithEveryConfigurationChange) {
    debug::DebugDatabase& settings = debug::DebugDatabase::Instance();
    long count = debug::TraceChangeCount();
    EXPECT_GE(count, 0);  // callers start their caches at -1

    debug::SetTraceCategory("Test.Count", 1);
    EXPECT_GT(debug::TraceChangeCount(), count);
    count = debug::TraceChangeCount();
    debug::ResetTraceCategories();
    EXPECT_GT(debug::TraceChangeCount(), count);

    count = debug::TraceChangeCount();
    // A setting that does not concern tracing must leave the count alone; otherwise it would force
    // callers to refresh their cached answers for nothing.
    settings.SetEntry("unrelated.setting", "x");
    EXPECT_EQ(debug::TraceChangeCount(), count);
    settings.RemoveEntry("unrelated.setting");

    settings.SetEntry("trace.categories", "Test.Count");
    EXPECT_GT(debug::TraceChangeCount(), count);
}

TEST_F(TraceTest, SettingsEntryEnablesCategoriesAndPatterns) {
    debug::DebugDatabase& settings = debug::DebugDatabase::Instance();
    // Blanks around names are trimmed, and empty or nameless items do not disturb the rest. The
    // more specific entry decides, not the highest level: Test.Group.Quiet stays off at 0 despite
    // the group's 2, and Test.Group.A gets 2 from its group, not 1 from the star. Bad has a level
    // that is no number and must not be enabled at 2.
    settings.SetEntry("trace.categories", " Test.Exact:3 , Test.Group.*:2, Test.Group.Quiet:0, Bad:x, *:1 ,, :4");
    struct Case {
        const char* category;
        int level;
        bool enabled;
    };
    const Case cases[] = {
        {"Test.Exact", 3, true},        {"Test.Exact", 4, false},      {"Test.Group.A", 2, true},
        {"Test.Group.A.B", 2, true},    {"Test.Group.A", 3, false},    {"Test.Group.Quiet", 1, false},
        {"Anything", 1, true},          {"Anything", 2, false},        {"Bad", 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug::TraceEnabled(c.category, c.level, false), c.enabled) << c.category << " at " << c.level;
    }

    // A new text replaces what the previous text set.
    settings.SetEntry("trace.categories", "Test.Other");
    EXPECT_FALSE(debug::TraceEnabled("Test.Exact", 1, false));
    EXPECT_FALSE(debug::TraceEnabled("Anything", 1, false));
    // An item without a level enables level 1.
    EXPECT_TRUE(debug::TraceEnabled("Test.Other", 1, false));
    settings.RemoveEntry("trace.categories");
    EXPECT_FALSE(debug::TraceEnabled("Test.Other", 1, false));
}

TEST_F(TraceTest, TheLatestChangeOfACategoryWins) {
    debug::DebugDatabase& settings = debug::DebugDatabase::Instance();
    debug::SetTraceCategory("Test.Program", 1);
    settings.SetEntry("trace.categories", "Test.Settings:1");
    EXPECT_TRUE(debug::TraceEnabled("Test.Program", 1, false));  // untouched by the settings
    EXPECT_TRUE(debug::TraceEnabled("Test.Settings", 1, false));

    debug::SetTraceCategory("Test.Settings", 0);
    EXPECT_FALSE(debug::TraceEnabled("Test.Settings", 1, false));
    settings.SetEntry("unrelated.setting", "y");  // same text: nothing re-applied
    EXPECT_FALSE(debug::TraceEnabled("Test.Settings", 1, false));
    settings.RemoveEntry("unrelated.setting");

    // A changed text is applied anew and overrides what the program set earlier, here turning
    // Test.Program off and raising Test.Settings from 0 to 2.
    settings.SetEntry("trace.categories", "Test.Program:0,Test.Settings:2");
    EXPECT_FALSE(debug::TraceEnabled("Test.Program", 1, false));
    EXPECT_TRUE(debug::TraceEnabled("Test.Settings", 2, false));
}

TEST_F(TraceTest, EnvironmentSwitchesCategoriesWithoutRebuilding) {
    ::setenv("NUVA_SETTINGS", "trace.categories=Test.FromEnv:2", 1);
    // Reload picks up the variable just set, and after unsetenv a second Reload drops its entry
    // again.
    debug::DebugDatabase::Instance().Reload();
    EXPECT_TRUE(debug::TraceEnabled("Test.FromEnv", 2, false));
    ::unsetenv("NUVA_SETTINGS");
    debug::DebugDatabase::Instance().Reload();
    EXPECT_FALSE(debug::TraceEnabled("Test.FromEnv", 1, false));
}

TEST_F(TraceTest, LinesEndInOneLineFeed) {
    debug::Trace("plain");
    debug::Trace("ended\n");
    debug::Trace("");
    { debug::SafeTraceStream() << "<" << 12 << "> <Test.Stream> <" << 1 << "> " << 2.5; }
    // The stream sends its line when it is destroyed at the end of its block. A line feed is added
    // only where one is lacking, so an empty text gives a bare one.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"plain\n", "ended\n", "\n", "<12> <Test.Stream> <1> 2.5\n"}));
}

TEST_F(TraceTest, StreamsFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Declared inside the loop so that each pass ends one stream and thereby emits one
                // whole line, however many pieces were inserted.
                debug::SafeTraceStream stream;
                stream << "thread " << t << " line " << i;
                for (int part = 0; part < 8; ++part) stream << " part" << part;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        int thread = -1, number = -1;
        // Assertions, not expectations, because the thread number is used as an index into next
        // right after.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &thread, &number), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        // next holds the number due from each thread and advances with every line, so a lost,
        // doubled or reordered line shows up.
        EXPECT_EQ(number, next[thread]++);  // each thread's lines arrive in order
        EXPECT_EQ(line.substr(line.size() - 7), " part7\n") << line;
    }
}

TEST_F(TraceTest, TraceFileIsAppendedAndReopenedAfterShutdown) {
    debug::SetTraceSink(nullptr);
    const scratch::ScratchDirectory directory(nullptr, "nuvacore-trace-");
    const std::string path = directory / "trace.log";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // tracing opens it to append.
    std::ofstream(path) << "earlier\n";

    debug::DebugDatabase::Instance().SetEntry("trace.file", path);
    debug::Trace("first");
    EXPECT_EQ(scratch::ReadFile(path), "earlier\nfirst\n");  // flushed line by line
    debug::ShutdownTraceManager();
    // The first trace after a shutdown opens the file again, appending instead of truncating.
    debug::Trace("second");
    debug::ShutdownTraceManager();
    EXPECT_EQ(scratch::ReadFile(path), "earlier\nfirst\nsecond\n");

    const std::string other = directory / "other.log";
    debug::DebugDatabase::Instance().SetEntry("trace.file", other);
    debug::Trace("third");
    debug::ShutdownTraceManager();
    EXPECT_EQ(scratch::ReadFile(other), "third\n");
    EXPECT_EQ(scratch::ReadFile(path), "earlier\nfirst\nsecond\n");
}

TEST_F(TraceTest, UnopenableTraceFileFallsBackToStandardError) {
    debug::SetTraceSink(nullptr);
    const scratch::ScratchDirectory directory(nullptr, "nuvacore-stderr-");
    const std::string capture = directory / "stderr.txt";
    const int captureFD = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(captureFD, 0);
    // Kept as a duplicate, since dup2 closes the original descriptor and it could not be restored
    // otherwise.
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(captureFD, STDERR_FILENO);

    debug::DebugDatabase::Instance().SetEntry("trace.file", "/nonexistent-dir/trace.log");
    debug::Trace("still seen");
    debug::Trace("seen again");

    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(captureFD);
    const std::string text = scratch::ReadFile(capture);
    EXPECT_NE(text.find("cannot open trace file /nonexistent-dir/trace.log"), std::string::npos) << text;
    EXPECT_EQ(text.find("cannot open trace file"), text.rfind("cannot open trace file"));  // warned once
    EXPECT_NE(text.find("still seen\n"), std::string::npos);
    EXPECT_NE(text.find("seen again\n"), std::string::npos);
}

TEST_F(TraceTest, ConfigurationChangesWhileOtherThreadsAsk) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&stop] {
            // Starts below any real count; the count may stay or grow but never step back as a
            // thread sees it.
            long seen = -1;
            while (!stop.load()) {
                const long count = debug::TraceChangeCount();
                EXPECT_GE(count, seen);
                seen = count;
                // The answer depends on timing and is ignored; the point is to ask during changes.
                debug::TraceEnabled("Test.Race", 1, false);
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        // Levels run through 0, 1 and 2 while the setting alternates between two texts, so each
        // pass is a real change. The last pass, i = 299, is odd and applies Test.Race:1 after the
        // level, so the category ends enabled at 1.
        debug::SetTraceCategory("Test.Race", i % 3);
        debug::DebugDatabase::Instance().SetEntry("trace.categories", i % 2 ? "Test.Race:1" : "*");
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(debug::TraceEnabled("Test.Race", 1, false));
}

// A switch follows every configuration change; a line opens with the thread,
// the category and the level.
TEST_F(TraceTest, SwitchFollowsChangesAndLineCarriesThePrefix) {
    static const debug::TraceSwitch sSwitch("Test.Switch", 2);
    EXPECT_FALSE(sSwitch.Enabled());
    debug::SetTraceCategory("Test.Switch", 2);
    ASSERT_TRUE(sSwitch.Enabled());
    // The TraceLine temporary ends with the statement, so its line is recorded before the level
    // changes.
    debug::TraceLine(sSwitch) << "value " << 42;
    debug::SetTraceCategory("Test.Switch", 1); // below the switch's level
    EXPECT_FALSE(sSwitch.Enabled());
    // The category's level must reach the switch's level of 2: 1 is too low, 3 is enough.
    debug::SetTraceCategory("Test.Switch", 3);
    EXPECT_TRUE(sSwitch.Enabled());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "<" + std::to_string(nuvacore::threads::GetCurrentThreadID()) +
                            "> <Test.Switch> <2> value 42\n");
}
