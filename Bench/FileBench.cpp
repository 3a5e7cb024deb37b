// Sequential 4 KiB reads of one file: through Tesk::File with a host's block
// cache installed, through Tesk::File straight from the descriptor, and with
// plain read(2), in the same run. Prints the throughput ratios at the end
// (aim: cached reads at least 0.9 of read()).
//
//   FileBench [--size-mib=N] [--dir=DIR] [benchmark flags]     (N defaults to 64;
//                                                            --file_mib=N is the same)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "TeskFile.h"
#include "TeskFoundation.h"
#include "TeskPathUtils.h"

using namespace Tesk;

namespace {

constexpr std::size_t kReadSize = 4096;
unsigned long sFileMiB = 64;
std::string sNativePath;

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
    const Result opened = file.Create(PathUtils::MakePathFromNative(sNativePath), FileAccessFlags::kRead, FileShareModeFlags::kShareRead,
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
    if (File::Open(PathUtils::MakePathFromNative(sNativePath), FileAccessFlags::kRead, file) != kSuccess) {
        ioState.SkipWithError("open failed");
        return;
    }
    ReadWithFile(ioState, file);
}

BENCHMARK(BM_PlainRead);
BENCHMARK(BM_TeskFileCached);
BENCHMARK(BM_TeskFileDirect);

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine()
             .Number("--size-mib", sFileMiB, 1, "size of the file read, in MiB (default 64)")
             .Number("--file_mib", sFileMiB, 1, "the same as --size-mib")
             .Text("--dir", base, "where the file goes (default $TMPDIR or /tmp)")
             .Parse(argc, argv))
        return 1;
    const TeskBench::ScratchDirectory scratch(base, "tesk-filebench");
    if (scratch.Path().empty()) {
        std::perror("making the scratch folder");
        return 1;
    }
    sNativePath = scratch.Path() + "/data.bin";
    if (!TeskBench::WriteFilledFile(sNativePath, std::uint64_t(sFileMiB) << 20) ||
        !TeskBench::WarmPageCache(sNativePath)) {
        std::perror("writing the test file");
        return 1;
    }
    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.Counter("BM_PlainRead", "bytes_per_second");
    if (plain > 0) {
        std::printf("\nthroughput relative to read(2), %lu MiB file, %zu-byte reads:\n", sFileMiB, kReadSize);
        std::printf("  Tesk::File through the block cache: %.2fx (aim >= 0.9x)\n",
                    reporter.Counter("BM_TeskFileCached", "bytes_per_second") / plain);
        std::printf("  Tesk::File from the descriptor:     %.2fx\n",
                    reporter.Counter("BM_TeskFileDirect", "bytes_per_second") / plain);
    }
    benchmark::Shutdown();
    return 0;
}
