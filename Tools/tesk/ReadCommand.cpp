// tesk read: reads a file through the asynchronous reader and prints the throughput.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "TeskAsyncFileReader.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "ToolSupport.h"

namespace {

using Tesk::Result;
using Tesk::UInt32;
using Tesk::UInt64;

// The whole read: each of the depth slots keeps one request under way and,
// from its completion routine, queues the next block until the end of the
// file. The end is where a read comes back short, not the size the file's
// status gives (files of /proc say 0 and hold more; a file may grow).
struct ReadRun {
    std::atomic<UInt64> mEnd{~UInt64{0}};
    UInt32 mBlock = 0;
    std::vector<std::unique_ptr<char[]>> mBuffers;
    std::atomic<UInt64> mNextOffset{0};
    std::atomic<UInt64> mBytesRead{0};
    std::atomic<bool> mFailed{false};
    std::atomic<UInt64> mFailedOffset{0};

    std::mutex mMutex;
    std::condition_variable mSlotEnded;
    int mActiveSlots = 0;

    // Declared last so that it is destroyed first: its destructor waits for the routines.
    Tesk::AsyncFileReader mReader;
};

void OnBlockRead(Tesk::AsyncFileReader const*, UInt64 inOffset, UInt32, UInt32 inBytesRead, void*, void* inRun,
                 void* inSlot, void*, Result inResult);

// Queues the next block into inSlot's buffer; false when there is none left
// (or the run stops), so that the slot ends.
bool QueueNext(ReadRun& ioRun, std::size_t inSlot) {
    if (ioRun.mFailed.load() || tesk::Interrupted()) return false;
    const UInt64 offset = ioRun.mNextOffset.fetch_add(ioRun.mBlock);
    if (offset >= ioRun.mEnd.load()) return false;
    const UInt32 length = ioRun.mBlock;
    const Result queued = ioRun.mReader.QueueReadRequest(offset, length, ioRun.mBuffers[inSlot].get(), OnBlockRead,
                                                         &ioRun, reinterpret_cast<void*>(inSlot), nullptr);
    if (Tesk::ResultSucceeded(queued)) return true;
    ioRun.mFailedOffset.store(offset);
    ioRun.mFailed.store(true);
    return false;
}

void EndSlot(ReadRun& ioRun) {
    std::lock_guard<std::mutex> lock(ioRun.mMutex);
    --ioRun.mActiveSlots;
    ioRun.mSlotEnded.notify_all();
}

void OnBlockRead(Tesk::AsyncFileReader const*, UInt64 inOffset, UInt32 inRequested, UInt32 inBytesRead, void*,
                 void* inRun, void* inSlot, void*, Result inResult) {
    ReadRun& run = *static_cast<ReadRun*>(inRun);
    run.mBytesRead.fetch_add(inBytesRead);
    if (Tesk::ResultSucceeded(inResult) && inBytesRead < inRequested) {
        UInt64 end = run.mEnd.load();
        while (inOffset + inBytesRead < end && !run.mEnd.compare_exchange_weak(end, inOffset + inBytesRead)) {
        }
    }
    if (!Tesk::ResultSucceeded(inResult)) {
        run.mFailedOffset.store(inOffset);
        run.mFailed.store(true);
    }
    if (!QueueNext(run, reinterpret_cast<std::size_t>(inSlot))) EndSlot(run);
}

void DrawBar(UInt64 inDone, UInt64 inTotal) {
    tesk::DrawProgressBar(inTotal == 0 ? 100 : static_cast<int>(std::min<UInt64>(inDone, inTotal) * 100 / inTotal));
}

// "0.004 s: 1.2 MiB/s", the rate in the unit that suits it; a read too quick
// for the clock gets no rate.
std::string Throughput(UInt64 inBytes, double inSeconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(inSeconds < 0.01 ? 6 : 3) << inSeconds << " s: ";
    if (inSeconds <= 0) return text.str() + "too quick to measure";
    std::string rate = tesk::HumanSize(static_cast<unsigned long long>(static_cast<double>(inBytes) / inSeconds));
    return text.str() + rate + "/s";
}

int ReadCommand(const std::string& inPath, UInt64 inBlock, int inDepth) {
    const Tesk::String path = Tesk::PathUtils::MakePathFromNative(inPath);
    const std::string what = "cannot read " + tesk::Quote(inPath);
    // The reader answers the same for nothing there and a directory: look first.
    int error = 0;
    const tesk::Kind kind = tesk::KindAt(inPath, true, &error);
    if (kind == tesk::Kind::kNone) return tesk::ReportSystemError("read", what, error);
    if (kind == tesk::Kind::kDirectory) return tesk::Report("read", what + ": is a directory");
    // The reader reads by offset: a FIFO or a socket has none (and a FIFO would
    // keep the open waiting for a writer).
    struct stat status = {};
    if (::stat(inPath.c_str(), &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        return tesk::Report("read", what + (S_ISFIFO(status.st_mode) ? ": is a FIFO" : ": is a socket") +
                                        ", which cannot be read by offset");
    // Opened without waiting, in case it became one since.
    const int probe = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (probe < 0) return tesk::ReportSystemError("read", what, errno);
    ::close(probe);
    auto run = std::make_unique<ReadRun>();
    Tesk::ClearLastSystemError();
    const Result opened = Tesk::AsyncFileReader::Open(path, run->mReader);
    if (!run->mReader.IsOpen()) return tesk::ReportFailure("read", what, opened);
    // The size is a hint for the progress bar and the number of slots only.
    UInt64 size = 0;
    if (!Tesk::ResultSucceeded(Tesk::File::SizeOnDisk(path, size))) size = 0;
    run->mBlock = static_cast<UInt32>(inBlock);
    const UInt64 blocks = std::max<UInt64>(1, (size + inBlock - 1) / inBlock);
    const std::size_t slots = static_cast<std::size_t>(std::min<UInt64>(static_cast<UInt64>(inDepth), blocks));
    try {
        for (std::size_t slot = 0; slot < slots; ++slot) run->mBuffers.emplace_back(new char[inBlock]);
    } catch (const std::bad_alloc&) {
        std::cerr << "tesk read: not enough memory for " << slots << " buffers of " << inBlock << " bytes\n";
        return 1;
    }

    tesk::ScInterruptible interruptible;

    const bool showBar = ::isatty(STDERR_FILENO) != 0;
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(run->mMutex);
        run->mActiveSlots = static_cast<int>(slots);
    }
    for (std::size_t slot = 0; slot < slots; ++slot)
        if (!QueueNext(*run, slot)) EndSlot(*run);
    {
        std::unique_lock<std::mutex> lock(run->mMutex);
        while (run->mActiveSlots > 0) {
            run->mSlotEnded.wait_for(lock, std::chrono::milliseconds(100));
            if (showBar) DrawBar(run->mBytesRead.load(), size);
        }
    }
    run->mReader.Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (showBar) {
        DrawBar(run->mBytesRead.load(), std::max(size, run->mBytesRead.load()));
        std::cerr << '\n';
    }

    const UInt64 bytes = run->mBytesRead.load();
    if (run->mFailed.load()) {
        return tesk::ReportFailure("read", "reading " + tesk::Quote(inPath) + " failed at offset " +
                                               std::to_string(run->mFailedOffset.load()),
                                   Tesk::eUnknown);
    }
    if (tesk::Interrupted()) {
        tesk::Report("read", "interrupted after " + std::to_string(bytes) + " bytes");
        return tesk::kExitInterrupted;
    }
    std::cout << "read " << bytes << " bytes in " << Throughput(bytes, seconds) << " (block " << inBlock
              << ", depth " << inDepth << ")\n";
    return 0;
}

void SetUpReadCommand(CLI::App& ioApp, int& ioExitCode) {
    struct ReadOptions {
        std::string path;
        UInt64 block = 1024 * 1024;
        int depth = 8;
    };
    auto options = std::make_shared<ReadOptions>();
    CLI::App* read = ioApp.add_subcommand("read", "Read FILE through the asynchronous reader and print the "
                                                  "throughput; Ctrl-C stops");
    read->add_option("FILE", options->path, "File to read")->required();
    read->add_option("--block", options->block, "Bytes per request (suffixes K, M, G in powers of 1024; "
                                                "default 1M)")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(UInt64{1}, UInt64{1024} * 1024 * 1024));
    read->add_option("--depth", options->depth, "Requests under way at once (default 8)")
        ->check(CLI::Range(1, 4096));
    read->callback([options, &ioExitCode] { ioExitCode = ReadCommand(options->path, options->block, options->depth); });
}

const tesk::RegisterCommand sReadCommand(SetUpReadCommand);

} // namespace
