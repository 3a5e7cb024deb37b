// Tesk::Process: finding running processes by name and bringing one to the front.
#include "TeskProcess.h"

#include "Platform/Process.h"
#include "TeskStringConversions.h"

namespace Tesk { namespace Process {

namespace {

// Each call walks the running processes afresh and compares their names with a text in one of four
// ways. Both public queries go through FindProcess, which passes out the matching process's ID;
// FocusProcess uses that ID at once and keeps nothing, so no state is shared between calls.
bool NameMatches(const String& inName, const String& inText, ProcessSearchFlags::Type inHow) {
    switch (inHow) {
    case ProcessSearchFlags::kNameEquals: return inName == inText;
    case ProcessSearchFlags::kNameBeginsWith: return inName.compare(0, inText.size(), inText) == 0;
    case ProcessSearchFlags::kNameEndsWith:
        // The length check must come first: for a name of 3 characters and a text of 5 the
        // difference would wrap to a huge position, which compare rejects by throwing.
        return inName.size() >= inText.size() &&
               inName.compare(inName.size() - inText.size(), inText.size(), inText) == 0;
    case ProcessSearchFlags::kNameContains: return inName.find(inText) != String::npos;
    }
    return false;
}

// The first running process that matches; false when there is none.
bool FindProcess(const String& inText, ProcessSearchFlags::Type inHow, SInt64& outID) {
    const Platform::Answer<bool> found = Platform::VisitRunningProcesses([&](const Platform::RunningProcess& inProcess) {
        if (!NameMatches(MakeString(inProcess.mName), inText, inHow)) return false;
        outID = inProcess.mID;
        return true;
    });
    return !found.Failed() && found.mValue;
}

} // namespace

bool IsProcessRunning(const String& inName, ProcessSearchFlags::Type inHow) {
    SInt64 id = 0;
    return FindProcess(inName, inHow, id);
}

bool FocusProcess(const String& inName, ProcessSearchFlags::Type inHow) {
    SInt64 id = 0;
    return FindProcess(inName, inHow, id) && Platform::BringProcessToFront(id);
}

}} // namespace Tesk::Process
