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
        // Unless told otherwise, every benchmark runs kDefaultRepetitions
        // times, the repetitions of all benchmarks shuffled together, so that
        // the ratio reporter can pair repetitions that ran close in time.
        static std::vector<std::string> sArguments;
        sArguments.assign(ioArgv, ioArgv + ioArgc);
        if (!Given(sArguments, "--benchmark_repetitions"))
            sArguments.push_back("--benchmark_repetitions=" + std::to_string(kDefaultRepetitions));
        if (!Given(sArguments, "--benchmark_enable_random_interleaving"))
            sArguments.push_back("--benchmark_enable_random_interleaving=true");
        static std::vector<char*> sPointers;
        sPointers.clear();
        for (std::string& argument : sArguments) sPointers.push_back(&argument[0]);
        sPointers.push_back(nullptr);
        int count = static_cast<int>(sArguments.size());
        benchmark::Initialize(&count, sPointers.data());
        return !benchmark::ReportUnrecognizedArguments(count, sPointers.data());
    }

    static constexpr int kDefaultRepetitions = 5;

private:
    struct Flag {
        const char* mName;
        const char* mHelp;
        unsigned long* mNumber;
        std::string* mText;
        unsigned long mMinimum;
    };

    static bool Given(const std::vector<std::string>& inArguments, const char* inFlag) {
        const std::size_t length = std::strlen(inFlag);
        for (const std::string& argument : inArguments)
            if (argument.compare(0, length, inFlag) == 0 && (argument.size() == length || argument[length] == '='))
                return true;
        return false;
    }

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

// The min and the median of the ratios of paired repetitions; mCount 0 when
// there was no pair.
struct PairedRatio {
    double mMin = 0;
    double mMedian = 0;
    std::size_t mCount = 0;

    explicit operator bool() const { return mCount > 0; }
    // "min 0.93 median 0.97" (or "-" when there was no pair).
    std::string Text() const {
        if (mCount == 0) return "-";
        char text[64];
        std::snprintf(text, sizeof text, "min %.2f median %.2f", mMin, mMedian);
        return text;
    }
};

// Prints the runs as the console reporter does and keeps the figures of every
// repetition that completed: its real time (manual time where the run sets
// it) and CPU time in seconds per iteration, and its counters. Repetition i
// of one benchmark is paired with repetition i of another, so that with
// random interleaving (the default that CommandLine sets) each pair ran close
// in time; ratios are given as the min and median over the pairs.
// A name given to a query matches a run of that exact name, or else the first
// run whose name continues it after a '/' ("BM_List" finds
// "BM_List/min_time:1.000/real_time").
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double mSeconds = 0;
        double mCpuSeconds = 0;
        std::map<std::string, double> mCounters;
    };

    void ReportRuns(const std::vector<Run>& inRuns) override {
        ConsoleReporter::ReportRuns(inRuns);
        for (const Run& run : inRuns) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Figures figures;
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            figures.mSeconds = run.GetAdjustedRealTime() / unit;
            figures.mCpuSeconds = run.GetAdjustedCPUTime() / unit;
            for (const auto& counter : run.counters) figures.mCounters[counter.first] = counter.second.value;
            mFigures[run.benchmark_name()].push_back(figures);
        }
    }

    // Every repetition of the named run, in order; empty when it did not run.
    const std::vector<Figures>& Repetitions(const std::string& inName) const {
        static const std::vector<Figures> kNone;
        const auto found = Find(inName);
        return found != nullptr ? *found : kNone;
    }

    // Median real seconds per iteration of the named run; 0 when it did not run or failed.
    double Seconds(const std::string& inName) const {
        return Median(inName, [](const Figures& inFigures) { return inFigures.mSeconds; });
    }

    // Median of the named run's counter inCounter (rates per second, as reported); 0 when absent.
    double Counter(const std::string& inName, const std::string& inCounter) const {
        return Median(inName, [&](const Figures& inFigures) { return CounterOf(inFigures, inCounter); });
    }

    // inNumerator / inDenominator; 0 when either is missing (not above 0).
    static double Ratio(double inNumerator, double inDenominator) {
        return inNumerator > 0 && inDenominator > 0 ? inNumerator / inDenominator : 0.0;
    }

    // Real time of ours over theirs, pair by pair (below 1: ours is faster).
    PairedRatio TimeRatio(const std::string& inOurs, const std::string& inTheirs) const {
        return Pair(inOurs, inTheirs, [](const Figures& inFigures) { return inFigures.mSeconds; });
    }
    // CPU time of ours over theirs, pair by pair (below 1: ours costs less).
    PairedRatio CpuRatio(const std::string& inOurs, const std::string& inTheirs) const {
        return Pair(inOurs, inTheirs, [](const Figures& inFigures) { return inFigures.mCpuSeconds; });
    }
    // Counter inCounter of ours over theirs, pair by pair (rates: above 1, ours is faster).
    PairedRatio CounterRatio(const std::string& inOurs, const std::string& inTheirs, const std::string& inCounter) const {
        return Pair(inOurs, inTheirs, [&](const Figures& inFigures) { return CounterOf(inFigures, inCounter); });
    }

    // The min and median of inValues; an empty PairedRatio for none.
    static PairedRatio Summarise(std::vector<double> inValues) {
        PairedRatio summary;
        if (inValues.empty()) return summary;
        std::sort(inValues.begin(), inValues.end());
        summary.mCount = inValues.size();
        summary.mMin = inValues.front();
        const std::size_t middle = inValues.size() / 2;
        summary.mMedian = inValues.size() % 2 != 0 ? inValues[middle] : (inValues[middle - 1] + inValues[middle]) / 2;
        return summary;
    }

private:
    static double CounterOf(const Figures& inFigures, const std::string& inCounter) {
        const auto found = inFigures.mCounters.find(inCounter);
        return found != inFigures.mCounters.end() ? found->second : 0.0;
    }

    template <typename Value>
    double Median(const std::string& inName, Value inValue) const {
        std::vector<double> values;
        for (const Figures& figures : Repetitions(inName))
            if (inValue(figures) > 0) values.push_back(inValue(figures));
        return Summarise(values).mMedian;
    }

    template <typename Value>
    PairedRatio Pair(const std::string& inOurs, const std::string& inTheirs, Value inValue) const {
        const std::vector<Figures>& ours = Repetitions(inOurs);
        const std::vector<Figures>& theirs = Repetitions(inTheirs);
        std::vector<double> ratios;
        for (std::size_t index = 0; index < ours.size() && index < theirs.size(); ++index) {
            const double ratio = Ratio(inValue(ours[index]), inValue(theirs[index]));
            if (ratio > 0) ratios.push_back(ratio);
        }
        return Summarise(ratios);
    }

    const std::vector<Figures>* Find(const std::string& inName) const {
        const auto exact = mFigures.find(inName);
        if (exact != mFigures.end()) return &exact->second;
        const std::string prefix = inName + "/";
        const auto next = mFigures.lower_bound(prefix);
        if (next != mFigures.end() && next->first.compare(0, prefix.size(), prefix) == 0) return &next->second;
        return nullptr;
    }

    std::map<std::string, std::vector<Figures>> mFigures;
};

// One row of a "versus" table: our benchmark, and the template whose
// instances for the other libraries it is compared with.
struct VersusRow {
    std::string mLabel;
    std::string mOurs;
    std::string mTheirs;
};

// For each row and thread count (the benchmark's argument) that ran, prints
//   "  <label> <n> thread(s) vs <other>: rate min .. median .., CPU min .. median .."
// where ours is "<row.mOurs>/<n>" and theirs "<row.mTheirs><<other>>/<n>";
// the rate is counter inCounter of ours over theirs (above 1: ours is
// faster), CPU the process CPU time per iteration of ours over theirs (below
// 1: ours costs less; the runs measure the whole process's CPU time). Others
// that did not run are left out.
inline void PrintVersusTable(const RatioReporter& inReporter, const std::vector<VersusRow>& inRows,
                             const std::vector<std::string>& inOthers, const std::vector<std::string>& inThreads,
                             const std::string& inCounter = "items_per_second") {
    std::size_t width = 0;
    for (const VersusRow& row : inRows) width = std::max(width, row.mLabel.size());
    for (const VersusRow& row : inRows) {
        for (const std::string& threads : inThreads) {
            const std::string ours = row.mOurs + "/" + threads;
            for (const std::string& other : inOthers) {
                const std::string theirs = row.mTheirs + "<" + other + ">/" + threads;
                const PairedRatio rate = inReporter.CounterRatio(ours, theirs, inCounter);
                if (!rate) continue;
                std::printf("  %-*s %2s thread%s vs %-12s rate %s, CPU %s (%zu pairs)\n", static_cast<int>(width),
                            row.mLabel.c_str(), threads.c_str(), threads == "1" ? " " : "s", other.c_str(),
                            rate.Text().c_str(), inReporter.CpuRatio(ours, theirs).Text().c_str(), rate.mCount);
            }
        }
    }
}

// ---------------------------------------------------------------- thread pools

// The arguments of a pool benchmark: 1, 4 and 8 threads, timed by the clock
// and by the whole process's CPU time (for BENCHMARK(...)->Apply).
inline void PoolThreadCounts(benchmark::internal::Benchmark* ioBenchmark) {
    ioBenchmark->Arg(1)->Arg(4)->Arg(8)->MeasureProcessCPUTime()->UseRealTime();
}

// Registers a pool benchmark template for one pool at 1, 4 and 8 threads.
#define TESK_POOL_BENCH(function, pool) BENCHMARK_TEMPLATE(function, pool)->Apply(TeskBench::PoolThreadCounts)

// The main of a pool benchmark program: runs the benchmarks, then prints
// inHeading and the PrintVersusTable of inRows against inOthers at 1, 4 and 8
// threads, and the aims. Answers the program's exit code.
inline int RunPoolVersus(int inArgc, char** inArgv, const char* inHeading, const std::vector<VersusRow>& inRows,
                         const std::vector<std::string>& inOthers) {
    if (!CommandLine().Parse(inArgc, inArgv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%s\n", inHeading);
    PrintVersusTable(reporter, inRows, inOthers, {"1", "4", "8"});
    std::printf("  (aims: at least 1x Asio, at least 0.8x oneTBB)\n");
    benchmark::Shutdown();
    return 0;
}

} // namespace TeskBench
