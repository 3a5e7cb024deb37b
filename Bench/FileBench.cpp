// Sequential 4 KiB reads of one file: through Tesk::File with a host's block
// cache installed, through Tesk::File straight from the descriptor, and with
// plain read(2), in the same run. Prints the throughput ratios at the end
// (aim: cached reads at least 0.9 of read()).
//
//   FileBench [--file_mib=N] [benchmark flags]     (N defaults to 64)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "TeskFile.h"
#include "TeskFoundation.h"

using namespace Tesk;

namespace {

constexpr std::size_t kReadSize = 4096;
std::size_t sFileBytes = std::size_t(64) << 20;
std::string sNativePath;

String ToString(const std::string& inAscii) { return String(inAscii.begin(), inAscii.end()); }

// A host's cache as simple as it gets: every block of every file in one map.
class BenchFileBuffer : public TeskObject<BenchFileBuffer, IFileBuffer> {
public:
    explicit BenchFileBuffer(std::map<SInt64, RecycledMemoryPtr>& inBlocks, std::mutex& inMutex)
        : mBlocks(inBlocks), mMutex(inMutex) {}
    Result SetFileIdentity(FileTime const&, String const&, UInt64 const&) override { return kSuccess; }
    Result AddBlock(RecycledMemoryPtr const& inBlock, SInt64 inOffset) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mBlocks.emplace(inOffset, inBlock);
        return kSuccess;
    }
    Result FindBlock(SInt64 inOffset, UInt64 inSize, RecycledMemoryPtr& outBlock) override {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mBlocks.find(inOffset);
        if (found == mBlocks.end() || found->second->Size() != inSize) return eValueNotFound;
        outBlock = found->second;
        return kSuccess;
    }
    Result UnpinBlock(SInt64, UInt64) override { return kSuccess; }
    Result PinBlock(SInt64, UInt64) override { return kSuccess; }

private:
    std::map<SInt64, RecycledMemoryPtr>& mBlocks;
    std::mutex& mMutex;
};

class BenchFactory : public TeskObject<BenchFactory, IFileBufferFactory> {
public:
    InterfaceRef<IFileBuffer, IFileBuffer> CreateFileBuffer() override {
        return InterfaceRef<IFileBuffer, IFileBuffer>(new BenchFileBuffer(mBlocks, mMutex));
    }

private:
    std::map<SInt64, RecycledMemoryPtr> mBlocks;
    std::mutex mMutex;
};

bool MakeFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tesk-filebench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) return false;
    sNativePath = name.data();
    std::vector<char> chunk(1 << 20);
    for (std::size_t index = 0; index < chunk.size(); ++index) chunk[index] = char(index * 31 + 7);
    bool written = true;
    for (std::size_t done = 0; done < sFileBytes && written; done += chunk.size())
        written = ::write(descriptor, chunk.data(), chunk.size()) == ssize_t(chunk.size());
    ::close(descriptor);
    return written;
}

void BM_PlainRead(benchmark::State& ioState) {
    const int descriptor = ::open(sNativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        ioState.SkipWithError("open failed");
        return;
    }
    char buffer[kReadSize];
    for (auto _ : ioState) {
        ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got == 0) {
            ::lseek(descriptor, 0, SEEK_SET);
            got = ::read(descriptor, buffer, sizeof buffer);
        }
        benchmark::DoNotOptimize(buffer[0]);
        if (got <= 0) ioState.SkipWithError("read failed");
    }
    ::close(descriptor);
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(kReadSize));
}

void ReadWithFile(benchmark::State& ioState, File& ioFile) {
    char buffer[kReadSize];
    for (auto _ : ioState) {
        UInt32 got = 0;
        Result result = ioFile.Read(buffer, sizeof buffer, got);
        if (result == kSuccess && got == 0) {
            ioFile.SetFilePointer(0, FilePointerMoveMethod::kBegin);
            result = ioFile.Read(buffer, sizeof buffer, got);
        }
        benchmark::DoNotOptimize(buffer[0]);
        if (result != kSuccess || got == 0) ioState.SkipWithError("read failed");
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(kReadSize));
}

void BM_TeskFileCached(benchmark::State& ioState) {
    // The factory owns the blocks its buffers share: keep it for the whole run.
    InterfaceRef<IFileBufferFactory, IFileBufferFactory> factory(new BenchFactory);
    Foundation::SetFileBufferFactory(factory);
    File file;
    const Result opened = file.Create(ToString(sNativePath), FileAccessFlags::kRead, FileShareModeFlags::kShareRead,
                                      FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false);
    Foundation::SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory>());
    if (opened != kSuccess) {
        ioState.SkipWithError("open failed");
        return;
    }
    ReadWithFile(ioState, file);
}

void BM_TeskFileDirect(benchmark::State& ioState) {
    File file;
    if (File::Open(ToString(sNativePath), FileAccessFlags::kRead, file) != kSuccess) {
        ioState.SkipWithError("open failed");
        return;
    }
    ReadWithFile(ioState, file);
}

BENCHMARK(BM_PlainRead);
BENCHMARK(BM_TeskFileCached);
BENCHMARK(BM_TeskFileDirect);

// Shows the usual table and remembers each benchmark's throughput.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& inRuns) override {
        ConsoleReporter::ReportRuns(inRuns);
        for (const Run& run : inRuns) {
            auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end() && run.run_type == Run::RT_Iteration)
                mThroughput[run.benchmark_name()] = found->second.value;
        }
    }
    double Throughput(const std::string& inName) const {
        auto found = mThroughput.find(inName);
        return found == mThroughput.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> mThroughput;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments;
    for (int index = 0; index < argc; ++index) {
        if (std::strncmp(argv[index], "--file_mib=", 11) == 0)
            sFileBytes = std::size_t(std::max(1L, std::strtol(argv[index] + 11, nullptr, 10))) << 20;
        else
            arguments.push_back(argv[index]);
    }
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (!MakeFile()) {
        std::fprintf(stderr, "could not write the test file\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.Throughput("BM_PlainRead");
    if (plain > 0) {
        std::printf("\nthroughput relative to read(2), %zu MiB file, %zu-byte reads:\n", sFileBytes >> 20, kReadSize);
        std::printf("  Tesk::File through the block cache: %.2fx (aim >= 0.9x)\n",
                    reporter.Throughput("BM_TeskFileCached") / plain);
        std::printf("  Tesk::File from the descriptor:     %.2fx\n", reporter.Throughput("BM_TeskFileDirect") / plain);
    }
    ::unlink(sNativePath.c_str());
    benchmark::Shutdown();
    return 0;
}
