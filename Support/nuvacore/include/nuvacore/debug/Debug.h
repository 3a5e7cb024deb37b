// Reports of failed checks, the display they go through, and the debugger.
//
// Every report (contract, assertion, unhandled exception) reaches one display
// handler. The default handler writes the report to standard error and, only
// when standard input and standard error are an interactive terminal, asks
// "debug / continue / stop showing". A host or a test replaces it with
// SetDisplayHandler. The settings entry "assert.enabled" set to "false"
// silences every display (the answer is then kDisplayContinue).
#pragma once

#include <functional>
#include <string>

#include "nuvacore/Config.h"

namespace nuvacore { namespace debug {

// Answers of a display.
enum DisplayAnswer : int {
    kDisplayDebug = 0,       // break into the debugger (or re-throw)
    kDisplayContinue = 1,    // go on
    kDisplayStopShowing = 2  // go on and do not show this report again
};

// Shows inText (UTF-8, lines may end in "\r\n") under inTitle; answers a DisplayAnswer.
using DisplayHandler = std::function<int(const std::string& inTitle, const std::string& inText)>;

// Installs a handler and returns the previous one; an empty handler restores the default.
NUVACORE_API DisplayHandler SetDisplayHandler(DisplayHandler inHandler);

// Shows a message through the current display handler; answers its DisplayAnswer.
NUVACORE_API int DisplayAssert(const std::string& inTitle, const std::string& inText);

// Reports a broken contract. Returns true when the user asks to break.
NUVACORE_API bool BreakAfterContractDialog(const char* inCondition, const char* inFile,
                                           const char* inFunction, int inLine);

// Reports a failed assertion unless ioDisabled is set. Returns true when the
// user asks to break; sets ioDisabled when the user asks not to be shown the
// site again (only if inAllowDisable).
NUVACORE_API bool BreakAfterAssertDialog(bool& ioDisabled, const char* inCondition, const char* inMessage,
                                         const char* inFile, int inLine, const char* inFunction,
                                         bool inAllowDisable);

// True when a tracer (debugger) is attached to the process (TracerPid in /proc/self/status).
NUVACORE_API bool IsDebuggerAttached();

// Stops in the attached debugger (SIGTRAP); does nothing when none is attached.
NUVACORE_API void BreakIntoDebugger();

}} // namespace nuvacore::debug
