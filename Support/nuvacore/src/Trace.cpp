// The trace: category levels from the settings, the sink, and the cached
// switch and prefix of one trace line.
#include "nuvacore/debug/Trace.h"

#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/threads/Thread.h"

#include "DebugWrite.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace nuvacore { namespace debug {

namespace {

// mFromSettings marks the levels that a changed "trace.categories" replaces; those set by
// SetTraceCategory survive unless the new text names the same category.
struct CategoryLevel {
    int mLevel;
    bool mFromSettings;
};

// Lock order: mWriteMutex may be held while taking mConfigMutex, never the reverse.
struct TraceState {
    std::mutex mConfigMutex;
    std::map<std::string, CategoryLevel> mLevels;  // names, "Prefix.*" and "*"
    std::string mSettingsText;
    // Tells an empty text that was read from one not read yet, as mSettingsText starts empty too.
    bool mSettingsRead = false;
    std::string mWantedFile;
    long mWantedFileVersion = 0;  // moves whenever the "trace.file" entry changes
    std::atomic<long> mSeenSettingsCount{-1};
    // Moves whenever mLevels may have changed; each TraceSwitch compares it with its own copy to
    // know when its cached answer is stale.
    std::atomic<long> mChangeCount{0};

    std::mutex mWriteMutex;
    TraceSink mSink;
    std::FILE* mFile = nullptr;
    std::string mOpenFile;
    long mWarnedFileVersion = -1;
};

// Never destroyed, so traces from static destructors at exit still work.
TraceState& State() {
    static TraceState* sState = new TraceState;
    return *sState;
}

std::string Trimmed(const std::string& inText) {
    const std::size_t begin = inText.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    const std::size_t end = inText.find_last_not_of(" \t\r\n");
    return inText.substr(begin, end - begin + 1);
}

// "A:1,B.*:2,C" into names and levels; malformed items are skipped with a warning.
std::map<std::string, int> ParseCategories(const std::string& inText) {
    std::map<std::string, int> levels;
    std::size_t begin = 0;
    // With <= an empty text or a trailing comma gives one more, empty item, which is skipped;
    // begin then passes the size and ends the loop.
    while (begin <= inText.size()) {
        std::size_t end = inText.find(',', begin);
        if (end == std::string::npos) end = inText.size();
        const std::string item = Trimmed(inText.substr(begin, end - begin));
        begin = end + 1;
        if (item.empty()) continue;
        std::string name = item;
        int level = 1;
        // The last colon separates the level, so "A::B:2" names "A::B" with level 2, while "A::B"
        // alone fails because "B" is no number.
        const std::size_t colon = item.rfind(':');
        if (colon != std::string::npos) {
            name = Trimmed(item.substr(0, colon));
            const std::string number = Trimmed(item.substr(colon + 1));
            char* numberEnd = nullptr;
            errno = 0;
            const long parsed = std::strtol(number.c_str(), &numberEnd, 10);
            // strtol accepts an empty string without complaint, hence the separate check. The
            // range is tested before the cast, so the value fits an int.
            if (number.empty() || *numberEnd != '\0' || errno == ERANGE || parsed < -1000000 || parsed > 1000000) {
                std::fprintf(stderr, "nuvacore: trace.categories: item \"%s\" skipped, expected name or name:level\n",
                             item.c_str());
                continue;
            }
            level = static_cast<int>(parsed);
        }
        if (name.empty()) continue;
        // A repeated name keeps its last level: "A:1,A:3" gives 3.
        levels[name] = level;
    }
    return levels;
}

// Applies a changed "trace.categories" or "trace.file" entry.
void SyncWithSettings(TraceState& ioState) {
    DebugDatabase& settings = DebugDatabase::Instance();
    // Read before the entries: if a setting changes in between, the older count is stored below
    // and the next call synchronizes again.
    const long settingsCount = settings.ChangeCount();
    if (settingsCount == ioState.mSeenSettingsCount.load(std::memory_order_acquire)) return;

    std::lock_guard<std::mutex> lock(ioState.mConfigMutex);
    // Another thread may have applied the same change while this one waited for the mutex.
    if (settingsCount == ioState.mSeenSettingsCount.load(std::memory_order_relaxed)) return;
    const std::string text = settings.GetEntry("trace.categories");
    const std::string wantedFile = settings.GetEntry("trace.file");
    if (wantedFile != ioState.mWantedFile) {
        ioState.mWantedFile = wantedFile;
        ++ioState.mWantedFileVersion;
    }
    if (!ioState.mSettingsRead || text != ioState.mSettingsText) {
        for (auto it = ioState.mLevels.begin(); it != ioState.mLevels.end();) {
            if (it->second.mFromSettings)
                it = ioState.mLevels.erase(it);
            else
                ++it;
        }
        // A name in the settings replaces a level set by SetTraceCategory and from then on counts
        // as coming from the settings.
        for (const auto& entry : ParseCategories(text)) ioState.mLevels[entry.first] = CategoryLevel{entry.second, true};
        ioState.mSettingsText = text;
        ioState.mSettingsRead = true;
        ioState.mChangeCount.fetch_add(1, std::memory_order_acq_rel);
    }
    // Stored last, so a thread that takes the early return above finds the levels for this count
    // already applied.
    ioState.mSeenSettingsCount.store(settingsCount, std::memory_order_release);
}

// The most specific entry wins: "A.B.C" tries itself, then "A.B.*", "A.*" and "*". The pointer
// leads into mLevels, so the caller must hold mConfigMutex while using it.
const CategoryLevel* FindLevel(const TraceState& inState, const std::string& inCategory) {
    const auto exact = inState.mLevels.find(inCategory);
    if (exact != inState.mLevels.end()) return &exact->second;
    // A dot at position 0 ends the search; dot - 1 would wrap around and find the same dot
    // forever.
    for (std::size_t dot = inCategory.rfind('.'); dot != std::string::npos;
         dot = dot == 0 ? std::string::npos : inCategory.rfind('.', dot - 1)) {
        const auto prefix = inState.mLevels.find(inCategory.substr(0, dot + 1) + "*");
        if (prefix != inState.mLevels.end()) return &prefix->second;
    }
    const auto all = inState.mLevels.find("*");
    return all == inState.mLevels.end() ? nullptr : &all->second;
}

// Opens, switches or closes the trace file to match the wanted one; warns once
// per setting of "trace.file" that cannot be opened. Called under mWriteMutex.
void MatchTraceFile(TraceState& ioState, const std::string& inWanted, long inWantedVersion) {
    // After a failed open mFile is null, so this does not return and each later trace tries the
    // file again.
    if (inWanted == ioState.mOpenFile && (ioState.mFile || inWanted.empty())) return;
    if (ioState.mFile) {
        std::fclose(ioState.mFile);
        ioState.mFile = nullptr;
        ioState.mOpenFile.clear();
    }
    if (inWanted.empty()) return;
    ioState.mFile = std::fopen(inWanted.c_str(), "a");
    if (ioState.mFile) {
        ioState.mOpenFile = inWanted;
    } else if (ioState.mWarnedFileVersion != inWantedVersion) {
        ioState.mWarnedFileVersion = inWantedVersion;
        std::fprintf(stderr, "nuvacore: cannot open trace file %s: %s; tracing to standard error\n", inWanted.c_str(),
                     std::strerror(errno));
    }
}

} // namespace

bool TraceEnabled(const char* inCategory, int inLevel, bool inDefault) {
    TraceState& state = State();
    SyncWithSettings(state);
    const std::string category = inCategory ? inCategory : "";
    std::lock_guard<std::mutex> lock(state.mConfigMutex);
    const CategoryLevel* found = FindLevel(state, category);
    if (!found) return inDefault;
    // A level of zero or below switches the category off even for an inLevel of zero or less.
    // Level 2 lets 1 and 2 through but not 3.
    return found->mLevel > 0 && found->mLevel >= inLevel;
}

long TraceChangeCount() {
    TraceState& state = State();
    SyncWithSettings(state);
    return state.mChangeCount.load(std::memory_order_acquire);
}

void SetTraceCategory(const std::string& inCategory, int inLevel) {
    TraceState& state = State();
    // Applies a pending settings change first; otherwise the next synchronization could overwrite
    // the level set here.
    SyncWithSettings(state);
    std::lock_guard<std::mutex> lock(state.mConfigMutex);
    state.mLevels[inCategory] = CategoryLevel{inLevel > 0 ? inLevel : 0, false};
    state.mChangeCount.fetch_add(1, std::memory_order_acq_rel);
}

// Drops levels from the settings as well. They come back only when the text of "trace.categories"
// changes, since mSettingsText is kept.
void ResetTraceCategories() {
    TraceState& state = State();
    SyncWithSettings(state);
    std::lock_guard<std::mutex> lock(state.mConfigMutex);
    state.mLevels.clear();
    state.mChangeCount.fetch_add(1, std::memory_order_acq_rel);
}

void Trace(const std::string& inLine) {
    TraceState& state = State();
    SyncWithSettings(state);
    std::string line = inLine;
    if (line.empty() || line.back() != '\n') line += '\n';

    std::lock_guard<std::mutex> lock(state.mWriteMutex);
    if (state.mSink) {
        // The sink runs with mWriteMutex held, which serializes its calls; it must not call Trace
        // or SetTraceSink itself.
        state.mSink(line);
        return;
    }
    std::string wanted;
    long wantedVersion = 0;
    {
        // Copied under a short lock, so that callers asking for levels do not wait for the file
        // operations below.
        std::lock_guard<std::mutex> configLock(state.mConfigMutex);
        wanted = state.mWantedFile;
        wantedVersion = state.mWantedFileVersion;
    }
    MatchTraceFile(state, wanted, wantedVersion);
    if (state.mFile) {
        std::fwrite(line.data(), 1, line.size(), state.mFile);
        // Flushed line by line, so a line already traced reaches the file even if the process then
        // crashes.
        std::fflush(state.mFile);
    } else {
        WriteAll(STDERR_FILENO, line);
    }
}

// Waits for a sink call in progress, so after the return the old sink is no longer running and
// what it refers to may go away. An empty sink returns to file or standard error.
TraceSink SetTraceSink(TraceSink inSink) {
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mWriteMutex);
    return std::exchange(state.mSink, std::move(inSink));
}

void ShutdownTraceManager() {
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mWriteMutex);
    if (state.mFile) {
        std::fclose(state.mFile);
        state.mFile = nullptr;
        // With the name cleared, a later Trace opens the wanted file again and appends to it.
        state.mOpenFile.clear();
    }
}

SafeTraceStream::~SafeTraceStream() {
    try {
        // The collected text goes out in one call, so lines from several threads do not mix.
        Trace(mStream.str());
    } catch (...) {
        // A line that cannot be built (out of memory) is dropped rather than ending the program.
    }
}

// Looks the category up again only after a change. The count is taken before the lookup, so a
// change in between leaves an old count behind and the next call repeats the lookup.
bool TraceSwitch::Enabled() const {
    const long changeCount = TraceChangeCount();
    if (mChangeCount.load(std::memory_order_acquire) != changeCount) {
        mEnabled.store(TraceEnabled(mCategory, mLevel, false), std::memory_order_relaxed);
        // Stored after mEnabled with release order: a thread that sees this count also sees the
        // answer belonging to it.
        mChangeCount.store(changeCount, std::memory_order_release);
    }
    return mEnabled.load(std::memory_order_relaxed);
}

// Starts the line with its prefix, for example "<4711> <Net> <2> ", before the caller adds text.
TraceLine::TraceLine(const TraceSwitch& inSwitch) {
    *this << "<" << threads::GetCurrentThreadID() << "> <" << inSwitch.Category() << "> <" << inSwitch.Level()
          << "> ";
}

}} // namespace nuvacore::debug
