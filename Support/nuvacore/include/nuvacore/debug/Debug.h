// Reports of failed checks, the display they go through, and the debugger.
//
// Every report (contract, assertion, unhandled exception) reaches one display
// handler. The default handler writes the report to standard error and, only
// when standard input and standard error are an interactive terminal, asks
// "debug / continue / stop showing" (answered with d, c or s; end of input
// means continue). A host or a test replaces it with SetDisplayHandler. The
// settings entry "assert.enabled" set to "false" silences every display,
// installed handlers included (the answer is then kDisplayContinue).
// All functions here may be called from any thread; the default handler
// shows one report at a time.
#pragma once

#include <functional>
#include <string>

#include "nuvacore/Config.h"

namespace nuvacore { namespace debug {

// Answers of a display.
enum DisplayAnswer : int {
    kDisplayDebug = 0,          // break into the debugger (or re-throw)
    kDisplayContinue = 1,       // go on
    kDisplayStopShowing = 2,    // go on and do not show this report again
    kDisplayStopShowingAll = 4  // the same, from a display that offers it for a whole kind of report
};

// True for the answers that ask not to show a report again (2 and 4).
inline bool AnswerStopsShowing(int inAnswer) {
    return inAnswer == kDisplayStopShowing || inAnswer == kDisplayStopShowingAll;
}

// Shows inText (UTF-8, lines may end in "\r\n") under inTitle; answers a DisplayAnswer.
using DisplayHandler = std::function<int(const std::string& inTitle, const std::string& inText)>;

// Installs a handler and returns the previous one (empty while the default is
// in place); an empty handler restores the default. A handler may be called
// from several threads at once and may itself call DisplayAssert.
NUVACORE_API DisplayHandler SetDisplayHandler(DisplayHandler inHandler);

// The handler in place when none is installed (see above); answers kDisplayContinue
// when it cannot ask.
NUVACORE_API int DefaultDisplayHandler(const std::string& inTitle, const std::string& inText);

// Shows a message through the current display handler; answers its DisplayAnswer.
NUVACORE_API int DisplayAssert(const std::string& inTitle, const std::string& inText);

// Reports a broken contract under the title "Contract Violation" (the
// condition, file, line and function). Returns true when the user asks to break.
// Null texts are shown as empty.
NUVACORE_API bool BreakAfterContractDialog(const char* inCondition, const char* inFile,
                                           const char* inFunction, int inLine);

// Reports a failed assertion under the title "Assertion Failed" (the message,
// then condition, file, line and function) unless ioDisabled is set. Returns
// true when the user asks to break; sets ioDisabled when the user asks not to
// be shown the site again (only if inAllowDisable). The caller guards ioDisabled
// against other threads.
NUVACORE_API bool BreakAfterAssertDialog(bool& ioDisabled, const char* inCondition, const char* inMessage,
                                         const char* inFile, int inLine, const char* inFunction,
                                         bool inAllowDisable);

// True when a tracer (debugger) is attached to the process (a non-zero TracerPid
// in /proc/self/status); false when that cannot be read.
NUVACORE_API bool IsDebuggerAttached();

// Stops in the attached debugger (SIGTRAP); does nothing when none is attached.
NUVACORE_API void BreakIntoDebugger();

}} // namespace nuvacore::debug
