/*
 * Checks which thread counts as the main thread, and the record of thread and module name that a
 * thread can register for itself. Main thread registration lasts for the whole process and so is
 * covered by a single test. The record tests use helper threads that run several calls in turn, to
 * show that a record is seen only by its own thread and that threads without one share a default.
 * The last test covers empty names, both with an error manager that throws and with one that
 * returns.
 */
#include "TeskThreadManager.h"

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/QueueTestSupport.h"
#include "TeskException.h"
#include "TeskStringConversions.h"

using namespace Tesk;
using QueueTestSupport::ScThread;

namespace {

std::string Utf8(const ConstString& inText) { return MakeStdString(inText); }

// The two texts stand for a thread without a record, and a ThreadInfo made without arguments holds
// the same ones.
void ExpectDefaultRecord(const ThreadInfo& inInfo) {
    EXPECT_EQ(Utf8(inInfo.mThreadName), "Unnamed Thread");
    EXPECT_EQ(Utf8(inInfo.mModuleName), "Unnamed Module");
    EXPECT_FALSE(inInfo.mFlag);
}

} // namespace

// The main thread is registered once for the life of the process, so its
// whole story is told by this one test.
TEST(ThreadManagerTest, TheFirstRegistrationMakesTheMainThreadForGood) {
    // Outlives one run of the test. When the tests are repeated in one process, a main thread
    // already exists and the first checks below could not hold.
    static bool sRan = false;
    if (sRan) GTEST_SKIP() << "the main thread is registered once per process";
    sRan = true;
    // Each helper must run all its calls on one and the same thread, since the test asks the same
    // thread before and after each step.
    ScThread first, second, late;
    auto isMain = [] { return ThreadManager::CurrentThreadIsMainThread(); };

    EXPECT_FALSE(ThreadManager::CurrentThreadIsMainThread());
    EXPECT_FALSE(first.Run(isMain));
    EXPECT_FALSE(second.Run(isMain));

    // Two threads register at the same moment: exactly one wins.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    // The lambda holds its own copy of the shared future, so both threads can wait on it without
    // sharing one object.
    auto registerAtStart = [start] {
        start.wait();
        ThreadManager::RegisterMainThread();
    };
    auto firstDone = first.Start(registerAtStart);
    auto secondDone = second.Start(registerAtStart);
    go.set_value();
    firstDone.get();
    secondDone.get();
    const bool firstWon = first.Run(isMain);
    const bool secondWon = second.Run(isMain);
    // The two answers must differ. Equal ones would mean that both threads won or that neither
    // did.
    EXPECT_NE(firstWon, secondWon);
    EXPECT_FALSE(ThreadManager::CurrentThreadIsMainThread());
    ScThread& winner = firstWon ? first : second;

    // Later registrations change nothing.
    late.Run([] { ThreadManager::RegisterMainThread(); });
    // The test's own thread tries as well, so a late call is covered both for a helper and for
    // this thread.
    ThreadManager::RegisterMainThread();
    EXPECT_FALSE(late.Run(isMain));
    EXPECT_FALSE(ThreadManager::CurrentThreadIsMainThread());
    EXPECT_TRUE(winner.Run(isMain));

    // Unregistering keeps the identifier: the old main thread still answers true.
    winner.Run([] { ThreadManager::UnregisterMainThread(); });
    EXPECT_TRUE(winner.Run(isMain));
    // Unregistering does not make the place free again: another thread that registers now still
    // does not become the main thread.
    late.Run([] { ThreadManager::RegisterMainThread(); });
    EXPECT_FALSE(late.Run(isMain));
    EXPECT_TRUE(winner.Run(isMain));
}

TEST(ThreadManagerTest, ThreadsWithoutRecordShareTheDefaultRecord) {
    ScThread other;
    const ThreadInfo* here = &ThreadManager::GetCurrentThreadInfo();
    // The address is handed back, not the contents, because the check is that both threads see one
    // and the same object and not merely equal text.
    const ThreadInfo* there = other.Run([] { return &ThreadManager::GetCurrentThreadInfo(); });
    EXPECT_EQ(here, there);
    ExpectDefaultRecord(*here);

    const ThreadInfo made;
    ExpectDefaultRecord(made);
}

TEST(ThreadManagerTest, ARecordBelongsToItsThreadUntilUnregistered) {
    ScThread decoder, other;
    decoder.Run([] { ThreadManager::RegisterThread(ConstString("Decoder"), ConstString("Codec")); });

    decoder.Run([] {
        const ThreadInfo& info = ThreadManager::GetCurrentThreadInfo();
        EXPECT_EQ(Utf8(info.mThreadName), "Decoder");
        EXPECT_EQ(Utf8(info.mModuleName), "Codec");
        EXPECT_FALSE(info.mFlag);
    });
    // A record is visible only on the thread that registered it. A second helper and the test's
    // own thread still see the default.
    other.Run([] { ExpectDefaultRecord(ThreadManager::GetCurrentThreadInfo()); });
    ExpectDefaultRecord(ThreadManager::GetCurrentThreadInfo());

    // Registering again replaces the record.
    decoder.Run([] {
        // The accented letter takes more than one byte in UTF-8, so this also shows that the name
        // survives the way into the record and back.
        ThreadManager::RegisterThread(ConstString("Décodeur"), ConstString("Codec 2"));
        EXPECT_EQ(Utf8(ThreadManager::GetCurrentThreadInfo().mThreadName), "Décodeur");
        EXPECT_EQ(Utf8(ThreadManager::GetCurrentThreadInfo().mModuleName), "Codec 2");
    });

    decoder.Run([] {
        ThreadManager::UnregisterThread();
        ExpectDefaultRecord(ThreadManager::GetCurrentThreadInfo());
        ThreadManager::UnregisterThread();  // again: nothing to drop
        ExpectDefaultRecord(ThreadManager::GetCurrentThreadInfo());
    });
}

TEST(ThreadManagerTest, ManyThreadsEachKeepTheirOwnRecord) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([index, &wrong] {
            const std::string name = "thread " + std::to_string(index);
            const std::string module = "module " + std::to_string(index);
            for (int round = 0; round < kRounds; ++round) {
                ThreadManager::RegisterThread(ConstString(name.c_str()), ConstString(module.c_str()));
                const ThreadInfo& info = ThreadManager::GetCurrentThreadInfo();
                // The names carry the index, so a record that another thread had written would
                // show up as a mismatch.
                if (Utf8(info.mThreadName) != name || Utf8(info.mModuleName) != module) ++wrong;
                // Dropping the record only in odd rounds covers both cases: even rounds register
                // from nothing, odd ones over the record of the round before.
                if (round % 2 == 1) ThreadManager::UnregisterThread();
            }
            // Ends registered: the record goes with the thread.
            ThreadManager::RegisterThread(ConstString(name.c_str()), ConstString(module.c_str()));
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // None of the names registered by the ended threads may have reached this thread or changed
    // the default record.
    ExpectDefaultRecord(ThreadManager::GetCurrentThreadInfo());
}

TEST(ThreadManagerTest, EmptyNamesBreakTheContract) {
    debugcapture::UseEmptySettings();
    struct Case {
        const char* name;
        const char* module;
    };
    // The thread name alone empty, the module name alone, then both. One condition covers the two
    // names, so all three cases report the same text.
    const Case cases[] = {{"", "Codec"}, {"Decoder", ""}, {"", ""}};
    const std::string condition = "!inThreadName.empty() && !inCurrentModule.empty()";

    for (const Case& item : cases) {
        SCOPED_TRACE(std::string("name \"") + item.name + "\", module \"" + item.module + "\"");
        // A new thread for each case, so no record from the case before can be mistaken for the
        // one called "Before".
        ScThread thread;
        debugcapture::ScRecordDisplays displays;
        thread.Run([&] {
            ThreadManager::RegisterThread(ConstString("Before"), ConstString("Before"));
            NuvaErrorManager manager;
            {
                // Only while this manager is installed does the raise throw. It is limited to the
                // block, so the check after it runs without the manager.
                const debugcapture::ScErrorManager installed(manager);
                try {
                    ThreadManager::RegisterThread(ConstString(item.name), ConstString(item.module));
                    ADD_FAILURE() << "no exception";
                } catch (const NuvaException& exception) {
                    EXPECT_EQ(exception.ID(), 25);
                    EXPECT_EQ(exception.Package(), 105u);
                    EXPECT_EQ(exception.Replacement(0).Text(), condition);
                }
            }
            // The raise did not return: the record is the one from before.
            EXPECT_EQ(Utf8(ThreadManager::GetCurrentThreadInfo().mThreadName), "Before");
        });
        // One call makes one report, even when both names are empty. The test stops here
        // otherwise, because the next line reads the first report.
        ASSERT_EQ(displays.Reports().size(), 1u);
        EXPECT_NE(displays.Reports()[0].text.find(condition), std::string::npos);
    }

    // With an error manager that returns, registration goes on.
    ScThread thread;
    debugcapture::ScRecordDisplays displays;
    thread.Run([] {
        ThreadManager::RegisterThread(ConstString(""), ConstString("Codec"));
        // The empty name is stored as it was given and is not replaced by the default text.
        EXPECT_TRUE(ThreadManager::GetCurrentThreadInfo().mThreadName.empty());
        EXPECT_EQ(Utf8(ThreadManager::GetCurrentThreadInfo().mModuleName), "Codec");
    });
    EXPECT_EQ(displays.Reports().size(), 1u);
}
