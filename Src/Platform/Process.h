// What the process queries ask of the platform: the list of running processes
// with their names, and bringing a process's window to the front.
#pragma once

#include <functional>
#include <string>

#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

struct RunningProcess {
    SInt64 mID = 0;
    std::string mName; // UTF-8 (bytes the system gave, as they are)
};

// Calls inVisit for each running process, in the system's order, until it
// answers true; a process that ends meanwhile is left out. Answers whether a
// visit answered true, or the error when the list cannot be read at all.
Answer<bool> VisitRunningProcesses(const std::function<bool(const RunningProcess&)>& inVisit);

// Asks the desktop to activate a window of process inID. False where there is
// no display, no window of that process, or the request could not be made.
bool BringProcessToFront(SInt64 inID);

}} // namespace Tesk::Platform
