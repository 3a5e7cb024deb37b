/*
 * The tests raise the alert for unhandled exceptions, either directly or by throwing through the
 * manager's top-level handler, while the base fixture records each display. A test puts the answer
 * the user would give in mAnswer, makes the call, then compares the return value, the silence flag
 * and Reports(). Silenced kinds outlast a single call, so the fixture resets them around every
 * test.
 */
#include "TeskUnhandledException.h"

#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Frame/TopLevelHandler.h"
#include "TeskException.h"
#include "TeskThreadManager.h"

using namespace Tesk;
using debugcapture::Report;

namespace {

const std::string kPress = "Press 'debug' to re-throw the exception (usually to the debugger).\r\n";

std::string ThisThreadID() { return std::to_string(ThreadManager::Platform::GetCurrentThreadID()); }

// ThisThreadID() asks for the running thread, so this must be called on the thread that raised the
// alert.
std::string Expected(const std::string& inText, const std::string& inThread, const std::string& inModule) {
    std::string message = inText.empty() ? "" : inText + "\r\n\r\n";
    return message + "ThreadName: " + inThread + "\r\nThreadID: " + ThisThreadID() + "\r\nCurrentModule: " + inModule +
           "\r\n\r\n" + kPress;
}

class TopLevelHandlerTest : public debugcapture::RecordDisplaysTest {
protected:
    // Resetting here and again in the destructor means a test neither inherits a silenced kind nor
    // leaves one behind.
    TopLevelHandlerTest() { TopLevelHandler::ResetSilencedAlerts(); }
    ~TopLevelHandlerTest() override { TopLevelHandler::ResetSilencedAlerts(); }
    NuvaErrorManager mManager;
};

} // namespace

TEST_F(TopLevelHandlerTest, TheAlertNamesAnUnregisteredThreadWithThePlaceholders) {
    bool flag = false;
    EXPECT_FALSE(ThrowAfterUnhandledExceptionAlert(flag, "Test Exception"));
    EXPECT_FALSE(ThrowAfterUnhandledExceptionAlert(flag, ""));
    EXPECT_FALSE(flag);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].title, "Unhandled Exception caught!");
    EXPECT_EQ(reports[0].text, Expected("Test Exception", "UNKNOWN THREAD NAME: Fix me in UnhandledException.",
                                        "UNKNOWN THREAD MODULE NAME: Fix me in UnhandledException"));
    // An empty text leaves out its line and the empty line after it.
    EXPECT_EQ(reports[1].text.rfind("ThreadName: ", 0), 0u);
}

TEST_F(TopLevelHandlerTest, TheAlertNamesTheThreadAndModuleTheThreadRegistered) {
    std::string text;
    std::string expected;
    // Registration belongs to the calling thread, so a thread of its own keeps the names away from
    // the test's main thread.
    std::thread([&] {
        ThreadManager::RegisterThread(ConstString(nuvacore::AsciiToUTF16("Decoder")),
                                      ConstString(nuvacore::AsciiToUTF16("Clip Viewer")));
        bool flag = false;
        (void)ThrowAfterUnhandledExceptionAlert(flag, "Decode failed");
        // Built inside the thread, because the expected ThreadID is that of the thread running
        // this line.
        expected = Expected("Decode failed", "Decoder", "Clip Viewer");
        ThreadManager::UnregisterThread();
    }).join();
    // The join above has ended the thread, so the strings and the reports can be read without a
    // lock.
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].text, expected);
}

TEST_F(TopLevelHandlerTest, AnswersMapToDebugSilenceOrGoOn) {
    // Answer 0 returns true for debug, 2 and 4 set the flag, and 1, 3 and -1 do neither.
    struct Case { int mAnswer; bool mDebug; bool mSilenced; };
    for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{2, false, true}, Case{3, false, false},
                          Case{4, false, true}, Case{-1, false, false}}) {
        mAnswer = c.mAnswer;
        // A fresh flag for each case, or the true left by answer 2 would still be there for answer
        // 3.
        bool flag = false;
        EXPECT_EQ(ThrowAfterUnhandledExceptionAlert(flag, "Test Exception"), c.mDebug) << c.mAnswer;
        EXPECT_EQ(flag, c.mSilenced) << c.mAnswer;
    }
    // The flag is only ever set, never read or cleared.
    mAnswer = 1;
    bool flag = true;
    EXPECT_FALSE(ThrowAfterUnhandledExceptionAlert(flag, "x"));
    EXPECT_TRUE(flag);
}

TEST_F(TopLevelHandlerTest, WithAlertsDisabledInTheSettingsNothingIsShown) {
    nuvacore::debug::DebugDatabase::Instance().SetEntry("assert.enabled", "false");
    // Answer 0 would make the call return true if the alert were shown, so the false below shows
    // that nobody was asked.
    mAnswer = 0;
    bool flag = false;
    EXPECT_FALSE(ThrowAfterUnhandledExceptionAlert(flag, "Test Exception"));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(TopLevelHandlerTest, TheHandlerAnswersTheFunctionOrWhatTheUserChose) {
    // 0 is also the result after a dismissed exception, so the empty report list is what tells the
    // two apart.
    for (int result : {0, -5, 7}) EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([result] { return result; }), result);
    EXPECT_TRUE(Reports().empty());

    // Debug (no debugger is attached here, so nothing breaks) answers 1.
    mAnswer = 0;
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw std::runtime_error("boom"); }), 1);
    mAnswer = 1;
    // An int does not derive from std::exception and has no what(), hence the fixed "Unknown
    // Exception" text in the second report.
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw 17; }), 0);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[0].text.rfind("boom\r\n\r\nThreadName: ", 0), 0u);
    EXPECT_EQ(Reports()[1].text.rfind("Unknown Exception\r\n\r\n", 0), 0u);
}

TEST_F(TopLevelHandlerTest, EachKindIsSilencedOnItsOwn) {
    mAnswer = 2;
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw std::logic_error("a"); }), 0);
    mAnswer = 0; // would debug, but the standard kind is silenced now
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw std::logic_error("b"); }), 0);
    // Calling an empty boost::function0 throws boost::bad_function_call, which derives from
    // std::runtime_error and so falls under the silenced standard kind.
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler(boost::function0<int>()), 0);
    EXPECT_EQ(Reports().size(), 1u);

    // Other exceptions still show, until they are silenced too.
    mAnswer = 4;
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw 1; }), 0);
    // The answer 4 to the throw before silenced this kind, so the total is one standard report
    // plus one other, 2.
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw 2; }), 0);
    EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(TopLevelHandlerTest, ThreadsReportAtOnce) {
    // Answer 1 silences nothing, so every throw must be displayed: 8 threads times 20 rounds gives
    // 160 reports.
    mAnswer = 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 20; ++i)
                EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw std::runtime_error("x"); }), 0);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Reports().size(), 160u);
}
