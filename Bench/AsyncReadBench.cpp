// Asynchronous reads of one page-cached file in 64 KiB requests with 1, 8 and
// 64 requests under way, each iteration reading the whole file once:
// Tesk::AsyncFileReader through io_uring and through its pread pool, against
// - fio with its io_uring engine, run as a subprocess when fio is on PATH,
//   with --mem=mmap and as many jobs as the reader has threads working on the
//   requests (never more than the requests under way), the requests under way
//   shared out among them; fio's own figures are used, so its start-up is not
//   counted;
// - as many plain pread(2) threads as the pread pool has (for the pool), and
//   one pread thread (the simplest thing a user writes).
// Beside each throughput: CPU seconds per GiB (the whole process's CPU time
// for ours and the pread threads, fio's own user and system time for fio).
// Prints the ratios at the end as min and median over paired repetitions.
//
//   AsyncReadBench [--size-mib=N] [--dir=DIR] [benchmark flags]   (N defaults to 256; 1024 for 1 GiB)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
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

using namespace Tesk;

namespace {

constexpr UInt32 kRequestBytes = 64 * 1024;

struct Settings {
    unsigned long sizeMiB = 256;
    std::string base;
} sSettings;

std::string sFilePath;
std::string sFio; // the fio program, empty when there is none
int sUringThreads = 1; // the threads that work on io_uring requests
int sPoolThreads = 1;  // the threads of the pread pool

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

// The names of this process's threads.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (const struct dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    ::closedir(tasks);
    return names;
}

// Sets the CPU-seconds-per-GiB counter from the run's CPU time.
void SetCpuPerGiB(benchmark::State& ioState, double inCpuSeconds, double inBytes) {
    if (inBytes > 0) ioState.counters["cpu_s_per_GiB"] = inCpuSeconds / (inBytes / kGiB);
}

double ProcessCpuSeconds() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
};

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
    pass.mBytesRead.fetch_add(inBytesRead, std::memory_order_relaxed);
    if (inResult != kSuccess) pass.mFailed.store(true);
    if (!QueueNext(pass, reinterpret_cast<std::size_t>(inSlot))) EndSlot(pass);
}

void BM_AsyncReader(benchmark::State& ioState, bool inUseThreadPool) {
    const int depth = static_cast<int>(ioState.range(0));
    nuvacore::debug::DebugDatabase::Instance().SetEntry("Tesk.AsyncUseThreadPool", inUseThreadPool ? "true" : "false");
    AsyncFileReader reader;
    const Result opened = AsyncFileReader::Open(PathUtils::MakePathFromNative(sFilePath), reader);
    nuvacore::debug::DebugDatabase::Instance().RemoveEntry("Tesk.AsyncUseThreadPool");
    if (!reader.IsOpen()) {
        ioState.SkipWithError(("Open failed: " + std::to_string(opened)).c_str());
        return;
    }
    AsyncPass pass;
    pass.mReader = &reader;
    for (int slot = 0; slot < depth; ++slot) pass.mBuffers.emplace_back(new char[kRequestBytes]);
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : ioState) {
        pass.mNextOffset.store(0);
        pass.mBytesRead.store(0);
        {
            std::lock_guard<std::mutex> lock(pass.mMutex);
            pass.mActive = depth;
        }
        for (int slot = 0; slot < depth; ++slot)
            if (!QueueNext(pass, static_cast<std::size_t>(slot))) EndSlot(pass);
        std::unique_lock<std::mutex> lock(pass.mMutex);
        pass.mEnded.wait(lock, [&] { return pass.mActive == 0; });
    }
    const double cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    reader.Close();
    if (pass.mFailed.load() || pass.mBytesRead.load() != FileBytes()) {
        ioState.SkipWithError("a read failed or came short");
        return;
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * FileBytes()));
    SetCpuPerGiB(ioState, cpuSeconds, static_cast<double>(ioState.iterations() * FileBytes()));
}

void BM_Tesk_IOUring(benchmark::State& ioState) { BM_AsyncReader(ioState, false); }
void BM_Tesk_PreadPool(benchmark::State& ioState) { BM_AsyncReader(ioState, true); }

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

// The fio jobs for inDepth requests under way: as many as the reader's
// threads, never more than the requests; the requests shared out among them.
int FioJobs(int inDepth) { return std::max(1, std::min(inDepth, sUringThreads)); }

// One fio run of one pass over the page-cached file (no invalidation), its
// jobs reading one share each. outSeconds: the time for the whole file at
// fio's bandwidth (its bytes over the longest job's run time);
// outCpuSeconds: the jobs' user and system time, scaled the same way.
bool RunFio(int inDepth, double& outSeconds, double& outCpuSeconds) {
    const int jobs = FioJobs(inDepth);
    const int depth = std::max(1, (inDepth + jobs - 1) / jobs);
    // Whole requests, rounded down: a share past the end would make fio lengthen the file.
    const UInt64 share = std::max<UInt64>(kRequestBytes, FileBytes() / static_cast<UInt64>(jobs) / kRequestBytes * kRequestBytes);
    std::ostringstream command;
    command << sFio << " --name=asyncread --filename=" << sFilePath
            << " --ioengine=io_uring --rw=read --bs=64k --mem=mmap --iodepth=" << depth << " --numjobs=" << jobs
            << " --size=" << share << " --offset_increment=" << share << " --invalidate=0 --output-format=json 2>/dev/null";
    FILE* pipe = ::popen(command.str().c_str(), "r");
    if (pipe == nullptr) return false;
    std::string output;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    if (::pclose(pipe) != 0) return false;
    const std::size_t start = output.find('{'); // fio may print notes before the JSON
    if (start == std::string::npos) return false;
    try {
        std::istringstream json(output.substr(start));
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(json, tree);
        double bytes = 0;
        double longestMilliseconds = 0;
        double cpuSeconds = 0;
        for (const auto& job : tree.get_child("jobs")) {
            const double runtime = job.second.get<double>("job_runtime"); // milliseconds
            bytes += job.second.get<double>("read.io_bytes");
            longestMilliseconds = std::max(longestMilliseconds, runtime);
            // Percentages of the job's run time.
            cpuSeconds += (job.second.get<double>("usr_cpu") + job.second.get<double>("sys_cpu")) / 100.0 * runtime / 1000.0;
        }
        // The shares may leave a few requests' worth unread: scaled to the whole file.
        if (bytes <= 0 || longestMilliseconds <= 0) return false;
        outSeconds = longestMilliseconds / 1000.0 * static_cast<double>(FileBytes()) / bytes;
        outCpuSeconds = cpuSeconds * static_cast<double>(FileBytes()) / bytes;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void BM_Fio_IOUring(benchmark::State& ioState) {
    if (sFio.empty()) {
        ioState.SkipWithError("fio is not on PATH");
        return;
    }
    double cpuSeconds = 0;
    for (auto _ : ioState) {
        double seconds = 0;
        double cpu = 0;
        if (!RunFio(static_cast<int>(ioState.range(0)), seconds, cpu)) {
            ioState.SkipWithError("fio failed or printed no figures");
            return;
        }
        cpuSeconds += cpu;
        ioState.SetIterationTime(seconds);
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * FileBytes()));
    SetCpuPerGiB(ioState, cpuSeconds, static_cast<double>(ioState.iterations() * FileBytes()));
    ioState.counters["jobs"] = FioJobs(static_cast<int>(ioState.range(0)));
}

// Reads the first block through a reader of the given kind, so that its
// threads are running; false when the reader cannot be opened.
bool ReadOnce(bool inUseThreadPool) {
    nuvacore::debug::DebugDatabase::Instance().SetEntry("Tesk.AsyncUseThreadPool", inUseThreadPool ? "true" : "false");
    AsyncFileReader reader;
    (void)AsyncFileReader::Open(PathUtils::MakePathFromNative(sFilePath), reader);
    nuvacore::debug::DebugDatabase::Instance().RemoveEntry("Tesk.AsyncUseThreadPool");
    if (!reader.IsOpen()) return false;
    AsyncPass pass;
    pass.mReader = &reader;
    pass.mBuffers.emplace_back(new char[kRequestBytes]);
    pass.mNextOffset.store(FileBytes() - kRequestBytes);
    pass.mActive = 1;
    if (!QueueNext(pass, 0)) return false;
    std::unique_lock<std::mutex> lock(pass.mMutex);
    pass.mEnded.wait(lock, [&] { return pass.mActive == 0; });
    return true;
}

// Counts the threads that reading starts: the pool's are named after it;
// io_uring adds its ring threads to them.
void CountReaderThreads() {
    const std::size_t before = ThreadNames().size();
    if (ReadOnce(false)) sUringThreads = std::max<int>(1, static_cast<int>(ThreadNames().size() - before));
    ReadOnce(true);
    const std::vector<std::string> names = ThreadNames();
    const int pool = static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& inName) {
        return inName.compare(0, 10, "Tesk.Async") == 0;
    }));
    if (pool > 0) sPoolThreads = pool;
    if (sUringThreads < sPoolThreads) sUringThreads = sPoolThreads;
}

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine()
             .Number("--size-mib", sSettings.sizeMiB, 1, "size of the file read, in MiB (default 256)")
             .Text("--dir", base, "where the file goes (default $TMPDIR or /tmp)")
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
    std::cerr << "reader threads: " << sUringThreads << " with io_uring, " << sPoolThreads << " in the pread pool\n";

    for (const int depth : {1, 8, 64}) {
        benchmark::RegisterBenchmark("BM_Tesk_IOUring", BM_Tesk_IOUring)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Tesk_PreadPool", BM_Tesk_PreadPool)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Fio_IOUring", BM_Fio_IOUring)->Arg(depth)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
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
        std::printf("  %-50s throughput %s, CPU/GiB %s\n", inLabel.c_str(), speed.Text().c_str(),
                    reporter.CounterRatio(inOurs, inTheirs, "cpu_s_per_GiB").Text().c_str());
    };
    const std::string poolThreads = std::to_string(sPoolThreads);
    for (const std::string depth : {"1", "8", "64"}) {
        print("io_uring / fio (" + std::to_string(FioJobs(std::stoi(depth))) + " jobs, mmap), depth " + depth,
              "BM_Tesk_IOUring/" + depth, "BM_Fio_IOUring/" + depth);
        print("io_uring / one pread thread, depth " + depth, "BM_Tesk_IOUring/" + depth, "BM_PreadThreads/1");
        print("pread pool / " + poolThreads + " pread threads, depth " + depth, "BM_Tesk_PreadPool/" + depth,
              "BM_PreadThreads/" + poolThreads);
    }
    benchmark::Shutdown();
    return 0;
}
