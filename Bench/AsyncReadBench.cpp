// Asynchronous reads of one page-cached file in 64 KiB requests with 1, 8 and
// 64 requests under way: Tesk::AsyncFileReader through io_uring and through
// its pread pool, against a plain pread(2) loop and against fio with its
// io_uring engine (run as a subprocess when fio is on PATH; its own JSON
// figures are used, so its start-up is not counted). Each iteration reads the
// whole file once. Prints the throughput ratios at the end (aim: io_uring at
// depth 64 at least 0.9 of fio).
//
//   AsyncReadBench [--size-mib=N] [--dir=DIR] [benchmark flags]   (N defaults to 256; 1024 for 1 GiB)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "nuvacore/debug/DebugDatabase.h"
#include "TeskAsyncFileReader.h"

using namespace Tesk;

namespace {

constexpr UInt32 kRequestBytes = 64 * 1024;

struct Settings {
    unsigned long sizeMiB = 256;
    std::string base;
} sSettings;

std::string sFilePath;
std::string sFio; // the fio program, empty when there is none

UInt64 FileBytes() { return static_cast<UInt64>(sSettings.sizeMiB) << 20; }

String ToString(const std::string& inAscii) { return String(inAscii.begin(), inAscii.end()); }

bool WriteFile() {
    const int descriptor = ::open(sFilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    std::vector<char> chunk(1 << 20);
    for (std::size_t index = 0; index < chunk.size(); ++index) chunk[index] = static_cast<char>(index * 31 + 7);
    bool good = true;
    for (unsigned long mib = 0; mib < sSettings.sizeMiB && good; ++mib)
        good = ::write(descriptor, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    ::close(descriptor);
    return good;
}

// Reads the whole file once with pread, which also brings it into the page cache.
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
    const Result opened = AsyncFileReader::Open(ToString(sFilePath), reader);
    nuvacore::debug::DebugDatabase::Instance().RemoveEntry("Tesk.AsyncUseThreadPool");
    if (!reader.IsOpen()) {
        ioState.SkipWithError(("Open failed: " + std::to_string(opened)).c_str());
        return;
    }
    AsyncPass pass;
    pass.mReader = &reader;
    for (int slot = 0; slot < depth; ++slot) pass.mBuffers.emplace_back(new char[kRequestBytes]);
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
    reader.Close();
    if (pass.mFailed.load() || pass.mBytesRead.load() != FileBytes()) {
        ioState.SkipWithError("a read failed or came short");
        return;
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * FileBytes()));
}

void BM_Tesk_IOUring(benchmark::State& ioState) { BM_AsyncReader(ioState, false); }
void BM_Tesk_PreadPool(benchmark::State& ioState) { BM_AsyncReader(ioState, true); }

// ---------------------------------------------------------------- what users would pick instead

void BM_PreadLoop(benchmark::State& ioState) {
    const int descriptor = ::open(sFilePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        ioState.SkipWithError("open failed");
        return;
    }
    std::unique_ptr<char[]> buffer(new char[kRequestBytes]);
    UInt64 total = 0;
    for (auto _ : ioState) total = PreadPass(descriptor, buffer.get());
    ::close(descriptor);
    if (total != FileBytes()) {
        ioState.SkipWithError("the read came short");
        return;
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * FileBytes()));
}

// One fio run of one pass over the page-cached file (no invalidation); the
// iteration time is the bytes over fio's own bandwidth figure.
bool RunFio(int inDepth, double& outSeconds) {
    std::ostringstream command;
    command << sFio << " --name=asyncread --filename=" << sFilePath
            << " --ioengine=io_uring --rw=read --bs=64k --iodepth=" << inDepth << " --size=" << FileBytes()
            << " --invalidate=0 --output-format=json 2>/dev/null";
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
        const boost::property_tree::ptree& read = tree.get_child("jobs").begin()->second.get_child("read");
        const double bytes = read.get<double>("io_bytes");
        const double bandwidth = read.get<double>("bw_bytes");
        if (bytes <= 0 || bandwidth <= 0) return false;
        outSeconds = bytes / bandwidth;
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
    for (auto _ : ioState) {
        double seconds = 0;
        if (!RunFio(static_cast<int>(ioState.range(0)), seconds)) {
            ioState.SkipWithError("fio failed or printed no figures");
            return;
        }
        ioState.SetIterationTime(seconds);
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * FileBytes()));
}

// ---------------------------------------------------------------- report

// Prints the runs as usual, then the throughput ratios (above 1: ours is faster).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& inRuns) override {
        ConsoleReporter::ReportRuns(inRuns);
        for (const Run& run : inRuns)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::cout << "\nthroughput ratios (tesk / other; above 1 is faster):\n";
        for (const char* depth : {"1", "8", "64"}) {
            const std::string suffix = std::string("/") + depth;
            Ratio("io_uring / fio io_uring, depth " + std::string(depth), "BM_Tesk_IOUring" + suffix,
                  "BM_Fio_IOUring" + suffix);
            Ratio("io_uring / pread loop, depth " + std::string(depth), "BM_Tesk_IOUring" + suffix, "BM_PreadLoop");
            Ratio("pread pool / pread loop, depth " + std::string(depth), "BM_Tesk_PreadPool" + suffix,
                  "BM_PreadLoop");
        }
    }

private:
    void Ratio(const std::string& inLabel, const std::string& inOurs, const std::string& inTheirs) {
        const double ours = Find(inOurs);
        const double theirs = Find(inTheirs);
        if (ours > 0 && theirs > 0) std::printf("  %-44s %.3f\n", inLabel.c_str(), theirs / ours);
    }
    double Find(const std::string& inName) const {
        for (const auto& entry : mTimes)
            if (entry.first == inName || entry.first.compare(0, inName.size() + 1, inName + "/") == 0)
                return entry.second;
        return 0;
    }
    std::map<std::string, double> mTimes;
};

bool TakeFlag(const char* inArgument, const char* inName, std::string& outValue) {
    const std::size_t length = std::strlen(inName);
    if (std::strncmp(inArgument, inName, length) != 0 || inArgument[length] != '=') return false;
    outValue = inArgument + length + 1;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (TakeFlag(argv[i], "--size-mib", value))
            sSettings.sizeMiB = std::max(1ul, std::stoul(value));
        else if (TakeFlag(argv[i], "--dir", value))
            sSettings.base = value;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    if (sSettings.base.empty()) sSettings.base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = sSettings.base + "/tesk-asyncread-XXXXXX";
    const int made = ::mkstemp(&pattern[0]);
    if (made < 0) {
        std::perror("mkstemp");
        return 1;
    }
    ::close(made);
    sFilePath = pattern;
    sFio = FindOnPath("fio");
    std::cerr << "preparing a " << sSettings.sizeMiB << " MiB file at " << sFilePath << "; fio: "
              << (sFio.empty() ? "not found" : sFio) << "\n";
    if (!WriteFile()) {
        std::perror("writing the file");
        ::unlink(sFilePath.c_str());
        return 1;
    }
    {
        // Into the page cache before anything is measured.
        const int descriptor = ::open(sFilePath.c_str(), O_RDONLY | O_CLOEXEC);
        std::unique_ptr<char[]> buffer(new char[kRequestBytes]);
        if (descriptor >= 0) {
            (void)PreadPass(descriptor, buffer.get());
            ::close(descriptor);
        }
    }

    for (const int depth : {1, 8, 64}) {
        benchmark::RegisterBenchmark("BM_Tesk_IOUring", BM_Tesk_IOUring)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Tesk_PreadPool", BM_Tesk_PreadPool)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Fio_IOUring", BM_Fio_IOUring)->Arg(depth)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
    }
    benchmark::RegisterBenchmark("BM_PreadLoop", BM_PreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ::unlink(sFilePath.c_str());
    return 0;
}
