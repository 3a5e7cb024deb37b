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
#include <unistd.h>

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

    for (const int depth : {1, 8, 64}) {
        benchmark::RegisterBenchmark("BM_Tesk_IOUring", BM_Tesk_IOUring)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Tesk_PreadPool", BM_Tesk_PreadPool)->Arg(depth)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_Fio_IOUring", BM_Fio_IOUring)->Arg(depth)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
    }
    benchmark::RegisterBenchmark("BM_PreadLoop", BM_PreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Throughput ratios from the times: above 1, ours is faster.
    std::cout << "\nthroughput ratios (tesk / other; above 1 is faster):\n";
    const auto print = [&](const std::string& inLabel, const std::string& inOurs, const std::string& inTheirs) {
        const double ratio = reporter.Ratio(reporter.Seconds(inTheirs), reporter.Seconds(inOurs));
        if (ratio > 0) std::printf("  %-44s %.3f\n", inLabel.c_str(), ratio);
    };
    for (const std::string depth : {"1", "8", "64"}) {
        print("io_uring / fio io_uring, depth " + depth, "BM_Tesk_IOUring/" + depth, "BM_Fio_IOUring/" + depth);
        print("io_uring / pread loop, depth " + depth, "BM_Tesk_IOUring/" + depth, "BM_PreadLoop");
        print("pread pool / pread loop, depth " + depth, "BM_Tesk_PreadPool/" + depth, "BM_PreadLoop");
    }
    benchmark::Shutdown();
    return 0;
}
