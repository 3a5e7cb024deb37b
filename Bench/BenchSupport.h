// What the benchmark programs share: their own command-line flags, scratch
// data on disk, and the reporter that keeps each run's figures so that a
// program can print its ratios after the run.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace TeskBench {

// ---------------------------------------------------------------- flags

// The program's own "--name=value" flags, taken out of the command line
// before the benchmark library sees the rest.
class CommandLine {
public:
    // A whole number of at least inMinimum; ioValue keeps its default when the flag is absent.
    CommandLine& Number(const char* inName, unsigned long& ioValue, unsigned long inMinimum, const char* inHelp) {
        mFlags.push_back(Flag{inName, inHelp, &ioValue, nullptr, inMinimum});
        return *this;
    }
    // Any text; ioValue keeps its default when the flag is absent.
    CommandLine& Text(const char* inName, std::string& ioValue, const char* inHelp) {
        mFlags.push_back(Flag{inName, inHelp, nullptr, &ioValue, 0});
        return *this;
    }

    // Takes the flags given, then hands the rest to benchmark::Initialize.
    // Returns false, having said why on stderr, on a bad value or on an
    // argument that neither knows. With --help, lists the flags before the
    // library prints its own help and exits.
    bool Parse(int& ioArgc, char** ioArgv) {
        int kept = 1;
        bool good = true;
        for (int index = 1; index < ioArgc; ++index) {
            const char* argument = ioArgv[index];
            if (std::strcmp(argument, "--help") == 0) PrintHelp(ioArgv[0]);
            const Flag* flag = Find(argument);
            if (flag == nullptr)
                ioArgv[kept++] = ioArgv[index];
            else if (!Take(*flag, argument + std::strlen(flag->mName) + 1))
                good = false;
        }
        ioArgc = kept;
        ioArgv[kept] = nullptr;
        if (!good) return false;
        benchmark::Initialize(&ioArgc, ioArgv);
        return !benchmark::ReportUnrecognizedArguments(ioArgc, ioArgv);
    }

private:
    struct Flag {
        const char* mName;
        const char* mHelp;
        unsigned long* mNumber;
        std::string* mText;
        unsigned long mMinimum;
    };

    const Flag* Find(const char* inArgument) const {
        for (const Flag& flag : mFlags) {
            const std::size_t length = std::strlen(flag.mName);
            if (std::strncmp(inArgument, flag.mName, length) == 0 && inArgument[length] == '=') return &flag;
        }
        return nullptr;
    }

    static bool Take(const Flag& inFlag, const char* inValue) {
        if (inFlag.mText != nullptr) {
            *inFlag.mText = inValue;
            return true;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(inValue, &end, 10);
        const bool digits = *inValue >= '0' && *inValue <= '9' && *end == '\0';
        if (!digits || errno == ERANGE || value > ULONG_MAX || value < inFlag.mMinimum) {
            const std::string wanted = inFlag.mMinimum > 0 ? " of at least " + std::to_string(inFlag.mMinimum) : "";
            std::fprintf(stderr, "%s wants a whole number%s, not \"%s\"\n", inFlag.mName, wanted.c_str(), inValue);
            return false;
        }
        *inFlag.mNumber = static_cast<unsigned long>(value);
        return true;
    }

    void PrintHelp(const char* inProgram) const {
        std::printf("%s [flags below] [benchmark flags]\n", inProgram);
        for (const Flag& flag : mFlags) {
            const std::string shown = std::string(flag.mName) + (flag.mNumber ? "=N" : "=TEXT");
            std::printf("  %-20s %s\n", shown.c_str(), flag.mHelp);
        }
        std::printf("\n");
    }

    std::vector<Flag> mFlags;
};

// ---------------------------------------------------------------- scratch data

// Where scratch data goes: inChosen when given, else $TMPDIR when set, else /tmp.
inline std::string ScratchBase(const std::string& inChosen = std::string()) {
    if (!inChosen.empty()) return inChosen;
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

// Removes inPath and, for a folder, everything below it, never following a
// link; what cannot be removed is left.
inline void RemoveTree(const std::string& inPath) {
    ::nftw(
        inPath.c_str(),
        [](const char* inEntry, const struct stat*, int inKind, struct FTW*) {
            if (inKind == FTW_DP)
                ::rmdir(inEntry);
            else
                ::unlink(inEntry);
            return 0;
        },
        64, FTW_PHYS | FTW_DEPTH);
}

// Creates or truncates inPath and writes inBytes of a fixed non-zero pattern.
// Returns false, with errno saying why, when the file cannot be written whole.
inline bool WriteFilledFile(const std::string& inPath, std::uint64_t inBytes) {
    const int descriptor = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(inBytes, 1u << 20)));
    for (std::size_t index = 0; index < block.size(); ++index) block[index] = static_cast<char>(index * 31 + 7);
    std::uint64_t left = inBytes;
    while (left > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        const ssize_t written = ::write(descriptor, block.data(), count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            ::close(descriptor);
            errno = error;
            return false;
        }
        left -= static_cast<std::uint64_t>(written);
    }
    return ::close(descriptor) == 0;
}

// Reads all of inPath once, so that the measured runs find it in the page
// cache. Returns false when it cannot be opened or read to its end.
inline bool WarmPageCache(const std::string& inPath) {
    const int descriptor = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    std::vector<char> buffer(1 << 20);
    ssize_t got = 0;
    while ((got = ::read(descriptor, buffer.data(), buffer.size())) != 0)
        if (got < 0 && errno != EINTR) break;
    ::close(descriptor);
    return got == 0;
}

// A new folder "<base>/<prefix>-XXXXXX" with a unique ending, removed with
// everything in it when the object goes; the base is ScratchBase(inChosenBase).
class ScratchDirectory {
public:
    // Path() is empty, and errno says why, when the folder cannot be made.
    ScratchDirectory(const std::string& inChosenBase, const char* inPrefix) {
        std::string pattern = ScratchBase(inChosenBase) + "/" + inPrefix + "-XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr) mPath = pattern;
    }
    ~ScratchDirectory() {
        if (!mPath.empty()) RemoveTree(mPath);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// ---------------------------------------------------------------- results

// Prints the runs as the console reporter does and keeps the figures of each
// run that completed: its real time (manual time where the run sets it) in
// seconds, and its counters. A name given to a query matches a run of that
// exact name, or else the first run whose name continues it after a '/'
// ("BM_List" finds "BM_List/min_time:1.000/real_time").
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& inRuns) override {
        ConsoleReporter::ReportRuns(inRuns);
        for (const Run& run : inRuns) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Figures& figures = mFigures[run.benchmark_name()];
            figures.mSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& counter : run.counters) figures.mCounters[counter.first] = counter.second.value;
        }
    }

    // Real seconds per iteration of the named run; 0 when it did not run or failed.
    double Seconds(const std::string& inName) const {
        const Figures* figures = Find(inName);
        return figures != nullptr ? figures->mSeconds : 0.0;
    }

    // The named run's counter inCounter (rates per second, as reported); 0 when absent.
    double Counter(const std::string& inName, const std::string& inCounter) const {
        const Figures* figures = Find(inName);
        if (figures == nullptr) return 0.0;
        const auto found = figures->mCounters.find(inCounter);
        return found != figures->mCounters.end() ? found->second : 0.0;
    }

    // inNumerator / inDenominator; 0 when either is missing (not above 0).
    static double Ratio(double inNumerator, double inDenominator) {
        return inNumerator > 0 && inDenominator > 0 ? inNumerator / inDenominator : 0.0;
    }

private:
    struct Figures {
        double mSeconds = 0;
        std::map<std::string, double> mCounters;
    };

    const Figures* Find(const std::string& inName) const {
        const auto exact = mFigures.find(inName);
        if (exact != mFigures.end()) return &exact->second;
        const std::string prefix = inName + "/";
        const auto next = mFigures.lower_bound(prefix);
        if (next != mFigures.end() && next->first.compare(0, prefix.size(), prefix) == 0) return &next->second;
        return nullptr;
    }

    std::map<std::string, Figures> mFigures;
};

// One row of a "versus" table: our benchmark, and the template whose
// instances for the other libraries it is compared with.
struct VersusRow {
    std::string mLabel;
    std::string mOurs;
    std::string mTheirs;
};

// For each row and thread count (the benchmark's argument) that ran, prints
//   "  <label> <n> thread(s):  vs <other> <ours / theirs>x ..."
// where ours is "<row.mOurs>/<n>" and theirs "<row.mTheirs><<other>>/<n>",
// both read from counter inCounter; others that did not run are left out.
inline void PrintVersusTable(const RatioReporter& inReporter, const std::vector<VersusRow>& inRows,
                             const std::vector<std::string>& inOthers, const std::vector<std::string>& inThreads,
                             const std::string& inCounter = "items_per_second") {
    std::size_t width = 0;
    for (const VersusRow& row : inRows) width = std::max(width, row.mLabel.size());
    for (const VersusRow& row : inRows) {
        for (const std::string& threads : inThreads) {
            const double ours = inReporter.Counter(row.mOurs + "/" + threads, inCounter);
            if (ours <= 0) continue;
            std::printf("  %-*s %2s thread%s:", static_cast<int>(width), row.mLabel.c_str(), threads.c_str(),
                        threads == "1" ? " " : "s");
            for (const std::string& other : inOthers) {
                const double theirs = inReporter.Counter(row.mTheirs + "<" + other + ">/" + threads, inCounter);
                if (theirs > 0) std::printf("  vs %s %.2fx", other.c_str(), ours / theirs);
            }
            std::printf("\n");
        }
    }
}

} // namespace TeskBench
