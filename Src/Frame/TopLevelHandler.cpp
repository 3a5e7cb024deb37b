// The top-level exception handler and its alert, which names the exception
// and the thread it escaped on.
#include "Frame/TopLevelHandler.h"

#include <atomic>
#include <exception>
#include <string>

#include "TeskStringConversions.h"
#include "TeskThreadManager.h"
#include "TeskUnhandledException.h"
#include "nuvacore/debug/Debug.h"

namespace Tesk {

namespace {

const char* const kAlertTitle = "Unhandled Exception caught!";
const char* const kUnknownException = "Unknown Exception";
const char* const kUnknownThreadName = "UNKNOWN THREAD NAME: Fix me in UnhandledException.";
const char* const kUnknownModuleName = "UNKNOWN THREAD MODULE NAME: Fix me in UnhandledException";

// Set once the user silences the alerts of exceptions derived from
// std::exception, and of all others. Two threads reporting at once may both
// show an alert; nothing else depends on the order.
std::atomic<bool> sDisableStdAlert{false};
std::atomic<bool> sDisableGenericAlert{false};

// Shows the alert unless its kind is silenced; the handler's answer.
int Report(std::atomic<bool>& ioDisabled, const char* inText) {
    if (ioDisabled.load()) return 0;
    bool disable = false;
    bool debug = false;
    try {
        debug = ThrowAfterUnhandledExceptionAlert(disable, inText);
    } catch (...) {
        // Out of memory, or a display that throws: nothing may leave the handler.
    }
    if (disable) ioDisabled.store(true);
    if (!debug) return 0;
    if (nuvacore::debug::IsDebuggerAttached()) nuvacore::debug::BreakIntoDebugger();
    return 1;
}

} // namespace

bool ThrowAfterUnhandledExceptionAlert(bool& ioDisableFurtherAlerts, const StdString& inExceptionText) {
    const ThreadInfo* registered = ThreadManager::Platform::GetCurrentThreadInfo();
    const StdString threadName = registered != nullptr ? MakeStdString(registered->mThreadName) : kUnknownThreadName;
    const StdString moduleName = registered != nullptr ? MakeStdString(registered->mModuleName) : kUnknownModuleName;

    StdString message;
    if (!inExceptionText.empty()) message += inExceptionText + "\r\n\r\n";
    message += "ThreadName: " + threadName + "\r\n";
    message += "ThreadID: " + std::to_string(ThreadManager::Platform::GetCurrentThreadID()) + "\r\n";
    message += "CurrentModule: " + moduleName + "\r\n\r\n";
    message += "Press 'debug' to re-throw the exception (usually to the debugger).\r\n";

    const int answer = nuvacore::debug::DisplayAssert(kAlertTitle, message);
    if (answer == nuvacore::debug::kDisplayDebug) return true;
    if (nuvacore::debug::AnswerStopsShowing(answer)) ioDisableFurtherAlerts = true;
    return false;
}

namespace TopLevelHandler {

int Run(const boost::function0<int>& inFunction) {
    try {
        return inFunction();
    } catch (const std::exception& exception) {
        return Report(sDisableStdAlert, exception.what());
    } catch (...) {
        return Report(sDisableGenericAlert, kUnknownException);
    }
}

void ResetSilencedAlerts() {
    sDisableStdAlert.store(false);
    sDisableGenericAlert.store(false);
}

} // namespace TopLevelHandler

} // namespace Tesk
