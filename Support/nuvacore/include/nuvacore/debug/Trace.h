// The trace: diagnostic lines under categories that a user switches on.
//
// Categories are enabled by name with a level ("Tesk.Allocator" at level 1).
// A user enables them without rebuilding through the settings entry
// "trace.categories" (see DebugDatabase.h; for example
// NUVA_SETTINGS="trace.categories=Tesk.Allocator:1,Tesk.File:2"). Items are
// separated by ","; each is a category with an optional ":level" (1 when
// left out; 0 disables); "Prefix.*" covers every category that starts with
// "Prefix.", and "*" every category. An exact name wins over the longest
// prefix, which wins over "*". The entry is read at first use and again
// whenever its text changes; it then replaces what the previous text set,
// while SetTraceCategory and ResetTraceCategories act at once (the latest
// change of a category wins).
// Lines go to the trace sink: standard error by default, or the file named
// by the settings entry "trace.file" (appended to; standard error when it
// cannot be opened), or a sink a host or test installs.
// Every function may be called from any thread; lines are never interleaved.
#pragma once

#include <atomic>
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
// Forgets the level of every category, whether set here or by the settings
// entry, so each answers its inDefault again; bumps the change count.
NUVACORE_API void ResetTraceCategories();

// Writes one line (a line feed is added when missing).
NUVACORE_API void Trace(const std::string& inLine);

// Replaces where lines go; returns the previous sink (empty while the default
// is in place). An empty sink restores the default. The sink gets each line
// with its line feed, one line at a time, and must not call Trace.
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

// The switch of one kind of trace line: TraceEnabled(category, level, false),
// asked again only when the trace configuration changed. Meant as a static
// next to the line; safe on any thread.
class NUVACORE_API TraceSwitch {
public:
    constexpr TraceSwitch(const char* inCategory, int inLevel) : mCategory(inCategory), mLevel(inLevel) {}
    TraceSwitch(const TraceSwitch&) = delete;
    TraceSwitch& operator=(const TraceSwitch&) = delete;

    bool Enabled() const;
    const char* Category() const { return mCategory; }
    int Level() const { return mLevel; }

private:
    const char* const mCategory;
    const int mLevel;
    mutable std::atomic<long> mChangeCount{-1};
    mutable std::atomic<bool> mEnabled{false};
};

// One trace line of a switch's category, emitted when destroyed, opening with
// the prefix every line carries: "<thread> <category> <level> ".
class NUVACORE_API TraceLine : public SafeTraceStream {
public:
    explicit TraceLine(const TraceSwitch& inSwitch);
};

}} // namespace nuvacore::debug
