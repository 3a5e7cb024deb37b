// The top-level exception handler behind
// NuvaErrorManager::ExecuteFunctionWithTopLevelExceptionHandler.
#pragma once

#include <boost/function.hpp>


namespace Tesk { namespace TopLevelHandler {

// Runs inFunction: its result, or after an escaping exception 0 (the alert
// was silenced, or the user went on) or 1 (the user chose to debug; an
// attached debugger is broken into first). No exception leaves it.
int Run(const boost::function0<int>& inFunction);

// Shows alerts again for both kinds of exceptions (for tests).
void ResetSilencedAlerts();

}} // namespace Tesk::TopLevelHandler
