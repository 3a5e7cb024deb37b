// The trace: diagnostic lines under categories that a user switches on.
//
// Categories are enabled by name with a level ("Tesk.Allocator" at level 1).
// A user enables them without rebuilding through the settings entry
// "trace.categories" (for example "Tesk.Allocator:1,Tesk.File:2"; "*" enables
// all), read from the settings database at first use and on every change of it.
// Lines go to the trace sink: standard error by default, or a file named by
// the settings entry "trace.file", or a sink a host or test installs.
#pragma once

#include <functional>
#include <sstream>
#include <string>

#include "nuvacore/Config.h"

namespace nuvacore { namespace debug {

// True when inCategory is enabled at inLevel or above. inDefault answers for
// a category that was never configured.
NUVACORE_API bool TraceEnabled(const char* inCategory, int inLevel, bool inDefault);

// Counts every change of the trace configuration; callers cache TraceEnabled
// answers until it changes.
NUVACORE_API long TraceChangeCount();

// Enables (inLevel > 0) or disables (inLevel <= 0) a category; bumps the change count.
NUVACORE_API void SetTraceCategory(const std::string& inCategory, int inLevel);
// Disables every category; bumps the change count.
NUVACORE_API void ResetTraceCategories();

// Writes one line (a line feed is added when missing).
NUVACORE_API void Trace(const std::string& inLine);

// Replaces where lines go; returns the previous sink. An empty sink restores the default.
using TraceSink = std::function<void(const std::string& inLine)>;
NUVACORE_API TraceSink SetTraceSink(TraceSink inSink);

// Flushes and closes the trace; later lines open it again.
NUVACORE_API void ShutdownTraceManager();

// Collects one line and emits it with Trace when destroyed, so lines from
// different threads never interleave.
class NUVACORE_API SafeTraceStream {
public:
    SafeTraceStream() = default;
    ~SafeTraceStream();
    SafeTraceStream(const SafeTraceStream&) = delete;
    SafeTraceStream& operator=(const SafeTraceStream&) = delete;

    template <typename T>
    SafeTraceStream& operator<<(const T& inValue) {
        mStream << inValue;
        return *this;
    }
    std::ostream& Stream() { return mStream; }

private:
    std::ostringstream mStream;
};

}} // namespace nuvacore::debug
