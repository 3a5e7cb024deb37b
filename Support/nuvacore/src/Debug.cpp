// Assertion reports: the display handler and its default on standard error and
// an interactive terminal.
#include "nuvacore/debug/Debug.h"

#include "nuvacore/debug/DebugDatabase.h"

#include "DebugWrite.h"
#include "nuvacore/system/Posix.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

namespace nuvacore { namespace debug {

namespace {

// Process-wide state is never destroyed, so reports from other static
// destructors at exit still find it.
struct DisplayState {
    // Guards mHandler only for the moment of a copy or a swap; it is not held while a handler
    // runs.
    std::mutex mHandlerMutex;
    // Empty until SetDisplayHandler stores one; DisplayAssert then falls back to
    // DefaultDisplayHandler.
    DisplayHandler mHandler;
    std::mutex mDefaultDisplayMutex;  // one report on the terminal at a time
};

DisplayState& State() {
    static DisplayState* sState = new DisplayState;
    return *sState;
}

// One line from standard input, read byte by byte so that nothing beyond the
// line is taken from a program that reads standard input itself. False at end of input.
bool ReadAnswerLine(std::string& outLine) {
    outLine.clear();
    for (;;) {
        char c = 0;
        const ssize_t got = posix::RetryOnInterrupt([&] { return ::read(STDIN_FILENO, &c, 1); });
        // A read error counts as end of input. A last line without a newline still counts as an
        // answer: "d" followed by end of input returns true with "d".
        if (got <= 0) return !outLine.empty();
        if (c == '\n') return true;
        outLine.push_back(c);
    }
}

// Drops only a carriage return that stands directly before a newline: "a\r\nb" becomes "a\nb",
// while a lone one, as in "a\rb", is kept.
std::string WithoutCarriageReturns(const std::string& inText) {
    std::string text;
    text.reserve(inText.size());
    for (std::size_t i = 0; i < inText.size(); ++i) {
        if (inText[i] == '\r' && i + 1 < inText.size() && inText[i + 1] == '\n') continue;
        text.push_back(inText[i]);
    }
    return text;
}

// Appending a null pointer to a std::string is undefined, so Location passes its text arguments
// through here.
const char* OrEmpty(const char* inText) {
    return inText ? inText : "";
}

std::string Location(const char* inCondition, const char* inFile, int inLine, const char* inFunction) {
    std::string text = "Condition: ";
    text += OrEmpty(inCondition);
    text += "\nFile: ";
    text += OrEmpty(inFile);
    text += "\nLine: ";
    text += std::to_string(inLine);
    text += "\nFunction: ";
    text += OrEmpty(inFunction);
    text += "\n";
    return text;
}

} // namespace

// Returns the previous handler so that a caller can put it back later. A report already under way
// on another thread works on its own copy, so the old handler may still be running after this
// returns.
DisplayHandler SetDisplayHandler(DisplayHandler inHandler) {
    DisplayState& state = State();
    std::lock_guard<std::mutex> lock(state.mHandlerMutex);
    return std::exchange(state.mHandler, std::move(inHandler));
}

int DefaultDisplayHandler(const std::string& inTitle, const std::string& inText) {
    std::string report = "\n*** ";
    report += inTitle;
    report += " ***\n";
    report += WithoutCarriageReturns(inText);
    if (report.back() != '\n') report += '\n';

    DisplayState& state = State();
    // Held through the prompt as well as the report, so a second thread's report waits until the
    // first has been answered.
    std::lock_guard<std::mutex> lock(state.mDefaultDisplayMutex);
    WriteAll(STDERR_FILENO, report);
    // Asking makes sense only when someone can both see the prompt and answer it. With either
    // stream redirected, the report is written and the program goes on without waiting.
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) return kDisplayContinue;

    for (int attempt = 0; attempt < 5; ++attempt) {
        WriteAll(STDERR_FILENO, "[d]ebug, [c]ontinue, [s]top showing? ");
        std::string line;
        if (!ReadAnswerLine(line)) {
            WriteAll(STDERR_FILENO, "\n");
            return kDisplayContinue;
        }
        std::size_t first = 0;
        while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
        // Only the first non-blank character counts, in either case: "  Stop" gives 's'. A blank
        // line means continue. Other answers ask again, and after five of them the result is
        // continue.
        const char answer = first < line.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(line[first]))) : 'c';
        if (answer == 'd') return kDisplayDebug;
        if (answer == 'c') return kDisplayContinue;
        if (answer == 's') return kDisplayStopShowing;
    }
    return kDisplayContinue;
}

// Every report of this file passes here, so the "assert.enabled" setting, looked up at each
// report, silences them all with the answer continue.
int DisplayAssert(const std::string& inTitle, const std::string& inText) {
    if (!DebugDatabase::Instance().GetBoolEntry("assert.enabled", true)) return kDisplayContinue;
    DisplayHandler handler;
    {
        DisplayState& state = State();
        std::lock_guard<std::mutex> lock(state.mHandlerMutex);
        // The handler is copied under the lock and called after it is released. Calling it with
        // the lock held would deadlock a handler that calls SetDisplayHandler or raises another
        // report, since the mutex is not recursive.
        handler = state.mHandler;
    }
    return handler ? handler(inTitle, inText) : DefaultDisplayHandler(inTitle, inText);
}

bool BreakAfterContractDialog(const char* inCondition, const char* inFile, const char* inFunction, int inLine) {
    return DisplayAssert("Contract Violation", Location(inCondition, inFile, inLine, inFunction)) == kDisplayDebug;
}

// True asks the caller to break. The flag ioDisabled belongs to the caller and is set here only
// when inAllowDisable permits it; once set, later calls return before any text is built.
bool BreakAfterAssertDialog(bool& ioDisabled, const char* inCondition, const char* inMessage, const char* inFile,
                            int inLine, const char* inFunction, bool inAllowDisable) {
    if (ioDisabled) return false;
    std::string text;
    if (inMessage && *inMessage) {
        text = inMessage;
        text += "\n\n";
    }
    text += Location(inCondition, inFile, inLine, inFunction);
    const int answer = DisplayAssert("Assertion Failed", text);
    if (inAllowDisable && AnswerStopsShowing(answer)) ioDisabled = true;
    return answer == kDisplayDebug;
}

bool IsDebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        static const char kKey[] = "TracerPid:";
        if (line.compare(0, sizeof(kKey) - 1, kKey) != 0) continue;
        // The number after the key is the tracing process, 0 for none: "TracerPid:\t0" gives false
        // and "TracerPid:\t4321" gives true, as strtol skips the tab. If the file cannot be
        // opened, the loop never runs and the result is false.
        return std::strtol(line.c_str() + sizeof(kKey) - 1, nullptr, 10) != 0;
    }
    return false;
}

void BreakIntoDebugger() {
    // Without a debugger to catch it, SIGTRAP would by default end the process, hence the check
    // first.
    if (IsDebuggerAttached()) ::raise(SIGTRAP);
}

}} // namespace nuvacore::debug
