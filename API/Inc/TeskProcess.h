// Other running processes: whether one of a given name runs, and bringing it
// to the front.
//
// A process's name is the name of its program (on Linux the kernel's command
// name, completed from the command line where the kernel cut it at 15 bytes).
// Both functions may be called from any thread.
#pragma once

#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk { namespace Process {

// How a process name is matched against the text: on UTF-16 code units,
// case-sensitive.
namespace ProcessSearchFlags {
// The four ways of matching.
enum Type : SInt32 {
    kNameEquals = 0,
    kNameBeginsWith = 1,
    kNameEndsWith = 2,
    kNameContains = 3
};
} // namespace ProcessSearchFlags

// True when a running process's name matches inName as inHow says. False when
// none does, when inHow is none of the values above, or when the list of
// processes cannot be read. A process that ends during the search is passed over.
TESK_API bool IsProcessRunning(const String& inName, ProcessSearchFlags::Type inHow);

// Finds the first process that matches, as IsProcessRunning does, and asks the
// desktop to bring its window to the front. True only when a process was found
// and the desktop took the request: false where there is no display (no X11
// server, or libX11 is not installed), when the process has no window, and
// when nothing matches (nothing changes then).
TESK_API bool FocusProcess(const String& inName, ProcessSearchFlags::Type inHow);

}} // namespace Tesk::Process
