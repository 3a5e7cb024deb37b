/*
 * Tests how a failed assertion or contract is displayed, answered and turned into a decision to
 * break. The fixture tests stay in this process: a recording handler supplies the answer, and the
 * tests compare its reports with the returned decisions. The DefaultDisplay tests fork a child
 * that restores the default handler and passes the answer back as its exit status, read through a
 * pipe or a pseudo-terminal, so that a prompt cannot block the test process itself. The last test
 * traces a forked child to see whether a break stops in the tracer.
 */
#include "nuvacore/debug/Debug.h"

#include "nuvacore/debug/DebugDatabase.h"

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace debug = nuvacore::debug;

namespace {

using debugcapture::Report;
// Empty settings; every report recorded and answered with mAnswer.
using DisplayTest = debugcapture::RecordDisplaysTest;

// Waits for a child for at most ten seconds; kills it after that. Returns the wait status.
int WaitForChild(pid_t inChild) {
    int status = 0;
    // A thousand polls of 10 ms make up the ten seconds. WNOHANG keeps waitpid from blocking, so a
    // child stuck at a prompt cannot hang the test run.
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(inChild, &status, WNOHANG) == inChild) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(inChild, SIGKILL);
    ::waitpid(inChild, &status, 0);
    // The failure is not fatal, so the status of the killed child is still returned; callers see
    // that WIFEXITED is false for it.
    ADD_FAILURE() << "child did not finish";
    return status;
}

// Reads what is available on inFD within inMilliseconds; false at end of output.
bool ReadSome(int inFD, std::string& ioOutput, int inMilliseconds) {
    pollfd poller{inFD, POLLIN, 0};
    // A timeout or a failed poll means "nothing yet" and returns true; the end of output is
    // reported by the read alone.
    if (::poll(&poller, 1, inMilliseconds) <= 0) return true;
    char buffer[512];
    const ssize_t got = ::read(inFD, buffer, sizeof(buffer));
    // A pipe gives 0 once its writers are gone, while a Linux pseudo-terminal master gives an
    // error after the other side closes. Both count as the end.
    if (got <= 0) return false;
    ioOutput.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::size_t Count(const std::string& inText, const std::string& inPart) {
    std::size_t count = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (std::size_t at = inText.find(inPart); at != std::string::npos; at = inText.find(inPart, at + 1)) ++count;
    return count;
}

// Must equal the default display's prompt character for character. AnswerOnTerminal types nothing
// until it finds this text, so a changed prompt would run into the deadline.
constexpr const char* kPrompt = "[d]ebug, [c]ontinue, [s]top showing? ";

// Runs the default display in a child whose terminal is a pseudo-terminal and
// types inInputs, one after each prompt. Returns the child's answer; fills outOutput.
int AnswerOnTerminal(const std::vector<std::string>& inInputs, std::string& outOutput) {
    int master = -1;
    // forkpty gives the child the terminal as standard input, output and error at once.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        // The fork copies the handler installed in the parent, so the child has to restore the
        // default before it displays anything.
        debug::SetDisplayHandler(nullptr);
        // _exit skips the exit handlers and buffered output inherited from the parent. The answer
        // survives as exit status because it fits in eight bits.
        _exit(debug::DisplayAssert("Terminal Title", "first line\r\nsecond line"));
    }
    EXPECT_GT(child, 0);
    if (child < 0) return -1;
    std::size_t typed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ReadSome(master, outOutput, 50)) break;
        // The whole output so far is searched, so a prompt split over two reads is still found.
        // With one input typed, the second has to wait until two prompts are present.
        if (typed < inInputs.size() && Count(outOutput, kPrompt) > typed) {
            const std::string& input = inInputs[typed++];
            EXPECT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        }
    }
    ::close(master);
    // Closing the master hangs up the terminal, so a child still waiting for input after the
    // deadline does not keep it.
    const int status = WaitForChild(child);
    // No expected answer is -1, so a child ended by a signal fails the comparison.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(DisplayTest, DisplayAssertGoesThroughTheInstalledHandler) {
    // 7 lies outside the answers 0 to 4 that the dialog tests use; it shows that the handler's
    // result is passed through unchanged.
    for (int answer : {0, 1, 2, 7}) {
        mAnswer = answer;
        EXPECT_EQ(debug::DisplayAssert("Title", "Text"), answer);
    }
    const std::vector<Report> reports = Reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].title, "Title");
    EXPECT_EQ(reports[0].text, "Text");

    // Installing returns the previous handler; an empty one restores the default.
    debug::DisplayHandler mine = debug::SetDisplayHandler([](const std::string&, const std::string&) { return 5; });
    ASSERT_TRUE(mine);
    EXPECT_EQ(debug::DisplayAssert("T", "X"), 5);
    debug::SetDisplayHandler(mine);
    mAnswer = 1;
    EXPECT_EQ(debug::DisplayAssert("T", "X"), 1);
    // Four reports come from the loop and one from the call after the handler was put back. The
    // call answered with 5 went to the other handler.
    EXPECT_EQ(Reports().size(), 5u);
}

TEST_F(DisplayTest, SettingsEntrySilencesEveryDisplay) {
    debug::DebugDatabase& settings = debug::DebugDatabase::Instance();
    // With this answer a display that slipped through would change the results below, not just the
    // report count.
    mAnswer = debug::kDisplayDebug;
    for (const char* value : {"false", "FALSE", "0"}) {
        settings.SetEntry("assert.enabled", value);
        EXPECT_EQ(debug::DisplayAssert("Title", "Text"), debug::kDisplayContinue) << value;
        bool disabled = false;
        EXPECT_FALSE(debug::BreakAfterAssertDialog(disabled, "c", "m", "f", 1, "fn", true));
        // The settings entry silences the call without marking the site, so the site can report
        // again once the entry changes.
        EXPECT_FALSE(disabled);
        EXPECT_FALSE(debug::BreakAfterContractDialog("c", "f", "fn", 1));
    }
    EXPECT_TRUE(Reports().empty());
    // Text that is not recognised as "off" leaves the displays on.
    for (const char* value : {"true", "anything else"}) {
        settings.SetEntry("assert.enabled", value);
        EXPECT_EQ(debug::DisplayAssert("Title", "Text"), debug::kDisplayDebug) << value;
    }
    EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(DisplayTest, ContractDialogReportsTheSiteAndBreaksOnlyOnDebug) {
    const struct {
        int answer;
        bool breaks;
    } cases[] = {{0, true}, {1, false}, {2, false}, {4, false}};
    for (const auto& c : cases) {
        mAnswer = c.answer;
        EXPECT_EQ(debug::BreakAfterContractDialog("!inName.empty()", "File.cpp", "void F(int)", 42), c.breaks)
            << c.answer;
    }
    const Report report = Reports().at(0);
    EXPECT_EQ(report.title, "Contract Violation");
    EXPECT_EQ(report.text, "Condition: !inName.empty()\nFile: File.cpp\nLine: 42\nFunction: void F(int)\n");

    // Null strings become empty fields, and the labels and line ends stay.
    EXPECT_FALSE(debug::BreakAfterContractDialog(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(Reports().back().text, "Condition: \nFile: \nLine: 0\nFunction: \n");
}

TEST_F(DisplayTest, AssertDialogSilencesItsSiteWhenAsked) {
    // Answers 2 and 4 silence the site, but only if allowDisable is true; the last two rows repeat
    // them without it and the flag stays false. Only 0 breaks, and 1 and 3 do neither.
    const struct {
        int answer;
        bool allowDisable;
        bool breaks;
        bool disables;
    } cases[] = {
        {0, true, true, false},  {1, true, false, false}, {2, true, false, true},  {3, true, false, false},
        {4, true, false, true},  {2, false, false, false}, {4, false, false, false},
    };
    for (const auto& c : cases) {
        mAnswer = c.answer;
        // Each case needs a fresh flag, since one set by an earlier answer would suppress the next
        // display.
        bool disabled = false;
        EXPECT_EQ(debug::BreakAfterAssertDialog(disabled, "fd >= 0", "Could not open. Please report this error.",
                                                "File.cpp", 7, "int Open()", c.allowDisable),
                  c.breaks)
            << c.answer;
        EXPECT_EQ(disabled, c.disables) << c.answer << " " << c.allowDisable;
    }
    const Report report = Reports().at(0);
    EXPECT_EQ(report.title, "Assertion Failed");
    EXPECT_EQ(report.text,
              "Could not open. Please report this error.\n\n"
              "Condition: fd >= 0\nFile: File.cpp\nLine: 7\nFunction: int Open()\n");

    // A silenced site shows nothing and never breaks.
    const std::size_t shown = Reports().size();
    // Answer 0 would break if the dialog were shown, so a false result means that the site's flag
    // was honoured first.
    mAnswer = 0;
    bool disabled = true;
    EXPECT_FALSE(debug::BreakAfterAssertDialog(disabled, "c", "m", "f", 1, "fn", true));
    EXPECT_EQ(Reports().size(), shown);

    // Without a message the report starts with the condition.
    disabled = false;
    debug::BreakAfterAssertDialog(disabled, "c", nullptr, "f", 1, "fn", true);
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(Reports().back().text.rfind("Condition: c\n", 0), 0u);
}

TEST_F(DisplayTest, HandlersMayBeSwappedWhileOtherThreadsReport) {
    constexpr int kThreads = 6;
    constexpr int kReports = 300;
    std::atomic<int> counted{0};
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&running] {
            for (int i = 0; i < kReports; ++i) {
                bool disabled = false;
                debug::BreakAfterAssertDialog(disabled, "c", "m", "f", 1, "fn", true);
            }
            --running;
        });
    }
    const auto count = [&counted](const std::string&, const std::string&) {
        ++counted;
        return debug::kDisplayContinue;
    };
    // At least one swap happens even if the threads have already finished. Each discarded return
    // value destroys a previous handler, possibly while another thread is reporting.
    do {
        debug::SetDisplayHandler(count);
        debug::SetDisplayHandler(count);
    } while (running.load() > 0);
    for (std::thread& thread : threads) thread.join();
    // The installed handler refers to the local counter, so it has to be removed before the
    // counter goes out of scope.
    debug::SetDisplayHandler(nullptr);
    // Each report reached exactly one handler: the fixture's or a counting one.
    EXPECT_EQ(counted.load() + static_cast<int>(Reports().size()), kThreads * kReports);
}

TEST(DefaultDisplay, WritesToStandardErrorAndDoesNotAskWithoutATerminal) {
    int pipeFDs[2];
    ASSERT_EQ(::pipe(pipeFDs), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard input is no terminal here and standard error is the pipe, so the display has
        // nobody to ask.
        const int nullFD = ::open("/dev/null", O_RDONLY);
        ::dup2(nullFD, STDIN_FILENO);
        ::dup2(pipeFDs[1], STDERR_FILENO);
        ::close(pipeFDs[0]);
        debug::SetDisplayHandler(nullptr);
        _exit(debug::DisplayAssert("Plain Title", "first line\r\nsecond line"));
    }
    ::close(pipeFDs[1]);
    // The parent's own write end must be closed before this loop, or the pipe would never report
    // its end. Reading comes before waiting, so the child cannot stall on a full pipe.
    std::string output;
    while (ReadSome(pipeFDs[0], output, 10000)) {
    }
    ::close(pipeFDs[0]);
    const int status = WaitForChild(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), debug::kDisplayContinue);
    // The exact match shows both that "\r\n" was reduced to "\n" and that no prompt was written.
    EXPECT_EQ(output, "\n*** Plain Title ***\nfirst line\nsecond line\n");
}

TEST(DefaultDisplay, AsksOnAnInteractiveTerminal) {
    // Leading blanks and letter case are ignored, a whole word such as "debug" works like its
    // letter, and an empty line or end of input means continue. "what?" is not understood and
    // brings a second prompt, hence the count of 2.
    const struct {
        std::vector<std::string> inputs;
        int answer;
        std::size_t prompts;
    } cases[] = {
        {{"d\n"}, debug::kDisplayDebug, 1},
        {{"c\n"}, debug::kDisplayContinue, 1},
        {{"  S\n"}, debug::kDisplayStopShowing, 1},
        {{"\n"}, debug::kDisplayContinue, 1},
        {{"what?\n", "debug\n"}, debug::kDisplayDebug, 2},
        {{"\x04"}, debug::kDisplayContinue, 1},  // end of input
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(AnswerOnTerminal(c.inputs, output), c.answer) << output;
        EXPECT_EQ(Count(output, kPrompt), c.prompts) << output;
        EXPECT_NE(output.find("*** Terminal Title ***"), std::string::npos) << output;
        // The lines are looked up one by one because a terminal may turn "\n" into "\r\n" on
        // output.
        EXPECT_NE(output.find("second line"), std::string::npos) << output;
    }
}

TEST(DefaultDisplay, DoesNotAskWhenStandardErrorIsNotTheTerminal) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard input stays on the terminal, so this shows that a terminal for input alone does
        // not lead to a question.
        const int nullFD = ::open("/dev/null", O_WRONLY);
        ::dup2(nullFD, STDERR_FILENO);
        debug::SetDisplayHandler(nullptr);
        _exit(debug::DisplayAssert("Title", "Text"));
    }
    const int status = WaitForChild(child);  // would hang at a prompt
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), debug::kDisplayContinue);
}

TEST(Debugger, AttachedTracerIsSeenAndBreakStopsInIt) {
    for (const bool traced : {false, true}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // PTRACE_TRACEME makes the parent the tracer. Status 77 tells it that the system
            // refused, which skips the test instead of failing it.
            if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
            const bool attached = debug::IsDebuggerAttached();
            // Without a tracer this call has to return, or the child would not reach its exit
            // status of 11.
            debug::BreakIntoDebugger();
            _exit(attached ? 10 : 11);
        }
        bool sawTrap = false;
        int status = 0;
        for (;;) {
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (!WIFSTOPPED(status)) break;
            // A traced child stops at the trap. Continuing it with signal 0 discards the SIGTRAP,
            // so the child runs on to _exit instead of being killed.
            if (WSTOPSIG(status) == SIGTRAP) sawTrap = true;
            ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
        }
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "ptrace is not permitted here";
        EXPECT_EQ(WEXITSTATUS(status), traced ? 10 : 11);
        EXPECT_EQ(sawTrap, traced);
    }
}
