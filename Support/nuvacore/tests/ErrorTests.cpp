/*
 * Follows a raised error from config::ThrowError to where it ends up. An installed manager
 * receives it first; the default manager hands it to the calling thread's innermost deferred
 * reporter or, if there is none, to the trace category when that is enabled. The fixture records
 * displays and resets the manager after each test, because the installed manager is shared state.
 * The remaining tests cover running functions under a manager, the lazy display count, and the
 * parsing of message and replacement texts.
 */
#include "nuvacore/config/Error.h"

#include "nuvacore/debug/Debug.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/debug/Trace.h"

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace config = nuvacore::config;
namespace debug = nuvacore::debug;

namespace {

// The strings are copies, so the record stays valid after the raising call has been unwound.
struct Raised {
    config::ErrorLevel level;
    std::string message;
    unsigned int package;
    int id;
    std::string first;
};

// A manager as a host would write one: it throws what is raised.
class ThrowingManager : public config::ErrorManager {
public:
    void ThrowError(config::ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID, bool,
                    const config::ReplacementValue& in1, const config::ReplacementValue&,
                    const config::ReplacementValue&, const config::ReplacementValue&) const override {
        throw Raised{inLevel, inMessage, inPackage, inID, in1.Text()};
    }
};

// Empty settings; every display recorded and answered with "continue".
class ErrorTest : public debugcapture::RecordDisplaysTest {
protected:
    // Tests install managers that live on their own stack. Resetting here also covers a test that
    // leaves early, so the next one never meets a dangling pointer.
    void TearDown() override { config::SetErrorManager(nullptr); }
    // Each display as title|text.
    std::vector<std::string> Displays() const { return mDisplays.Joined("|"); }
};

constexpr const char* kMessage = "$$$/test/Key=Something went wrong";

} // namespace

TEST_F(ErrorTest, InstalledManagerReceivesEveryRaise) {
    ThrowingManager manager;
    // The default manager is reported as null, not by its address.
    EXPECT_EQ(config::SetErrorManager(&manager), nullptr);
    EXPECT_EQ(&config::GetErrorManager(), &manager);
    try {
        config::ThrowError(3, kMessage, 105, 25, true, config::ReplacementValue("cond"));
        // Reached only if the manager returned instead of throwing.
        FAIL() << "the manager did not throw";
    } catch (const Raised& raised) {
        EXPECT_EQ(raised.level, 3);
        // The manager gets the raw message, key included; cutting the text out is left to it.
        EXPECT_EQ(raised.message, kMessage);
        EXPECT_EQ(raised.package, 105u);
        EXPECT_EQ(raised.id, 25);
        EXPECT_EQ(raised.first, "cond");
    }
    EXPECT_EQ(config::SetErrorManager(nullptr), &manager);
    // After removal the reference is still usable and leads to a different, default manager.
    EXPECT_NE(&config::GetErrorManager(), &manager);
    config::ThrowError(0, kMessage, 1, 2, false);  // the default manager returns
}

TEST_F(ErrorTest, DeferredReportersCollectTheirThreadsErrors) {
    config::ErrorManager& manager = config::GetErrorManager();
    EXPECT_EQ(config::DeferredErrorReporter::Current(), nullptr);
    {
        // A reporter becomes current for its thread when created and gives way to the one before
        // it when destroyed, so the scopes here set the order.
        auto outer = manager.NewDeferredErrorReporter(false);
        config::ThrowError(0, kMessage, 105, 25, true);
        {
            auto inner = manager.NewDeferredErrorReporter(false);
            EXPECT_EQ(config::DeferredErrorReporter::Current(), inner.get());
            config::ThrowError(2, "no key here", 7, -1, true);
            // This thread has no reporter of its own, so its error must not appear in the list of
            // the thread that started it.
            std::thread([] { config::ThrowError(0, "=other thread", 1, 1, true); }).join();
            EXPECT_EQ(inner->Errors(), std::vector<std::string>{"no key here [ID -1, Package 7, Level 2]"});
        }
        // "k=" leaves an empty text, so the line starts with the blank before the bracket. The
        // package is the largest 32-bit value and must not print as negative.
        config::ThrowError(1, "k=", 4294967295u, 26, true);
        EXPECT_EQ(outer->Errors(), (std::vector<std::string>{"Something went wrong [ID 25, Package 105, Level 0]",
                                                             " [ID 26, Package 4294967295, Level 1]"}));
    }
    EXPECT_EQ(config::DeferredErrorReporter::Current(), nullptr);
    EXPECT_TRUE(Displays().empty());
}

TEST_F(ErrorTest, ReportersEndingOutOfOrderLeaveTheChainIntact) {
    auto first = std::make_unique<config::DeferredErrorReporter>(false);
    auto second = std::make_unique<config::DeferredErrorReporter>(false);
    // The older reporter ends while the newer one is current. It has to be unlinked from beneath
    // it, or ending the second would make a destroyed reporter current.
    first.reset();
    EXPECT_EQ(config::DeferredErrorReporter::Current(), second.get());
    config::ThrowError(0, kMessage, 1, 1, true);
    EXPECT_EQ(second->Errors().size(), 1u);
    second.reset();
    EXPECT_EQ(config::DeferredErrorReporter::Current(), nullptr);
}

TEST_F(ErrorTest, ReporterShowsCollectedErrorsInOneDisplayWhenAsked) {
    { auto quiet = config::GetErrorManager().NewDeferredErrorReporter(true); }
    EXPECT_TRUE(Displays().empty());  // nothing collected, nothing shown
    {
        auto reporter = config::GetErrorManager().NewDeferredErrorReporter(true);
        config::ThrowError(0, kMessage, 105, 25, true);
        config::ThrowError(0, kMessage, 105, 26, true);
    }
    // Two errors were collected, yet they share one display with one line each.
    ASSERT_EQ(Displays().size(), 1u);
    EXPECT_EQ(Displays()[0],
              "Deferred Errors|Something went wrong [ID 25, Package 105, Level 0]\n"
              "Something went wrong [ID 26, Package 105, Level 0]\n");
}

TEST_F(ErrorTest, DefaultManagerTracesUncollectedErrorsWhenEnabled) {
    std::vector<std::string> lines;
    {
        debugcapture::ScRecordTrace trace;
        config::ThrowError(0, kMessage, 105, 25, true);
        // The category is off at first, so the first raise leaves no line and only the second is
        // counted below.
        EXPECT_TRUE(trace.Lines().empty());
        debug::SetTraceCategory("nuvacore.Error", 1);
        config::ThrowError(0, kMessage, 105, 25, true);
        debug::SetTraceCategory("nuvacore.Error", 0);
        lines = trace.Lines();
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("> <nuvacore.Error> <1> Something went wrong [ID 25, Package 105, Level 0]\n"),
              std::string::npos)
        << lines[0];
    // The part before the category is left open apart from its first character.
    EXPECT_EQ(lines[0][0], '<');
}

TEST_F(ErrorTest, DefaultManagerRunsFunctions) {
    config::ErrorManager manager;
    EXPECT_EQ(manager.PurgeMemory(1 << 20), 0u);
    EXPECT_EQ(manager.ExecuteFunctionAndConvertException([] { return -5; }), -5);
    // Despite the method's name, the default manager lets the exception through unchanged, and an
    // empty function raises boost's own exception.
    EXPECT_THROW(manager.ExecuteFunctionAndConvertException([]() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_THROW(manager.ExecuteFunctionAndConvertException(boost::function0<int>()), boost::bad_function_call);

    EXPECT_EQ(manager.ExecuteFunctionWithTopLevelExceptionHandler([] { return 9; }), 9);
    EXPECT_TRUE(Displays().empty());
    // At the top level an exception ends as result 0 plus one display. A thrown int has no text to
    // show, so it is reported as "Unknown Exception".
    EXPECT_EQ(manager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw std::runtime_error("bad"); }),
              0);
    EXPECT_EQ(manager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw 3; }), 0);
    EXPECT_EQ(manager.ExecuteFunctionWithTopLevelExceptionHandler(boost::function0<int>()), 0);
    EXPECT_EQ(Displays(), (std::vector<std::string>{"Unhandled Exception|bad", "Unhandled Exception|Unknown Exception",
                                                   "Unhandled Exception|call to empty boost::function"}));
}

TEST_F(ErrorTest, LazyDisplayCountNeverGoesNegative) {
    config::ErrorManager manager;
    // Taking one from zero must leave zero; a count of -1 here would also make the final result 3
    // instead of 4.
    manager.DecrementLazilyDisplayErrors();
    EXPECT_EQ(manager.LazilyDisplayErrorsCount(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&manager] {
            for (int i = 0; i < 1000; ++i) manager.IncrementLazilyDisplayErrors();
            // Each thread finishes its increments first, so its own share never drops below 1 and
            // the limit at zero is not touched. The sum is therefore exact: 4 times (1000 - 999)
            // is 4.
            for (int i = 0; i < 999; ++i) manager.DecrementLazilyDisplayErrors();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(manager.LazilyDisplayErrorsCount(), 4);
}

TEST(ErrorMessageText, TakesWhatFollowsTheFirstEquals) {
    // Only the first equals sign separates, so "k=a=b" keeps "a=b". Text without one is returned
    // whole, and null gives an empty text.
    const struct {
        const char* message;
        const char* text;
    } cases[] = {{"$$$/a/b=Text", "Text"}, {"k=a=b", "a=b"}, {"k=", ""}, {"=x", "x"}, {"plain", "plain"}, {"", ""},
                 {nullptr, ""}};
    // Streaming a null character pointer is undefined, so the failure message needs a substitute.
    for (const auto& c : cases) EXPECT_EQ(config::ErrorMessageText(c.message), c.text) << (c.message ? c.message : "null");
}

TEST(ReplacementValue, RemembersWhetherItWasGiven) {
    // empty() tells whether a value was given, not whether its text has length: "" counts as
    // given.
    EXPECT_TRUE(config::ReplacementValue().empty());
    EXPECT_FALSE(config::ReplacementValue("").empty());
    EXPECT_EQ(config::ReplacementValue(static_cast<const char*>(nullptr)).Text(), "");
    EXPECT_EQ(config::ReplacementValue(-42LL).Text(), "-42");
    EXPECT_EQ(config::ReplacementValue(std::string("s")).Text(), "s");
}
