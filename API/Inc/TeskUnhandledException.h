// The alert for an exception that escaped a top-level function of the host
// (see NuvaErrorManager::ExecuteFunctionWithTopLevelExceptionHandler).
#pragma once

#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk {

// Shows the alert for an exception that escaped; true when the user chose to debug.
// The alert "Unhandled Exception caught!" goes through the base library's
// display: inExceptionText (when not empty) and an empty line, then the
// calling thread's name, identifier and module, an empty line and "Press
// 'debug' to re-throw the exception (usually to the debugger).", each line
// ended by "\r\n". The name and module are those the thread registered with
// ThreadManager::RegisterThread; a thread that never registered shows
// "UNKNOWN THREAD NAME: Fix me in UnhandledException." and
// "UNKNOWN THREAD MODULE NAME: Fix me in UnhandledException".
// Answers true when the user chose to debug. Sets ioDisableFurtherAlerts to
// true (and answers false) when the user asked to stop such alerts; never reads it.
// Safe from any thread; never throws for a display that does not throw.
TESK_API bool ThrowAfterUnhandledExceptionAlert(bool& ioDisableFurtherAlerts, const StdString& inExceptionText);

} // namespace Tesk
