// Start-up of the tesk tool as a whole process, against the programs a user
// runs for the same answer: `tesk ls EMPTY` against `find EMPTY` and
// `ls EMPTY`, `tesk --version` against `find --version`, and `tesk ls -r` of
// a 1,000-entry tree against `find` of it. Each run is started directly (no
// shell) with its output to /dev/null, through StartupLauncher (a small
// static program beside this one, which times it and reads its CPU time and
// peak memory from wait4, so that no figure includes this program's own).
//
// Flags (before the benchmark library's own):
//   --tesk=PATH      the tesk tool (default: tesk next to this program)
//   --dir=PATH       where the scratch tree goes (default $TMPDIR or /tmp)
// The summary prints tesk / other for wall time and peak memory as the min
// and median over paired repetitions (below 1: tesk is faster or smaller).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

std::string sTesk;
std::string sLauncher;
std::string sEmpty;
std::string sTree;

struct ProcessFigures {
    double mSeconds = 0;
    double mCpuSeconds = 0;
    double mPeakKiB = 0;
    bool mOk = false;
};

// Runs inArguments once through the launcher, which reports its figures on a pipe.
ProcessFigures RunOnce(const std::vector<std::string>& inArguments) {
    std::vector<char*> arguments{const_cast<char*>(sLauncher.c_str())};
    for (const std::string& argument : inArguments) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    ProcessFigures figures;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return figures;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, report[1], STDERR_FILENO);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; error == 0 && (got = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    if (error != 0) return figures;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    long peak = 0;
    figures.mOk = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  std::sscanf(text.c_str(), "%lf %lf %ld", &figures.mSeconds, &figures.mCpuSeconds, &peak) == 3;
    figures.mPeakKiB = static_cast<double>(peak);
    return figures;
}

// The process's wall time as the benchmark's time, its CPU time and peak
// memory (the largest of the runs) as counters.
void ProcessLoop(benchmark::State& ioState, const std::vector<std::string>& inArguments) {
    double cpu = 0, peak = 0;
    for (auto _ : ioState) {
        const ProcessFigures figures = RunOnce(inArguments);
        if (!figures.mOk) {
            ioState.SkipWithError(("failed: " + inArguments[0]).c_str());
            return;
        }
        ioState.SetIterationTime(figures.mSeconds);
        cpu += figures.mCpuSeconds;
        if (figures.mPeakKiB > peak) peak = figures.mPeakKiB;
    }
    ioState.counters["child_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    ioState.counters["peak_kib"] = peak;
}

void MakeTree(const std::string& inRoot, int inEntries) {
    ::mkdir(inRoot.c_str(), 0755);
    for (int folder = 0; folder < 10; ++folder) {
        const std::string path = inRoot + "/d" + std::to_string(folder);
        ::mkdir(path.c_str(), 0755);
        for (int file = 0; file < inEntries / 10 - 1; ++file) {
            const int handle = ::open((path + "/f" + std::to_string(file)).c_str(), O_CREAT | O_WRONLY, 0644);
            if (handle >= 0) ::close(handle);
        }
    }
}

std::string NextToThisProgram(const std::string& inName) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return inName;
    const std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + inName;
}

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine()
             .Text("--tesk", sTesk, "the tesk tool (default: tesk next to this program)")
             .Text("--dir", base, "where the scratch tree goes (default $TMPDIR or /tmp)")
             .Parse(argc, argv))
        return 1;
    if (sTesk.empty()) sTesk = NextToThisProgram("tesk");
    sLauncher = NextToThisProgram("StartupLauncher");
    const TeskBench::ScratchDirectory scratch(base, "tesk-startup");
    if (scratch.Path().empty()) {
        std::perror("making the scratch folder");
        return 1;
    }
    sEmpty = scratch.Path() + "/empty";
    sTree = scratch.Path() + "/tree";
    ::mkdir(sEmpty.c_str(), 0755);
    MakeTree(sTree, 1000);

    const struct {
        const char* mName;
        std::vector<std::string> mArguments;
    } kRuns[] = {
        {"LsEmpty/tesk", {sTesk, "ls", sEmpty}},
        {"LsEmpty/find", {"find", sEmpty}},
        {"LsEmpty/ls", {"ls", sEmpty}},
        {"Version/tesk", {sTesk, "--version"}},
        {"Version/find", {"find", "--version"}},
        {"LsTree1000/tesk", {sTesk, "ls", "-r", sTree}},
        {"LsTree1000/find", {"find", sTree}},
    };
    for (const auto& run : kRuns) {
        const std::vector<std::string> arguments = run.mArguments;
        benchmark::RegisterBenchmark(run.mName, [arguments](benchmark::State& ioState) { ProcessLoop(ioState, arguments); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.5)
            ->UseManualTime();
    }

    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\ntesk / other, min and median over paired repetitions (below 1: tesk is faster or smaller):\n");
    const auto print = [&](const char* inLabel, const std::string& inOurs, const std::string& inTheirs) {
        const TeskBench::PairedRatio time = reporter.TimeRatio(inOurs, inTheirs);
        const TeskBench::PairedRatio peak = reporter.CounterRatio(inOurs, inTheirs, "peak_kib");
        if (time) std::printf("  %-34s time %s, peak memory %s\n", inLabel, time.Text().c_str(), peak.Text().c_str());
    };
    print("tesk ls EMPTY / find EMPTY", "LsEmpty/tesk", "LsEmpty/find");
    print("tesk ls EMPTY / ls EMPTY", "LsEmpty/tesk", "LsEmpty/ls");
    print("tesk --version / find --version", "Version/tesk", "Version/find");
    print("tesk ls -r 1,000 / find 1,000", "LsTree1000/tesk", "LsTree1000/find");
    benchmark::Shutdown();
    return 0;
}
