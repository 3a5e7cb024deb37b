/*
 * Checks the exception classes, the error manager, the contract and assertion macros and the
 * address checks against the reports they display. CheckTest starts each of its tests with empty
 * settings and records each display, which the tests read through Reports() and answer through
 * mAnswer. With no manager installed a broken contract is reported and the call goes on; with
 * NuvaErrorManager installed it is reported and then raised as a NuvaException. The error manager
 * is global to the process and is reset after each CheckTest test. A silenced assertion site stays
 * silent for the process, so the tests that silence one remember whether they ran before.
 */
#include "TeskCheck.h"
#include "TeskException.h"

#include "nuvacore/debug/Debug.h"
#include "nuvacore/debug/DebugDatabase.h"

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Tesk;
namespace debug = nuvacore::debug;

namespace {

using debugcapture::Report;

// Empty settings, every display recorded and answered with mAnswer; optionally
// installs NuvaErrorManager.
class CheckTest : public debugcapture::RecordDisplaysTest {
protected:
    // Runs before the fixture's members are destroyed, and also after a failed ASSERT, so the
    // global pointer does not outlive mManager. For tests that installed nothing it changes
    // nothing.
    void TearDown() override { nuvacore::config::SetErrorManager(nullptr); }
    void InstallNuvaErrorManager() { nuvacore::config::SetErrorManager(&mManager); }

    NuvaErrorManager mManager;
};

int sGuardedLine = 0;
const char* sGuardedFunction = "";
const char* sOpenSiteFunction = "";

// A precondition and a postcondition as the library's families write them.
int Guarded(const char* inName, int inResult) {
    // Both values are stored before the checks, so a test can still read them after a check has
    // thrown out of the function.
    sGuardedFunction = __PRETTY_FUNCTION__;
    // This is the line of TESK_REQUIRE, and TESK_ENSURE follows one line further down. The tests
    // compare both numbers with the reported ones, so these three lines must stay adjacent, with
    // no comment or blank line between them.
    sGuardedLine = __LINE__ + 1;
    TESK_REQUIRE(inName != nullptr);
    TESK_ENSURE(inResult >= 0);
    return inResult;
}

Result OpenSite(int inDescriptor) {
    sOpenSiteFunction = __PRETTY_FUNCTION__;
    // The macro gives the value of its condition even when the report is silenced, so the error
    // path is taken either way. Whether it reports is remembered for each place where the macro
    // stands.
    if (!TESK_ASSERT(inDescriptor >= 0, "Could not open the file. Please report this error.")) return eUnknown;
    return kSuccess;
}

// A second place with its own state, used to show that silencing OpenSite leaves others reporting.
Result OtherSite(bool inOK) {
    if (!TESK_ASSERT(inOK, "Another site.")) return eFileNotFound;
    return kSuccess;
}

const void* Address(std::uintptr_t inValue) {
    return reinterpret_cast<const void*>(inValue);
}

} // namespace

// ---------------------------------------------------------------- exception classes

TEST(NuvaException, WhatFormatsTheTextAfterTheFirstEquals) {
    const std::string text199(199, 'x');
    const std::string text200(200, 'y');
    // The text starts after the first equals sign and later ones belong to it: "key=a=b" gives
    // "a=b" and "k==" gives "=". A message that is null, has no equals sign or has nothing after
    // it gets the fallback text.
    const struct {
        const char* message;
        int id;
        unsigned int package;
        int level;
        std::string what;
    } cases[] = {
        {"abc", 0, 0, 0, "\"Unknown NUVA Exception\" [ID 0, Package 0, Level 0]"},
        {"abc=", 0, 0, 0, "\"Unknown NUVA Exception\" [ID 0, Package 0, Level 0]"},
        {"", 1, 2, 3, "\"Unknown NUVA Exception\" [ID 1, Package 2, Level 3]"},
        {nullptr, 0, 0, 0, "\"Unknown NUVA Exception\" [ID 0, Package 0, Level 0]"},
        {"$$$/nuvacore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!", 25,
         105, 0, "\"An input contract violation has occurred!\" [ID 25, Package 105, Level 0]"},
        {"key=a=b", -7, 4294967295u, -1, "\"a=b\" [ID -7, Package 4294967295, Level -1]"},
        {"=only text", 0, 0, 0, "\"only text\" [ID 0, Package 0, Level 0]"},
        {"k==", 0, 0, 0, "\"=\" [ID 0, Package 0, Level 0]"},
    };
    for (const auto& c : cases) {
        // The constructor takes level, message, package, ID, while the table lists ID, package,
        // level; the differing numbers in the rows would show a mix-up.
        const NuvaException exception(c.level, c.message, c.package, c.id);
        EXPECT_EQ(std::string(exception.what()), c.what) << (c.message ? c.message : "null");
        EXPECT_EQ(exception.ErrorLevel(), c.level);
        EXPECT_EQ(exception.ID(), c.id);
        EXPECT_EQ(exception.Package(), c.package);
    }
    // The limit is on the text after the key: 199 characters are shown in full, while 200 are
    // replaced as a whole by a fixed text instead of being cut.
    const std::string at199 = "key=" + text199;
    const std::string at200 = "key=" + text200;
    EXPECT_EQ(std::string(NuvaException(0, at199.c_str(), 0, 0).what()), "\"" + text199 + "\" [ID 0, Package 0, Level 0]");
    EXPECT_EQ(std::string(NuvaException(0, at200.c_str(), 0, 0).what()),
              "\"(Error string too long)\" [ID 0, Package 0, Level 0]");
}

TEST(NuvaException, LongestTextWithWidestNumbersIsCutToTheBuffer) {
    const std::string message = "key=" + std::string(199, 'z');
    const NuvaException exception(INT_MIN, message.c_str(), 4294967295u, INT_MIN);
    // The quoted text takes 201 characters and the bracketed part with its leading space 56, so
    // 257 in all. The result keeps 255 and loses the final "8]".
    const std::string full = "\"" + std::string(199, 'z') + "\" [ID -2147483648, Package 4294967295, Level -2147483648]";
    ASSERT_GT(full.size(), 255u);
    EXPECT_EQ(std::string(exception.what()), full.substr(0, 255));
}

TEST(NuvaException, KeepsItsOwnCopyOfTheRaise) {
    std::unique_ptr<NuvaException> kept;
    {
        std::string message = "$$$/test/Temporary=A text that goes away";
        kept = std::make_unique<NuvaException>(2, message.c_str(), 9, 4, nuvacore::config::ReplacementValue("one"),
                                               nuvacore::config::ReplacementValue(2LL));
        // Overwrites the characters in place while the string is still alive, so an exception that
        // had kept only the pointer would show '#' signs.
        message.assign(message.size(), '#');
    }
    const NuvaException copy = *kept;
    // The original goes before the copy is read, so the copy must own its message and replacements
    // as well.
    kept.reset();
    EXPECT_STREQ(copy.what(), "\"A text that goes away\" [ID 4, Package 9, Level 2]");
    EXPECT_STREQ(copy.Message(), "$$$/test/Temporary=A text that goes away");
    EXPECT_EQ(copy.Replacement(0).Text(), "one");
    EXPECT_EQ(copy.Replacement(1).Text(), "2");
    // Replacements that were not given answer an empty value, and so do the indices 4 and -1,
    // instead of failing.
    EXPECT_TRUE(copy.Replacement(2).empty());
    EXPECT_TRUE(copy.Replacement(3).empty());
    EXPECT_TRUE(copy.Replacement(4).empty());
    EXPECT_TRUE(copy.Replacement(-1).empty());
}

TEST(Exception, EveryClassDerivesFromTeskExceptionAndNamesItself) {
    const Exception base;
    const StartupException startup(ePathNotFound);
    const SuiteCallFailed suiteCall;
    const NullInterfaceException nullInterface;
    const struct {
        const std::exception* exception;
        const char* what;
    } cases[] = {
        {&base, "class Tesk::Exception"},
        {&startup, "StartupException"},
        {&suiteCall, "A suite function failed!"},
        {&nullInterface, "A NULL interface pointer has been dereferenced."},
    };
    for (const auto& c : cases) {
        // Called through std::exception, so this also proves that each class overrides the virtual
        // what().
        EXPECT_STREQ(c.exception->what(), c.what);
        EXPECT_NE(dynamic_cast<const Exception*>(c.exception), nullptr) << c.what;
    }
    EXPECT_EQ(startup.GetResult(), ePathNotFound);
    try {
        // Caught by reference to the base class, which keeps the thrown object whole; a catch by
        // value would slice off the result.
        throw StartupException(eFileNotFound);
    } catch (const Exception& caught) {
        ASSERT_NE(dynamic_cast<const StartupException*>(&caught), nullptr);
        EXPECT_EQ(dynamic_cast<const StartupException&>(caught).GetResult(), eFileNotFound);
    }
    // Nothing is compared here; the test only needs both calls to return.
    Exception::Initialize();
    Exception::Terminate();
}

// ---------------------------------------------------------------- the error manager

TEST_F(CheckTest, NuvaErrorManagerThrowsWhatIsRaised) {
    // Asked for 1 GiB, the manager answers that it freed nothing.
    EXPECT_EQ(mManager.PurgeMemory(1u << 30), 0u);
    InstallNuvaErrorManager();
    try {
        // The third replacement is empty on purpose: it must keep its place, so that the 4 is
        // still found at index 3.
        nuvacore::config::ThrowError(3, "$$$/x/Y=Raised text", 77, -12, false, nuvacore::config::ReplacementValue("a"),
                                     nuvacore::config::ReplacementValue("b"), nuvacore::config::ReplacementValue(),
                                     nuvacore::config::ReplacementValue(4LL));
        FAIL() << "ThrowError returned";
    } catch (const NuvaException& raised) {
        EXPECT_STREQ(raised.what(), "\"Raised text\" [ID -12, Package 77, Level 3]");
        EXPECT_EQ(raised.Replacement(0).Text(), "a");
        EXPECT_EQ(raised.Replacement(1).Text(), "b");
        EXPECT_TRUE(raised.Replacement(2).empty());
        EXPECT_EQ(raised.Replacement(3).Text(), "4");
    }
}

TEST_F(CheckTest, FunctionsRunThroughTheManager) {
    // This call passes on results and exceptions unchanged and displays nothing, which the empty
    // report list below confirms. An empty function surfaces as boost::bad_function_call.
    EXPECT_EQ(mManager.ExecuteFunctionAndConvertException([] { return 42; }), 42);
    EXPECT_THROW(mManager.ExecuteFunctionAndConvertException([]() -> int { throw StartupException(eUnknown); }),
                 StartupException);
    EXPECT_THROW(mManager.ExecuteFunctionAndConvertException(boost::function0<int>()), boost::bad_function_call);

    // Results pass through unchanged, including 0. A caught exception answers 0 as well, so the
    // result alone does not tell the two apart; the report does.
    for (int result : {0, -1, 7, eFileNotFound}) {
        EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([result] { return result; }), result);
    }
    EXPECT_TRUE(Reports().empty());

    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw std::runtime_error("Test Exception"); }), 0);
    // An int is no std::exception and has no what(), so its report opens with "Unknown Exception".
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw 17; }), 0);
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler(boost::function0<int>()), 0);
    mAnswer = debug::kDisplayDebug;  // no debugger is attached: nothing breaks, the answer is 1
    EXPECT_EQ(mManager.ExecuteFunctionWithTopLevelExceptionHandler([]() -> int { throw NullInterfaceException(); }), 1);

    const std::vector<Report> reports = Reports();
    // One report for each of the four calls that threw, in call order.
    ASSERT_EQ(reports.size(), 4u);
    for (const Report& report : reports) EXPECT_EQ(report.title, "Unhandled Exception caught!");
    // rfind with position 0 matches only at the very start, so this is a starts-with test that
    // leaves the rest of the report open.
    EXPECT_EQ(reports[0].text.rfind("Test Exception\r\n", 0), 0u);
    EXPECT_EQ(reports[1].text.rfind("Unknown Exception\r\n", 0), 0u);
    EXPECT_EQ(reports[2].text.rfind(std::string(boost::bad_function_call().what()) + "\r\n", 0), 0u);
    EXPECT_EQ(reports[3].text.rfind("A NULL interface pointer has been dereferenced.\r\n", 0), 0u);
}

// ---------------------------------------------------------------- contract checks

TEST_F(CheckTest, BrokenContractsThrowWithTheManagerInstalled) {
    InstallNuvaErrorManager();
    EXPECT_EQ(Guarded("name", 3), 3);
    EXPECT_TRUE(Reports().empty());

    // Each row breaks exactly one of the two checks, since a broken precondition throws before the
    // postcondition is reached. lineOffset is the distance of the expected check from
    // sGuardedLine.
    const struct {
        const char* name;
        int result;
        int id;
        const char* what;
        const char* condition;
        int lineOffset;
    } cases[] = {
        {nullptr, 1, 25, "\"An input contract violation has occurred!\" [ID 25, Package 105, Level 0]",
         "inName != nullptr", 0},
        {"name", -1, 26, "\"An output contract violation has occurred!\" [ID 26, Package 105, Level 0]",
         "inResult >= 0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        try {
            Guarded(c.name, c.result);
            ADD_FAILURE() << "no exception";
        } catch (const NuvaException& violation) {
            EXPECT_EQ(violation.ID(), c.id);
            EXPECT_EQ(violation.Package(), Check::kContractPackage);
            EXPECT_EQ(violation.ErrorLevel(), 0);
            EXPECT_STREQ(violation.what(), c.what);
            EXPECT_STREQ(violation.Message(), c.id == 25 ? Check::kInputContractMessage : Check::kOutputContractMessage);
            // Replacement 0 carries the condition as written in the source and replacement 3 the
            // line number as text.
            EXPECT_EQ(violation.Replacement(0).Text(), c.condition);
            EXPECT_EQ(violation.Replacement(3).Text(), std::to_string(sGuardedLine + c.lineOffset));
        }
        // Reports() answers a temporary vector, so the element is copied; a pointer or iterator
        // into it would dangle. The report exists although the check threw, so display comes in
        // addition to the exception.
        const Report report = Reports().back();
        EXPECT_EQ(report.title, "Contract Violation");
        EXPECT_NE(report.text.find(std::string("Condition: ") + c.condition + "\n"), std::string::npos) << report.text;
        EXPECT_NE(report.text.find("ExceptionTests.cpp"), std::string::npos) << report.text;
        EXPECT_NE(report.text.find(std::string("Function: ") + sGuardedFunction + "\n"), std::string::npos) << report.text;
        EXPECT_NE(report.text.find("Line: " + std::to_string(sGuardedLine + c.lineOffset) + "\n"), std::string::npos)
            << report.text;
    }
    EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(CheckTest, BrokenContractsReturnWithTheDefaultManager) {
    EXPECT_EQ(Guarded(nullptr, -5), -5);  // both checks fail; the operation goes on
    const std::vector<Report> reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].text.find("Condition: inName != nullptr\n"), std::string::npos);
    EXPECT_NE(reports[1].text.find("Condition: inResult >= 0\n"), std::string::npos);
}

TEST_F(CheckTest, SilencedDisplaysStillRaise) {
    // The setting mutes the display only: contracts still throw and assertions still give false.
    // The fixture's destructor removes the entry. OpenSite must not end up silenced for good by
    // this, because the next test expects it to report.
    debug::DebugDatabase::Instance().SetEntry("assert.enabled", "false");
    InstallNuvaErrorManager();
    EXPECT_THROW(Guarded(nullptr, 0), NuvaException);
    EXPECT_EQ(OpenSite(-1), eUnknown);
    EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------- assertion checks

TEST_F(CheckTest, AssertionSitesReportUntilTheUserStopsThem) {
    EXPECT_EQ(OpenSite(3), kSuccess);
    EXPECT_TRUE(Reports().empty());
    static bool sRunBefore = false;
    if (std::exchange(sRunBefore, true)) {  // a repeated run: the site stays silent for the process
        EXPECT_EQ(OpenSite(-1), eUnknown);
        EXPECT_TRUE(Reports().empty());
        return;
    }

    // Two failures at one site give two reports, since the answer is still "continue".
    EXPECT_EQ(OpenSite(-1), eUnknown);
    EXPECT_EQ(OpenSite(-1), eUnknown);
    ASSERT_EQ(Reports().size(), 2u);
    const Report first = Reports()[0];
    EXPECT_EQ(first.title, "Assertion Failed");
    EXPECT_EQ(first.text.rfind("Could not open the file. Please report this error.\n\nCondition: inDescriptor >= 0\n", 0),
              0u)
        << first.text;
    EXPECT_NE(first.text.find(std::string("Function: ") + sOpenSiteFunction + "\n"), std::string::npos) << first.text;

    mAnswer = debug::kDisplayDebug;  // no debugger is attached: the operation just goes on
    EXPECT_EQ(OpenSite(-1), eUnknown);
    // The call that receives this answer is still shown, which makes four reports: two with
    // "continue", one with "debug" and this one. The two calls after it add none, although the
    // answer is back to "continue".
    mAnswer = debug::kDisplayStopShowing;
    EXPECT_EQ(OpenSite(-1), eUnknown);
    mAnswer = debug::kDisplayContinue;
    EXPECT_EQ(OpenSite(-1), eUnknown);
    EXPECT_EQ(OpenSite(-2), eUnknown);
    EXPECT_EQ(Reports().size(), 4u);  // silenced after "stop showing"

    EXPECT_EQ(OtherSite(false), eFileNotFound);  // other sites still report
    EXPECT_EQ(Reports().size(), 5u);
    EXPECT_EQ(Reports().back().text.rfind("Another site.", 0), 0u);
}

TEST_F(CheckTest, AssertionSiteSilencedFromManyThreads) {
    // Its own site, so that the other tests' order does not matter.
    const auto site = [](int inValue) -> Result {
        // The macro stands once in this lambda, so all threads share one site and its silenced
        // state.
        if (!TESK_ASSERT(inValue > 0, "Threaded site.")) return eUnknown;
        return kSuccess;
    };
    static bool sRunBefore = false;
    const bool runBefore = std::exchange(sRunBefore, true);
    // Set before any thread starts, so that the very first report already silences the site.
    mAnswer = debug::kDisplayStopShowing;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&site] {
            for (int i = 0; i < 200; ++i) EXPECT_EQ(site(0), eUnknown);
        });
    }
    // The threads hold site by reference and add to the reports, so they must end before the count
    // is read and the lambda goes out of scope.
    for (std::thread& thread : threads) thread.join();
    const std::size_t shown = Reports().size();
    // Of the 1600 failing calls the first must be shown. A thread can get past the flag only until
    // its own report is answered, so 8 threads give at most 8. In a repeated run the site is
    // already silent and the count is 0.
    EXPECT_GE(shown, runBefore ? 0u : 1u);
    EXPECT_LE(shown, runBefore ? 0u : 8u);  // at most one report per thread raced past the flag
    mAnswer = debug::kDisplayContinue;
    EXPECT_EQ(site(-1), eUnknown);
    EXPECT_EQ(Reports().size(), shown);
}

// ---------------------------------------------------------------- address validity

TEST_F(CheckTest, AddressValidityRejectsNullAndTheTopOfTheAddressSpace) {
    int onStack = 0;
    const auto onHeap = std::make_unique<int>(0);
    // The top 0x20000 bytes are 131072, or 128 KiB. With 64-bit pointers the range starts at
    // 0xFFFFFFFFFFFE0000, with 32-bit ones at 0xFFFE0000.
    const std::uintptr_t top = UINTPTR_MAX - 0x20000 + 1;  // first address of the top 128 KiB
    // Addresses are judged by value and not by whether memory is mapped there, so address 1 counts
    // as valid. allowNull matters for null alone: the top range stays invalid with it.
    const struct {
        const void* address;
        bool allowNull;
        bool valid;
    } cases[] = {
        {nullptr, false, false},
        {nullptr, true, true},
        {Address(1), false, true},
        {&onStack, false, true},
        {onHeap.get(), false, true},
        {onHeap.get(), true, true},
        {Address(0xFFFDFFFF), false, true},
        {Address(0xFFFE0000), false, sizeof(void*) > 4},  // only the 32-bit top is invalid on 32-bit
        {Address(0xFFFFFFFF), false, sizeof(void*) > 4},
        {Address(top - 1), false, true},
        {Address(top), false, false},
        {Address(top), true, false},
        {Address(UINTPTR_MAX), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << (c.allowNull ? " null allowed" : ""));
        EXPECT_EQ(IsValidAddress(c.address, c.allowNull), c.valid);
        // The length has no influence, not even 0 or the largest value: the range gets the same
        // answer as its first address.
        for (unsigned long length : {0ul, 1ul, 0x20000ul, ~0ul}) {
            EXPECT_EQ(IsValidAddressRange(c.address, length, c.allowNull), c.valid);
        }
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CheckTest, AddressRangeReportsEndBeforeBegin) {
    const char buffer[16] = {};
    // valid and violation are independent. An empty or reversed range in buffer is reported yet
    // answers true, while null to buffer without allowNull answers false unreported. A null begin
    // that is allowed skips the order check, so null to null is reported only when null is not
    // allowed.
    const struct {
        const void* begin;
        const void* end;
        bool allowNull;
        bool valid;
        bool violation;
    } cases[] = {
        {buffer, buffer + 16, false, true, false},
        {nullptr, nullptr, true, true, false},
        {nullptr, buffer, true, true, false},
        {nullptr, buffer, false, false, false},
        {buffer, buffer, false, true, true},
        {buffer + 8, buffer, false, true, true},
        {nullptr, nullptr, false, false, true},
        {Address(UINTPTR_MAX - 1), Address(UINTPTR_MAX), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << " to " << c.end << (c.allowNull ? " null allowed" : ""));
        const std::size_t before = Reports().size();
        EXPECT_EQ(IsValidAddressRange(c.begin, c.end, c.allowNull), c.valid);
        // A fatal check, because back() below must not run on an empty list when the expected
        // report is absent.
        ASSERT_EQ(Reports().size(), before + (c.violation ? 1 : 0));
        if (c.violation) {
            EXPECT_NE(Reports().back().text.find("Condition: inBegin < inEnd\n"), std::string::npos);
        }
    }

    // Installed only after the table, whose rows need the call to return a value after a
    // violation. With the manager the same empty range throws instead of answering true.
    InstallNuvaErrorManager();
    try {
        IsValidAddressRange(buffer, buffer, false);
        FAIL() << "no exception";
    } catch (const NuvaException& violation) {
        EXPECT_EQ(violation.ID(), Check::kInputContractID);
        EXPECT_EQ(violation.Replacement(0).Text(), "inBegin < inEnd");
    }
    // Still returns with the throwing manager installed, because an allowed null begin breaks no
    // contract.
    EXPECT_TRUE(IsValidAddressRange(nullptr, buffer, true));
}
