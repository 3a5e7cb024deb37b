// Sequential 4 KiB reads of one page-cached file, in the same run: through
// Tesk::File with a host's block cache installed (user-space blocks of 2 MiB)
// and straight from the descriptor, against what a user picks for buffered
// reads: stdio's fread with a 2 MiB setvbuf buffer (the same amount of
// user-space buffering as the cache), mmap with memcpy out of the mapping
// (the limit: no system call at all per read), and plain read(2) of 4 KiB
// (one system call per read). A last row copies out of 2 MiB blocks of the
// same memory recycler the cache uses, to part the File layer's own cost from
// that of the memory. Every row reads the same bytes in the same order into a
// buffer of the caller's (4 KiB per read unless --read-size says), and the
// copies in user space are the C library's memcpy. Prints the throughput ratios at the end as
// the min and median over paired repetitions (above 1: Tesk is faster).
//
//   FileBench [--size-mib=N] [--read-size=BYTES] [--dir=DIR] [benchmark flags]
//   (N defaults to 64, --file_mib=N is the same; BYTES, a power of two up to 65536, to 4096)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "BenchSupport.h"
#include "TeskFile.h"
#include "TeskFileBufferFactory.h"
#include "TeskFoundation.h"
#include "TeskPathUtils.h"

using namespace Tesk;

namespace {

constexpr std::size_t kMaxReadSize = 65536;
unsigned long sReadSize = 4096;  // bytes per read: a power of two, so reads tile the file and its blocks
constexpr std::size_t kStdioBuffer = 2u << 20; // the block cache's block size
unsigned long sFileMiB = 64;
std::string sNativePath;

// A host's cache as simple as it gets: every block of every file in one map.
class BenchFileBuffer : public TeskObject<BenchFileBuffer, IFileBuffer> {
public:
    // Holds references to the factory's map and mutex, so a buffer must not be used after its
    // factory is gone.
    explicit BenchFileBuffer(std::map<SInt64, RecycledMemoryPtr>& inBlocks, std::mutex& inMutex)
        : mBlocks(inBlocks), mMutex(inMutex) {}
    // The identity can be ignored because the file is written once, before any benchmark starts,
    // so a stored block does not go stale.
    Result SetFileIdentity(FileTime const&, String const&, UInt64 const&) override { return kSuccess; }
    // The offset alone is the key, so one factory must serve one file. emplace keeps the block
    // already stored if a second one arrives for the same offset.
    Result AddBlock(RecycledMemoryPtr const& inBlock, SInt64 inOffset) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mBlocks.emplace(inOffset, inBlock);
        return kSuccess;
    }
    // A block is a hit only if both its offset and its exact size match; a stored block of another
    // size counts as not found.
    Result FindBlock(SInt64 inOffset, UInt64 inSize, RecycledMemoryPtr& outBlock) override {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mBlocks.find(inOffset);
        if (found == mBlocks.end() || found->second->Size() != inSize) return eValueNotFound;
        outBlock = found->second;
        return kSuccess;
    }
    // Pinning needs no work, since blocks stay in the map until the factory is destroyed.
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
    // Guards mBlocks for every buffer made here, so they all lock the same mutex.
    std::mutex mMutex;
};

void BM_PlainRead(benchmark::State& ioState) {
    const int descriptor = ::open(sNativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        ioState.SkipWithError("open failed");
        return;
    }
    alignas(64) char buffer[kMaxReadSize];
    for (auto _ : ioState) {
        ssize_t got = ::read(descriptor, buffer, sReadSize);
        if (got == 0) {
            ::lseek(descriptor, 0, SEEK_SET);
            got = ::read(descriptor, buffer, sReadSize);
        }
        benchmark::DoNotOptimize(buffer[0]);
        if (got <= 0) ioState.SkipWithError("read failed");
    }
    ::close(descriptor);
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(sReadSize));
}

void BM_Fread2MiB(benchmark::State& ioState) {
    FILE* stream = std::fopen(sNativePath.c_str(), "rbe");
    std::vector<char> streamBuffer(kStdioBuffer);
    if (stream == nullptr || std::setvbuf(stream, streamBuffer.data(), _IOFBF, streamBuffer.size()) != 0) {
        if (stream != nullptr) std::fclose(stream);
        ioState.SkipWithError("fopen or setvbuf failed");
        return;
    }
    alignas(64) char buffer[kMaxReadSize];
    for (auto _ : ioState) {
        std::size_t got = std::fread(buffer, 1, sReadSize, stream);
        if (got == 0 && std::feof(stream)) {
            std::rewind(stream);
            got = std::fread(buffer, 1, sReadSize, stream);
        }
        benchmark::DoNotOptimize(buffer[0]);
        if (got == 0) ioState.SkipWithError("fread failed");
    }
    std::fclose(stream);
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(sReadSize));
}

void BM_MmapMemcpy(benchmark::State& ioState) {
    const int descriptor = ::open(sNativePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || status.st_size < static_cast<off_t>(sReadSize)) {
        if (descriptor >= 0) ::close(descriptor);
        ioState.SkipWithError("open failed");
        return;
    }
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapped == MAP_FAILED) {
        ioState.SkipWithError("mmap failed");
        return;
    }
    const char* const bytes = static_cast<const char*>(mapped);
    alignas(64) char buffer[kMaxReadSize];
    // The caller's buffer is seen from outside (as it is for the other rows,
    // whose reads are calls the compiler cannot see into), so every copy writes
    // all 4 KiB: without this the compiler may keep the one byte it is shown.
    // The size is opaque too, so the copy is the C library's memcpy, as in the
    // block cache, and not whatever inline form the compiler picks for 4096.
    char* caller = buffer;
    std::size_t copySize = sReadSize;
    benchmark::DoNotOptimize(caller);
    benchmark::DoNotOptimize(copySize);
    std::size_t offset = 0;
    for (auto _ : ioState) {
        if (offset + sReadSize > size) offset = 0;
        std::memcpy(caller, bytes + offset, copySize);
        offset += sReadSize;
        benchmark::ClobberMemory();
    }
    ::munmap(mapped, size);
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(sReadSize));
}

// The copy alone out of memory like the cache's: the file in 2 MiB blocks from
// the same memory recycler, 4 KiB copied per call as in BM_MmapMemcpy. The
// block cache against this is the cost of the File layer around the copy;
// this against BM_MmapMemcpy is what the memory itself costs (anonymous
// 4 KiB pages against the page cache's larger folios).
void BM_RecycledMemcpy(benchmark::State& ioState) {
    const int descriptor = ::open(sNativePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || status.st_size < static_cast<off_t>(sReadSize)) {
        if (descriptor >= 0) ::close(descriptor);
        ioState.SkipWithError("open failed");
        return;
    }
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    std::vector<RecycledMemoryPtr> blocks;
    for (std::size_t start = 0; start < size; start += kStdioBuffer) {
        blocks.push_back(boost::make_shared<RecycledMemory>(kStdioBuffer));
        const std::size_t want = std::min(kStdioBuffer, size - start);
        if (::pread(descriptor, blocks.back()->Data(), want, static_cast<off_t>(start)) != static_cast<ssize_t>(want)) {
            ::close(descriptor);
            ioState.SkipWithError("read failed");
            return;
        }
    }
    ::close(descriptor);
    alignas(64) char buffer[kMaxReadSize];
    char* caller = buffer;
    std::size_t copySize = sReadSize;
    benchmark::DoNotOptimize(caller);
    benchmark::DoNotOptimize(copySize);
    std::size_t offset = 0;
    for (auto _ : ioState) {
        if (offset + sReadSize > size) offset = 0;
        std::memcpy(caller, static_cast<const char*>(blocks[offset / kStdioBuffer]->Data()) + offset % kStdioBuffer,
                    copySize);
        offset += sReadSize;
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(sReadSize));
}

void ReadWithFile(benchmark::State& ioState, File& ioFile) {
    alignas(64) char buffer[kMaxReadSize];
    for (auto _ : ioState) {
        UInt32 got = 0;
        Result result = ioFile.Read(buffer, sReadSize, got);
        if (result == kSuccess && got == 0) {
            (void)ioFile.SetFilePointer(0, FilePointerMoveMethod::kBegin);
            result = ioFile.Read(buffer, sReadSize, got);
        }
        benchmark::DoNotOptimize(buffer[0]);
        if (result != kSuccess || got == 0) ioState.SkipWithError("read failed");
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(sReadSize));
}

void BM_TeskFileCached(benchmark::State& ioState) {
    // The factory owns the blocks its buffers share: keep it for the whole run.
    InterfaceRef<IFileBufferFactory, IFileBufferFactory> factory(new BenchFactory);
    // The factory is global and matters only while the file is opened. It is cleared right after
    // Create, before the result is checked, so that a failed open cannot leave it installed for
    // BM_TeskFileDirect.
    Foundation::SetFileBufferFactory(factory);
    // Declared after the factory, so it is destroyed first, while the blocks still exist.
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
BENCHMARK(BM_Fread2MiB);
BENCHMARK(BM_MmapMemcpy);
BENCHMARK(BM_RecycledMemcpy);
BENCHMARK(BM_TeskFileCached);
BENCHMARK(BM_TeskFileDirect);

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine()
             .Number("--size-mib", sFileMiB, 1, "size of the file read, in MiB (default 64)")
             .Number("--file_mib", sFileMiB, 1, "the same as --size-mib")
             .Number("--read-size", sReadSize, 1, "bytes per read, a power of two up to 65536 (default 4096)")
             .Text("--dir", base, "where the file goes (default $TMPDIR or /tmp)")
             .Parse(argc, argv))
        return 1;
    if (sReadSize > kMaxReadSize || (sReadSize & (sReadSize - 1)) != 0) {
        std::fprintf(stderr, "--read-size: a power of two up to %zu\n", kMaxReadSize);
        return 1;
    }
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
    std::printf("\nthroughput ratios, %lu MiB file, %lu-byte reads (min and median over paired repetitions;\n"
                "above 1: Tesk is faster):\n",
                sFileMiB, sReadSize);
    const struct {
        const char* mLabel;
        const char* mOurs;
        const char* mTheirs;
    } rows[] = {
        {"block cache / fread, 2 MiB setvbuf", "BM_TeskFileCached", "BM_Fread2MiB"},
        {"block cache / mmap + memcpy (the limit)", "BM_TeskFileCached", "BM_MmapMemcpy"},
        {"block cache / memcpy out of recycled blocks", "BM_TeskFileCached", "BM_RecycledMemcpy"},
        {"recycled blocks / mmap (the memory alone)", "BM_RecycledMemcpy", "BM_MmapMemcpy"},
        {"block cache / read(2)", "BM_TeskFileCached", "BM_PlainRead"},
        {"from the descriptor / read(2)", "BM_TeskFileDirect", "BM_PlainRead"},
    };
    for (const auto& row : rows)
        std::printf("  %-44s %s\n", row.mLabel, reporter.CounterRatio(row.mOurs, row.mTheirs, "bytes_per_second").Text().c_str());
    benchmark::Shutdown();
    return 0;
}
