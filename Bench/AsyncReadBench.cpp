// Asynchronous reads of one file in 64 KiB requests with 1, 8 and 64 requests
// under way, each iteration reading the whole file once, warm (the file in the
// page cache) and cold (the file dropped from the page cache before every
// pass, fsync and POSIX_FADV_DONTNEED, and checked with mincore to be out):
// Tesk::AsyncFileReader through io_uring and through its pread pool, against
// - fio with its io_uring engine, run as a subprocess when fio is on PATH,
//   with --mem=mmap and one job for each thread of ours that ran the reads at
//   that depth (counted at start-up: the threads that ran completion
//   routines), each job at the full depth and reading its share of the file;
// - as many plain pread(2) threads as the pread pool has (for the pool), and
//   one pread thread (the simplest thing a user writes).
// Beside each throughput: CPU seconds per GiB, the whole process's CPU time
// over the passes (getrusage) for ours and the pread threads, and for fio the
// CPU time of its whole process tree as wait4 reports it, less that of a run
// of the same jobs that reads one request each (its start-up and ending).
// Prints the ratios at the end as min and median over paired repetitions.
//
//   AsyncReadBench [--size-mib=N] [--dir=DIR] [benchmark flags]   (N defaults to 256; 1024 for 1 GiB)
//
// The file must be on a file system with a page cache to drop (not tmpfs):
// the cold rows fail with a message otherwise.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
// Boost's JSON parser includes the deprecated <boost/bind.hpp> and uses its
// global placeholders itself; say that they are wanted, or the header prints
// a deprecation message into every build.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/bind/bind.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "BenchSupport.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "TeskAsyncFileReader.h"
#include "TeskPathUtils.h"

extern char** environ;

using namespace Tesk;

namespace {

constexpr UInt32 kRequestBytes = 64 * 1024;

struct Settings {
    unsigned long sizeMiB = 256;
    std::string base;
} sSettings;

std::string sFilePath;
std::string sFio; // the fio program, empty when there is none
int sUringThreads = 1; // the threads of the io_uring service (its rings), or of the pool it fell back to
int sPoolThreads = 1;  // the threads of the pread pool
// The threads of ours that ran the reads at each depth, warm and cold: as many fio jobs.
std::map<int, int> sReadersWarm;
std::map<int, int> sReadersCold;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

UInt64 FileBytes() { return static_cast<UInt64>(sSettings.sizeMiB) << 20; }

// Reads the whole file once with pread.
UInt64 PreadPass(int inDescriptor, char* outBuffer) {
    UInt64 total = 0;
    for (;;) {
        const ssize_t got = ::pread(inDescriptor, outBuffer, kRequestBytes, static_cast<off_t>(total));
        if (got <= 0) return total;
        total += static_cast<UInt64>(got);
    }
}

std::string FindOnPath(const char* inProgram) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + inProgram;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

// The ids of this process's threads.
std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return ids;
    while (const struct dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ids.insert(entry->d_name);
    ::closedir(tasks);
    return ids;
}

// Sets the CPU-seconds-per-GiB counter from the run's CPU time.
void SetCpuPerGiB(benchmark::State& ioState, double inCpuSeconds, double inBytes) {
    if (inBytes > 0) ioState.counters["cpu_s_per_GiB"] = inCpuSeconds / (inBytes / kGiB);
}

double Seconds(const struct timeval& inTime) {
    return static_cast<double>(inTime.tv_sec) + static_cast<double>(inTime.tv_usec) / 1e6;
}

double ProcessCpuSeconds() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// ---------------------------------------------------------------- the page cache

// Writes the file's pages back (so that they are clean and may go) and drops
// them from the page cache. Answers the share of its pages still resident
// afterwards (0 to 1, by mincore), or -1 when the file cannot be opened or mapped.
double DropFromPageCache(const std::string& inPath) {
    const int descriptor = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    (void)::fsync(descriptor);
    (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    double resident = -1;
    const std::size_t bytes = static_cast<std::size_t>(FileBytes());
    // Mapped, never touched: mincore looks at the cache without reading anything in.
    void* mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, descriptor, 0);
    if (mapped != MAP_FAILED) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> pages((bytes + page - 1) / page);
        if (::mincore(mapped, bytes, pages.data()) == 0)
            resident = static_cast<double>(std::count_if(pages.begin(), pages.end(),
                                                         [](unsigned char inPage) { return (inPage & 1) != 0; })) /
                       static_cast<double>(pages.size());
        ::munmap(mapped, bytes);
    }
    ::close(descriptor);
    return resident;
}

// Drops the file from the page cache; false, with the benchmark skipped, when it stays there.
bool MakeCold(benchmark::State& ioState) {
    const double resident = DropFromPageCache(sFilePath);
    if (resident >= 0 && resident <= 0.01) return true;
    ioState.SkipWithError(resident < 0 ? "the file cannot be mapped to see what is cached"
                                       : "the file stays in the page cache (tmpfs?): no cold case here");
    return false;
}

// ---------------------------------------------------------------- the asynchronous reader

// One pass over the file: each slot keeps one request under way and queues
// the next block from its completion routine.
struct AsyncPass {
    AsyncFileReader* mReader = nullptr;
    std::vector<std::unique_ptr<char[]>> mBuffers;
    std::atomic<UInt64> mNextOffset{0};
    std::atomic<UInt64> mBytesRead{0};
    std::atomic<bool> mFailed{false};
    std::mutex mMutex;
    std::condition_variable mEnded;
    int mActive = 0;
    // The pass's number, and the threads that ran its completion routines.
    unsigned mNumber = 0;
    std::atomic<int> mThreads{0};
};

std::atomic<unsigned> sPasses{0};
thread_local unsigned tCountedPass = 0; // the pass for which this thread was last counted

void OnRead(AsyncFileReader const*, UInt64, UInt32, UInt32, void*, void*, void*, void*, Result);

bool QueueNext(AsyncPass& ioPass, std::size_t inSlot) {
    if (ioPass.mFailed.load(std::memory_order_relaxed)) return false;
    const UInt64 offset = ioPass.mNextOffset.fetch_add(kRequestBytes, std::memory_order_relaxed);
    if (offset >= FileBytes()) return false;
    if (ioPass.mReader->QueueReadRequest(offset, kRequestBytes, ioPass.mBuffers[inSlot].get(), OnRead, &ioPass,
                                         reinterpret_cast<void*>(inSlot), nullptr) == kSuccess)
        return true;
    ioPass.mFailed.store(true);
    return false;
}

void EndSlot(AsyncPass& ioPass) {
    std::lock_guard<std::mutex> lock(ioPass.mMutex);
    if (--ioPass.mActive == 0) ioPass.mEnded.notify_all();
}

void OnRead(AsyncFileReader const*, UInt64, UInt32, UInt32 inBytesRead, void*, void* inPass, void* inSlot, void*,
            Result inResult) {
    AsyncPass& pass = *static_cast<AsyncPass*>(inPass);
    if (tCountedPass != pass.mNumber) {
        tCountedPass = pass.mNumber;
        pass.mThreads.fetch_add(1, std::memory_order_relaxed);
    }
    pass.mBytesRead.fetch_add(inBytesRead, std::memory_order_relaxed);
    if (inResult != kSuccess) pass.mFailed.store(true);
    if (!QueueNext(pass, reinterpret_cast<std::size_t>(inSlot))) EndSlot(pass);
}

// Reads the whole file once with inDepth requests under way; answers the
// threads that ran the completion routines (0 when a read failed or came short).
int RunPass(AsyncPass& ioPass, int inDepth) {
    ioPass.mNextOffset.store(0);
    ioPass.mBytesRead.store(0);
    ioPass.mThreads.store(0);
    ioPass.mNumber = ++sPasses;
    {
        std::lock_guard<std::mutex> lock(ioPass.mMutex);
        ioPass.mActive = inDepth;
    }
    for (int slot = 0; slot < inDepth; ++slot)
        if (!QueueNext(ioPass, static_cast<std::size_t>(slot))) EndSlot(ioPass);
    std::unique_lock<std::mutex> lock(ioPass.mMutex);
    ioPass.mEnded.wait(lock, [&] { return ioPass.mActive == 0; });
    return ioPass.mFailed.load() || ioPass.mBytesRead.load() != FileBytes() ? 0 : ioPass.mThreads.load();
}

// A reader of the given kind on the file; closed when it cannot be opened.
Result OpenReader(bool inUseThreadPool, AsyncFileReader& outReader) {
    nuvacore::debug::DebugDatabase::Instance().SetEntry("Tesk.AsyncUseThreadPool", inUseThreadPool ? "true" : "false");
    const Result opened = AsyncFileReader::Open(PathUtils::MakePathFromNative(sFilePath), outReader);
    nuvacore::debug::DebugDatabase::Instance().RemoveEntry("Tesk.AsyncUseThreadPool");
    return opened;
}

void BM_AsyncReader(benchmark::State& ioState, bool inUseThreadPool, bool inCold) {
    const int depth = static_cast<int>(ioState.range(0));
    AsyncFileReader reader;
    const Result opened = OpenReader(inUseThreadPool, reader);
    if (!reader.IsOpen()) {
        ioState.SkipWithError(("Open failed: " + std::to_string(opened)).c_str());
        return;
    }
    AsyncPass pass;
    pass.mReader = &reader;
    for (int slot = 0; slot < depth; ++slot) pass.mBuffers.emplace_back(new char[kRequestBytes]);
    // The cold rows run between the warm ones: back into the cache first.
    if (!inCold && !TeskBench::WarmPageCache(sFilePath)) {
        ioState.SkipWithError("the file cannot be read");
        return;
    }
    double cpuSeconds = 0;
    int threads = 0;
    bool good = true;
    for (auto _ : ioState) {
        if (inCold) {
            ioState.PauseTiming();
            const bool cold = MakeCold(ioState);
            ioState.ResumeTiming();
            if (!cold) return;
        }
        const double cpuBefore = ProcessCpuSeconds();
        const int ran = RunPass(pass, depth);
        cpuSeconds += ProcessCpuSeconds() - cpuBefore;
        good = good && ran > 0;
        threads = std::max(threads, ran);
    }
    reader.Close();
    if (!good) {
        ioState.SkipWithError("a read failed or came short");
        return;
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * FileBytes()));
    SetCpuPerGiB(ioState, cpuSeconds, static_cast<double>(ioState.iterations() * FileBytes()));
    ioState.counters["threads"] = threads;
}

void BM_Tesk_IOUring(benchmark::State& ioState) { BM_AsyncReader(ioState, false, false); }
void BM_Tesk_IOUring_Cold(benchmark::State& ioState) { BM_AsyncReader(ioState, false, true); }
void BM_Tesk_PreadPool(benchmark::State& ioState) { BM_AsyncReader(ioState, true, false); }
// ---------------------------------------------------------------- what users would pick instead

// inThreads threads (the benchmark's argument) read the file once, each
// taking the next 64 KiB block in turn, as a pool of plain pread threads does.
void BM_PreadThreads(benchmark::State& ioState) {
    const int threads = static_cast<int>(ioState.range(0));
    const int descriptor = ::open(sFilePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        ioState.SkipWithError("open failed");
        return;
    }
    std::vector<std::unique_ptr<char[]>> buffers;
    for (int thread = 0; thread < threads; ++thread) buffers.emplace_back(new char[kRequestBytes]);
    if (!TeskBench::WarmPageCache(sFilePath)) {
        ::close(descriptor);
        ioState.SkipWithError("the file cannot be read");
        return;
    }
    std::atomic<UInt64> total{0};
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : ioState) {
        total.store(0);
        if (threads == 1) {
            total.store(PreadPass(descriptor, buffers[0].get()));
            continue;
        }
        std::atomic<UInt64> nextOffset{0};
        std::vector<std::thread> readers;
        for (int thread = 0; thread < threads; ++thread) {
            readers.emplace_back([&, thread] {
                for (;;) {
                    const UInt64 offset = nextOffset.fetch_add(kRequestBytes, std::memory_order_relaxed);
                    if (offset >= FileBytes()) return;
                    const ssize_t got = ::pread(descriptor, buffers[static_cast<std::size_t>(thread)].get(), kRequestBytes,
                                                static_cast<off_t>(offset));
                    if (got <= 0) return;
                    total.fetch_add(static_cast<UInt64>(got), std::memory_order_relaxed);
                }
            });
        }
        for (std::thread& reader : readers) reader.join();
    }
    const double cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    ::close(descriptor);
    if (total.load() != FileBytes()) {
        ioState.SkipWithError("the read came short");
        return;
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * FileBytes()));
    SetCpuPerGiB(ioState, cpuSeconds, static_cast<double>(ioState.iterations() * FileBytes()));
}

// ---------------------------------------------------------------- fio

// What one fio run did: its bytes, its longest job's run time by its own
// clock, and the CPU time of fio's whole process tree (wait4).
struct FioRun {
    double mBytes = 0;
    double mMilliseconds = 0;
    double mCpuSeconds = 0;
};

// Runs fio on the file, inJobs jobs, each at inDepth requests under way and
// reading its own share of the file inLoops times over (one request only
// with inOneRequest); false when it cannot run, fails or prints no figures.
// fio is started directly (no shell), so that wait4 gives the CPU time of
// fio and of the job processes it waited for, and nothing else.
bool RunFio(int inJobs, int inDepth, int inLoops, bool inOneRequest, FioRun& outRun) {
    // Whole requests, rounded down: a share past the end would make fio lengthen the file.
    const UInt64 share =
        std::max<UInt64>(kRequestBytes, FileBytes() / static_cast<UInt64>(inJobs) / kRequestBytes * kRequestBytes);
    std::vector<std::string> arguments = {sFio,
                                          "--name=asyncread",
                                          "--filename=" + sFilePath,
                                          "--ioengine=io_uring",
                                          "--rw=read",
                                          "--bs=64k",
                                          "--mem=mmap",
                                          "--iodepth=" + std::to_string(inDepth),
                                          "--numjobs=" + std::to_string(inJobs),
                                          "--size=" + std::to_string(share),
                                          "--offset_increment=" + std::to_string(share),
                                          "--loops=" + std::to_string(inLoops),
                                          "--invalidate=0",
                                          "--output-format=json"};
    if (inOneRequest) arguments.push_back("--io_size=" + std::to_string(kRequestBytes));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, sFio.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string text;
    if (error == 0) {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = ::read(output[0], chunk, sizeof chunk)) != 0) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(output[0]);
    if (error != 0) return false;
    int status = 0;
    struct rusage usage;
    while (::wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    outRun.mCpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);

    const std::size_t start = text.find('{'); // fio may print notes before the JSON
    if (start == std::string::npos) return false;
    try {
        std::istringstream json(text.substr(start));
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(json, tree);
        outRun.mBytes = 0;
        outRun.mMilliseconds = 0;
        for (const auto& job : tree.get_child("jobs")) {
            outRun.mBytes += job.second.get<double>("read.io_bytes");
            outRun.mMilliseconds = std::max(outRun.mMilliseconds, job.second.get<double>("job_runtime"));
        }
        // One request may take less than the millisecond that fio counts in (truncated).
        return outRun.mBytes > 0 && (outRun.mMilliseconds > 0 || inOneRequest);
    } catch (const std::exception&) {
        return false;
    }
}

// How fio is timed. Its start-up (about 0.3 s here, against passes of 10 to
// 30 ms over a cached file) must not count, so the time of the child process
// is no measure, and taking off that of a run that reads one request leaves
// that run's spread (a few ms) in every figure; the sum of the requests'
// latencies (lat_ns) leaves out the time between one request's end and the
// next one's start, which ours pays. fio's own clock of each job
// (job_runtime: from the start of the job's I/O to its end, the time between
// loops included; the longest job is taken) leaves the start-up out but counts
// in whole milliseconds, truncated, so half a millisecond (the mean that the
// truncation drops) is added back. Over a cached file fio reads the file as
// many times in one run (--loops) as make the run last kMinFioMilliseconds,
// so that what is left of the rounding is under 0.15% of the figure; our
// passes, too, run one after another within a repetition. A cold pass must
// begin with the file out of the cache, so fio runs it alone: at 256 MiB it
// lasts some 50 to 100 ms here, and the half millisecond left is under 1%,
// well inside the spread of cold passes. fio's CPU time is its process tree's
// (wait4) less the median of kBaselineRuns runs of the same jobs that read
// one request each, spread over the passes of the run.
constexpr double kMinFioMilliseconds = 400;
constexpr int kBaselineRuns = 3;

struct FioSetUp {
    int mLoops = 1;
    double mBaselineCpuSeconds = 0;
};
std::map<std::pair<int, int>, FioSetUp> sFioSetUps; // by (jobs, depth)

// The loops and the CPU time of the start-up for inJobs jobs at inDepth; false when fio fails.
bool SetUpFio(int inJobs, int inDepth, FioSetUp& outSetUp) {
    const auto known = sFioSetUps.find({inJobs, inDepth});
    if (known != sFioSetUps.end()) {
        outSetUp = known->second;
        return true;
    }
    FioRun run;
    std::vector<double> baselines;
    for (int index = 0; index < kBaselineRuns; ++index) {
        if (!RunFio(inJobs, inDepth, 1, true, run)) return false;
        baselines.push_back(run.mCpuSeconds);
    }
    std::sort(baselines.begin(), baselines.end());
    FioSetUp setUp;
    setUp.mBaselineCpuSeconds = baselines[baselines.size() / 2];
    // One warm pass, to see how many make kMinFioMilliseconds.
    if (DropFromPageCache(sFilePath) < 0 || !TeskBench::WarmPageCache(sFilePath) || !RunFio(inJobs, inDepth, 1, false, run))
        return false;
    setUp.mLoops = static_cast<int>(std::min(1000.0, std::max(1.0, std::ceil(kMinFioMilliseconds / run.mMilliseconds))));
    sFioSetUps[{inJobs, inDepth}] = setUp;
    outSetUp = setUp;
    return true;
}

void BM_Fio(benchmark::State& ioState, bool inCold) {
    if (sFio.empty()) {
        ioState.SkipWithError("fio is not on PATH");
        return;
    }
    const int depth = static_cast<int>(ioState.range(0));
    const std::map<int, int>& readers = inCold ? sReadersCold : sReadersWarm;
    const int jobs = readers.count(depth) != 0 ? readers.at(depth) : 1;
    FioSetUp setUp;
    if (!SetUpFio(jobs, depth, setUp)) {
        ioState.SkipWithError("fio failed or printed no figures");
        return;
    }
    const int loops = inCold ? 1 : setUp.mLoops;
    if (!inCold && !TeskBench::WarmPageCache(sFilePath)) {
        ioState.SkipWithError("the file cannot be read");
        return;
    }
    double cpuSeconds = 0;
    for (auto _ : ioState) {
        if (inCold && !MakeCold(ioState)) return;
        FioRun run;
        if (!RunFio(jobs, depth, loops, false, run)) {
            ioState.SkipWithError("fio failed or printed no figures");
            return;
        }
        // One pass, scaled to the whole file (the shares may leave a few requests' worth unread).
        const double wholeFile = static_cast<double>(FileBytes()) * loops / run.mBytes;
        ioState.SetIterationTime((run.mMilliseconds + 0.5) / 1000.0 / loops * wholeFile);
        cpuSeconds += std::max(0.0, run.mCpuSeconds - setUp.mBaselineCpuSeconds) / loops * wholeFile;
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * FileBytes()));
    SetCpuPerGiB(ioState, cpuSeconds, static_cast<double>(ioState.iterations() * FileBytes()));
    ioState.counters["jobs"] = jobs;
    ioState.counters["loops"] = loops;
}

void BM_Fio_IOUring(benchmark::State& ioState) { BM_Fio(ioState, false); }
void BM_Fio_IOUring_Cold(benchmark::State& ioState) { BM_Fio(ioState, true); }

// ---------------------------------------------------------------- our threads

// Opens a reader of the given kind and reads the last block, so that its
// threads are running; false when the reader cannot be opened.
bool ReadOnce(bool inUseThreadPool) {
    AsyncFileReader reader;
    (void)OpenReader(inUseThreadPool, reader);
    if (!reader.IsOpen()) return false;
    AsyncPass pass;
    pass.mReader = &reader;
    pass.mBuffers.emplace_back(new char[kRequestBytes]);
    pass.mNextOffset.store(FileBytes() - kRequestBytes);
    pass.mActive = 1;
    pass.mNumber = ++sPasses;
    if (!QueueNext(pass, 0)) return false;
    std::unique_lock<std::mutex> lock(pass.mMutex);
    pass.mEnded.wait(lock, [&] { return pass.mActive == 0; });
    return true;
}

// Counts the threads that each reader starts (the io_uring service's rings
// first; where there is no io_uring it falls back to the pool, and the pool
// then adds none), then the threads of the io_uring reader that run the
// reads of a pass at each depth, warm and cold (the most over a few passes).
void CountReaderThreads() {
    const std::size_t before = ThreadIds().size();
    const bool uring = ReadOnce(false);
    const std::size_t afterUring = ThreadIds().size();
    ReadOnce(true);
    const std::size_t afterPool = ThreadIds().size();
    if (uring) sUringThreads = std::max<int>(1, static_cast<int>(afterUring - before));
    sPoolThreads = std::max<int>(1, static_cast<int>(afterPool > afterUring ? afterPool - afterUring : afterUring - before));

    AsyncFileReader reader;
    (void)OpenReader(false, reader);
    if (!reader.IsOpen()) return;
    for (const int depth : {1, 8, 64}) {
        AsyncPass pass;
        pass.mReader = &reader;
        for (int slot = 0; slot < depth; ++slot) pass.mBuffers.emplace_back(new char[kRequestBytes]);
        int warm = 0;
        int cold = 0;
        TeskBench::WarmPageCache(sFilePath);
        for (int index = 0; index < 3; ++index) warm = std::max(warm, RunPass(pass, depth));
        for (int index = 0; index < 2; ++index) {
            if (DropFromPageCache(sFilePath) < 0) break;
            cold = std::max(cold, RunPass(pass, depth));
        }
        sReadersWarm[depth] = std::max(1, warm);
        sReadersCold[depth] = std::max(1, cold);
    }
    TeskBench::WarmPageCache(sFilePath);
}

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine()
             .Number("--size-mib", sSettings.sizeMiB, 1, "size of the file read, in MiB (default 256)")
             .Text("--dir", base, "where the file goes (default $TMPDIR or /tmp; not tmpfs, for the cold rows)")
             .Parse(argc, argv))
        return 1;

    const TeskBench::ScratchDirectory scratch(base, "tesk-asyncread");
    if (scratch.Path().empty()) {
        std::perror("making the scratch folder");
        return 1;
    }
    sFilePath = scratch.Path() + "/data.bin";
    sFio = FindOnPath("fio");
    std::cerr << "preparing a " << sSettings.sizeMiB << " MiB file at " << sFilePath << "; fio: "
              << (sFio.empty() ? "not found" : sFio) << "\n";
    // Into the page cache before anything is measured.
    if (!TeskBench::WriteFilledFile(sFilePath, FileBytes()) || !TeskBench::WarmPageCache(sFilePath)) {
        std::perror("writing the file");
        return 1;
    }

    CountReaderThreads();
    std::cerr << "reader threads: " << sUringThreads << " with io_uring, " << sPoolThreads
              << " in the pread pool; io_uring threads at work, warm / cold:";
    for (const int depth : {1, 8, 64})
        std::cerr << " depth " << depth << ": " << sReadersWarm[depth] << " / " << sReadersCold[depth] << ";";
    std::cerr << "\n";

    for (const int depth : {1, 8, 64}) {
        benchmark::RegisterBenchmark("BM_Tesk_IOUring", BM_Tesk_IOUring)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Tesk_PreadPool", BM_Tesk_PreadPool)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Fio_IOUring", BM_Fio_IOUring)->Arg(depth)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
        // Cold: every pass starts with the file out of the page cache, on both sides.
        benchmark::RegisterBenchmark("BM_Tesk_IOUring_Cold", BM_Tesk_IOUring_Cold)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
        benchmark::RegisterBenchmark("BM_Fio_IOUring_Cold", BM_Fio_IOUring_Cold)->Arg(depth)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
    }
    benchmark::RegisterBenchmark("BM_PreadThreads", BM_PreadThreads)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (sPoolThreads > 1)
        benchmark::RegisterBenchmark("BM_PreadThreads", BM_PreadThreads)->Arg(sPoolThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Throughput ratios from the times (above 1: ours is faster), then CPU per GiB (below 1: ours costs less).
    std::cout << "\nratios, tesk / other (min and median over paired repetitions); throughput above 1 is faster,\n"
                 "CPU per GiB below 1 is cheaper:\n";
    const auto print = [&](const std::string& inLabel, const std::string& inOurs, const std::string& inTheirs) {
        const TeskBench::PairedRatio speed = reporter.CounterRatio(inOurs, inTheirs, "bytes_per_second");
        if (!speed) return;
        std::printf("  %-58s throughput %s, CPU/GiB %s\n", inLabel.c_str(), speed.Text().c_str(),
                    reporter.CounterRatio(inOurs, inTheirs, "cpu_s_per_GiB").Text().c_str());
    };
    const std::string poolThreads = std::to_string(sPoolThreads);
    const auto fioLabel = [](const std::map<int, int>& inReaders, int inDepth) {
        const int jobs = inReaders.count(inDepth) != 0 ? inReaders.at(inDepth) : 1;
        return std::to_string(jobs) + (jobs == 1 ? " job" : " jobs") + " at depth " + std::to_string(inDepth);
    };
    for (const int depthNumber : {1, 8, 64}) {
        const std::string depth = std::to_string(depthNumber);
        print("io_uring / fio (" + fioLabel(sReadersWarm, depthNumber) + "), depth " + depth, "BM_Tesk_IOUring/" + depth,
              "BM_Fio_IOUring/" + depth);
        print("cold, io_uring / fio (" + fioLabel(sReadersCold, depthNumber) + "), depth " + depth,
              "BM_Tesk_IOUring_Cold/" + depth, "BM_Fio_IOUring_Cold/" + depth);
        print("io_uring / one pread thread, depth " + depth, "BM_Tesk_IOUring/" + depth, "BM_PreadThreads/1");
        print("pread pool / " + poolThreads + " pread threads, depth " + depth, "BM_Tesk_PreadPool/" + depth,
              "BM_PreadThreads/" + poolThreads);
    }
    benchmark::Shutdown();
    return 0;
}
