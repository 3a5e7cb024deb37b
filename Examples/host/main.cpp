// tesk-host: a small host that uses the library the way a module of the suite
// does. It starts the library and makes its application object, loads the
// plug-in bundle built beside it and calls the plug-in's exported function,
// registers the directory table of its own resources and expands a name, reads
// a preference under its base key, reads a large file in the background on a
// shared work queue through the asynchronous reader while it shows the
// progress, waits for the queue with a flush, gives the time the read took as
// timecode, says what it did in a few lines, and stops the library. A failure
// goes to standard error and ends the run (exit 1).
//
//   tesk-host [FILE]    reads FILE, or without it a 64 MiB file that it
//                       writes into a fresh temporary folder and removes after.
//
// It expects what its build puts beside it (Examples/host/CMakeLists.txt):
// PlugIns/TeskHostPlugIn.bundle and its own resource file tesk-host.rsrc. The
// user's preference ReadDepth (an integer, 1 to 64, under
// Software\Norvane\tesk-host\1.0\) sets how many reads are under way at once.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TeskApplication.h"
#include "TeskAsyncFileReader.h"
#include "TeskDirectoryRegistry.h"
#include "TeskException.h"
#include "TeskFoundation.h"
#include "TeskModule.h"
#include "TeskRegistryKey.h"
#include "TeskRegistryPaths.h"
#include "TeskResult.h"
#include "TeskSharedThreadedWorkQueue.h"
#include "TeskStringConversions.h"
#include "TeskSystemInfo.h"
#include "TeskTimecode.h"

namespace {

using namespace Tesk;
using Clock = std::chrono::steady_clock;

constexpr UInt32 kBlockSize = 1 << 20; // bytes per read
constexpr UInt32 kDefaultDepth = 8;    // reads under way at once, unless the preference says otherwise
constexpr UInt32 kMaxDepth = 64;
constexpr UInt64 kScratchFileSize = 64ull << 20;

// What the background read shares with the host's thread.
struct ReadState {
    UInt64 mSize = 0;
    std::atomic<UInt64> mNextOffset{0};
    std::atomic<UInt64> mBytesRead{0};
    std::atomic<UInt64> mByteSum{0}; // the sum of all bytes, to check the data
    std::atomic<bool> mFailed{false};
    std::atomic<bool> mDone{false};
    std::vector<std::unique_ptr<unsigned char[]>> mBuffers;
    Result mOpenResult = kSuccess;
    std::string mPath;
};

// Queues the next block of the file into buffer inSlot; false at the end.
bool QueueNext(AsyncFileReader& ioReader, ReadState& ioState, std::size_t inSlot);

void BlockRead(AsyncFileReader const* inReader, UInt64, UInt32, UInt32 inBytesRead, void* inBuffer, void* inState,
               void* inSlot, void*, Result inResult) {
    ReadState& state = *static_cast<ReadState*>(inState);
    if (!ResultSucceeded(inResult)) state.mFailed = true;
    const unsigned char* bytes = static_cast<const unsigned char*>(inBuffer);
    UInt64 sum = 0;
    for (UInt32 index = 0; index < inBytesRead; ++index) sum += bytes[index];
    state.mByteSum += sum;
    state.mBytesRead += inBytesRead;
    // Routines may queue further reads on their own reader.
    (void)QueueNext(*const_cast<AsyncFileReader*>(inReader), state, reinterpret_cast<std::size_t>(inSlot));
}

bool QueueNext(AsyncFileReader& ioReader, ReadState& ioState, std::size_t inSlot) {
    const UInt64 offset = ioState.mNextOffset.fetch_add(kBlockSize);
    if (offset >= ioState.mSize || ioState.mFailed) return false;
    const Result queued = ioReader.QueueReadRequest(offset, kBlockSize, ioState.mBuffers[inSlot].get(), &BlockRead,
                                                    &ioState, reinterpret_cast<void*>(inSlot), nullptr);
    if (!ResultSucceeded(queued)) ioState.mFailed = true;
    return ResultSucceeded(queued);
}

// The work request that runs on a thread of the shared queue.
class ReadFileRequest final : public TeskObject<ReadFileRequest, IThreadedQueueRequest> {
public:
    explicit ReadFileRequest(ReadState& ioState) : mState(ioState) {}
    void Process() override {
        AsyncFileReader reader;
        mState.mOpenResult = AsyncFileReader::Open(MakeString(mState.mPath), reader);
        if (reader.IsOpen()) {
            for (std::size_t slot = 0; slot < mState.mBuffers.size(); ++slot) QueueNext(reader, mState, slot);
            reader.WaitForPendingReads();
            reader.Close();
        } else {
            mState.mFailed = true;
        }
        mState.mDone = true;
    }

private:
    ReadState& mState;
};

// Bytes in MiB, or in GiB from 10 GiB on.
std::string Mebibytes(UInt64 inBytes) {
    char text[32];
    if (inBytes >= (10ull << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(inBytes) / (1 << 30));
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(inBytes) / (1 << 20));
    return text;
}

// Writes a file of inSize patterned bytes; their sum, or false when it cannot be written.
bool WriteScratchFile(const std::string& inPath, UInt64 inSize, UInt64& outSum) {
    std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> block(kBlockSize);
    outSum = 0;
    for (UInt64 written = 0; written < inSize && out; written += block.size()) {
        for (std::size_t index = 0; index < block.size(); ++index) {
            block[index] = static_cast<unsigned char>((written + index) * 2654435761u >> 24);
            outSum += block[index];
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    return static_cast<bool>(out);
}

// The name of a Result, for a failure line.
std::string ResultName(Result inResult) {
    const ResultInfo* info = FindResultInfo(inResult);
    return info != nullptr ? std::string(info->name) + " (" + info->meaning + ")" : "unknown result";
}

std::string Utf8(const String& inText) { return MakeStdString(inText); }

// A failure, on standard error; what went well goes to standard output.
__attribute__((format(printf, 1, 2))) void Fail(const char* inFormat, ...) {
    std::va_list arguments;
    va_start(arguments, inFormat);
    std::fputs("tesk-host: ", stderr);
    std::vfprintf(stderr, inFormat, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
}

// Marks this program's code, so that the loader can say which module holds it.
void OwnCodeMarker() {}

// ---- the plug-in: a bundle in the application's PlugIns folder, one exported function
bool CallPlugIn(ModulePtr& outPlugIn) {
    const String name = MakeString("TeskHostPlugIn.bundle");
    const Result loaded = Module::LoadRelative(name, Module::kPlugInsFolder, outPlugIn);
    if (!ResultSucceeded(loaded)) {
        // A plug-in that is not there is a missing file, whatever the loader's own answer.
        const Result cause = ConvertSystemErrorToTeskResult(GetLastSystemError());
        if (cause == eFileNotFound || cause == ePathNotFound)
            Fail("cannot load the plug-in PlugIns/%s: %s (%s)", Utf8(name).c_str(), GetLastSystemErrorText().c_str(),
                 FindResultInfo(cause)->name);
        else
            Fail("cannot load the plug-in PlugIns/%s: %s: %s", Utf8(name).c_str(), ResultName(loaded).c_str(),
                 Module::GetLastLoadErrorText().c_str());
        return false;
    }
    String folder;
    outPlugIn->GetPath(folder);
    using Greet = int (*)(const char*, char*, int);
    const Module::ProcPtr function = outPlugIn->GetProcAddress("TeskHostPlugInGreet");
    if (function == nullptr) {
        Fail("plug-in %s exports no TeskHostPlugInGreet", Utf8(folder).c_str());
        return false;
    }
    char greeting[128];
    const int length = reinterpret_cast<Greet>(function)("tesk-host", greeting, sizeof greeting);
    if (length < 0) {
        Fail("plug-in %s: TeskHostPlugInGreet refused its arguments", Utf8(folder).c_str());
        return false;
    }
    std::printf("plug-in %s: TeskHostPlugInGreet answered \"%s\"\n", Utf8(folder).c_str(), greeting);
    return true;
}

// ---- the directory table 128 of this program's own resources, with
// $(HostApplication) standing for the application's folder
bool ExpandDirectoryTable(const Application& inApplication, const ModulePtr& inPlugIn) {
    const ModulePtr own = GetResourceModule();
    const std::string file = own ? Utf8(own->GetResourceFilePath()) : std::string("(no module)");
    try {
        DirectoryRegistry::RegisterDirectory(inApplication.GetApplicationFilePath(), MakeString("HostApplication"));
        if (own) DirectoryRegistry::RegisterDirectories(*own, 128);
    } catch (const StartupException& e) {
        Fail("directory table 128 of %s: a line has no name or no path: %s", file.c_str(),
             ResultName(e.GetResult()).c_str());
        return false;
    }
    const String expanded = DirectoryRegistry::FindDirectory(MakeString("HostPlugIn"));
    if (expanded.empty()) {
        Fail("directory table 128 of %s: not there, or it names no HostPlugIn", file.c_str());
        return false;
    }
    // The table and the loader must agree on where the plug-in is.
    String plugInFolder;
    if (inPlugIn) inPlugIn->GetPath(plugInFolder);
    const bool same = inPlugIn && expanded == plugInFolder + MakeString("/");
    if (!same) {
        Fail("directory table 128 of %s: HostPlugIn is %s, not where the plug-in loaded from (%s)", file.c_str(),
             Utf8(expanded).c_str(), Utf8(plugInFolder).c_str());
        return false;
    }
    std::printf("directory table 128 of %s: HostPlugIn is %s (where the plug-in loaded from)\n", file.c_str(),
                Utf8(expanded).c_str());
    return true;
}

// ---- the preference ReadDepth under the application's base key (the user's
// preferences of tesk-host): how many reads are under way at once
UInt32 ReadDepthPreference() {
    const String name = MakeString("ReadDepth");
    const std::string where = Utf8(GetRegistryBaseKey() + name);
    RegistryKey base;
    UInt32 depth = 0;
    const Result opened = base.Open(RegistryRootKeys::kCurrentUser, GetRegistryBaseKey(), RegistryKeyAccess::kRead);
    const Result read = ResultSucceeded(opened) ? base.GetUInt32Value(name, depth) : opened;
    if (!ResultSucceeded(read)) {
        std::printf("preference %s: not set, %u reads at a time\n", where.c_str(), kDefaultDepth);
        return kDefaultDepth;
    }
    if (depth < 1 || depth > kMaxDepth) {
        std::printf("preference %s: %u is not 1 to %u, %u reads at a time\n", where.c_str(), depth, kMaxDepth,
                    kDefaultDepth);
        return kDefaultDepth;
    }
    std::printf("preference %s: %u reads at a time\n", where.c_str(), depth);
    return depth;
}

// ---- a large file read on a shared queue, with progress
int ReadLargeFile(const char* inFile, UInt32 inDepth) {
    ReadState state;
    std::string scratchFolder;
    UInt64 expectedSum = 0;
    bool checkSum = false;
    if (inFile != nullptr) {
        state.mPath = inFile;
    } else {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tesk-host-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) {
            Fail("cannot make a temporary folder at %s: %s", pattern.c_str(), std::strerror(errno));
            return 1;
        }
        scratchFolder = pattern;
        state.mPath = scratchFolder + "/large.bin";
        if (!WriteScratchFile(state.mPath, kScratchFileSize, expectedSum)) {
            Fail("cannot write %s", state.mPath.c_str());
            ::unlink(state.mPath.c_str());
            ::rmdir(scratchFolder.c_str());
            return 1;
        }
        checkSum = true;
    }
    {
        std::ifstream sized(state.mPath, std::ios::binary | std::ios::ate);
        state.mSize = sized ? static_cast<UInt64>(sized.tellg()) : 0;
    }
    for (UInt32 slot = 0; slot < inDepth; ++slot) state.mBuffers.emplace_back(new unsigned char[kBlockSize]);

    const auto start = Clock::now();
    InterfaceRef<ThreadedWorkQueue, TeskUnknown> queue =
        SharedThreadedWorkQueue::Instance()->RetrieveOrCreate(ThreadPriorities::kNormal);
    queue->QueueRequest(InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest>(new ReadFileRequest(state)));
    // The progress, on a terminal only: a log gets the result lines below.
    const bool showProgress = ::isatty(STDERR_FILENO) == 1;
    while (!state.mDone) {
        if (showProgress) {
            const UInt64 percent = state.mSize == 0 ? 100 : state.mBytesRead * 100 / state.mSize;
            std::fprintf(stderr, "\rreading %s: %3u%%", state.mPath.c_str(), static_cast<unsigned>(percent));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (showProgress) std::fprintf(stderr, "\rreading %s: done\n", state.mPath.c_str());

    // Everything queued before the flush has finished once it returns.
    InterfaceRef<ThreadedWorkQueueFlush, TeskUnknown> flush(new ThreadedWorkQueueFlush);
    flush->Init(queue);
    flush->Flush();
    const Clock::duration elapsed = Clock::now() - start;
    const double seconds = std::chrono::duration<double>(elapsed).count();

    int exitCode = 0;
    if (!ResultSucceeded(state.mOpenResult)) {
        Fail("cannot read %s: %s", state.mPath.c_str(), ResultName(state.mOpenResult).c_str());
        exitCode = 1;
    } else if (state.mFailed || state.mBytesRead != state.mSize) {
        Fail("read failed: %s of %s from %s", Mebibytes(state.mBytesRead).c_str(), Mebibytes(state.mSize).c_str(),
             state.mPath.c_str());
        exitCode = 1;
    } else {
        std::printf("read %s on the shared queue in %.2f s (%.0f MiB/s), %u reads of %s at a time\n",
                    Mebibytes(state.mBytesRead).c_str(), seconds,
                    seconds > 0 ? static_cast<double>(state.mBytesRead) / (1 << 20) / seconds : 0.0, inDepth,
                    Mebibytes(kBlockSize).c_str());
        if (checkSum) {
            const bool same = state.mByteSum == expectedSum;
            if (same) {
                std::printf("data matches what was written\n");
            } else {
                Fail("the data read from %s differs from what was written", state.mPath.c_str());
                exitCode = 1;
            }
        }
    }
    std::printf("flushed the shared queue (%d threads)\n", queue->GetNumberOfThreads());

    // ---- the read time as timecode at 1000 frames a second, so that a read
    // shorter than a video frame still shows (its frames are milliseconds)
    using Ticks = std::chrono::duration<SInt64, std::ratio<1, nuvamediatypes::kTicksPerSecond>>;
    const Timecode readTime(TickTime(std::chrono::duration_cast<Ticks>(elapsed).count()), kFrameRate_Video1000,
                            nuvamediatypes::kTimeDisplay_Timecode);
    std::printf("the read took %s in timecode at 1000 fps\n", Utf8(readTime.GetString()).c_str());

    if (!scratchFolder.empty()) {
        ::unlink(state.mPath.c_str());
        ::rmdir(scratchFolder.c_str());
    }
    return exitCode;
}

// The host's application object: the library's module first, this program's
// own module as the application module. Run does the host's work.
class HostApplication final : public Application {
public:
    HostApplication(ModulePtr const& inOwnModule, const char* inFile)
        : Application(GetModule(), inOwnModule, MakeString("tesk-host"), 1), mFile(inFile) {}

    int Run() override {
        std::printf("application tesk-host in %s\n", Utf8(GetApplicationFilePath()).c_str());
        // Each step needs the one before it: the first failure ends the run.
        ModulePtr plugIn;
        if (!CallPlugIn(plugIn) || !ExpandDirectoryTable(*this, plugIn)) return 1;
        return ReadLargeFile(mFile, ReadDepthPreference());
    }

private:
    const char* mFile;
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || argv[1][0] == '\0'))) {
        std::fprintf(argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr,
                     "usage: tesk-host [FILE]\n"
                     "Starts TeskFoundation, loads the plug-in PlugIns/TeskHostPlugIn.bundle and calls it, expands\n"
                     "its own directory table, reads the preference ReadDepth, reads FILE (or a 64 MiB scratch file)\n"
                     "on a shared work queue through the asynchronous reader, and stops the library.\n");
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }

    // ---- start the library (its own module is known from the moment it was loaded)
    Foundation::Initialize();
    String libraryFolder;
    if (const ModulePtr library = GetModule()) library->GetPath(libraryFolder);
    std::printf("started TeskFoundation %s from %s: %d processors, %s of memory available\n", TESK_VERSION_STRING,
                Utf8(libraryFolder).c_str(), SystemInfo::GetCPUCount(),
                Mebibytes(SystemInfo::GetAvailablePhysicalMemory()).c_str());

    // This program's own module holds its resources.
    ModulePtr own;
    if (!ResultSucceeded(Module::FindContaining(reinterpret_cast<const void*>(&OwnCodeMarker), own))) {
        Fail("cannot find this program's own module: %s", Module::GetLastLoadErrorText().c_str());
        Foundation::Terminate();
        return 1;
    }
    SetResourceModule(own);
    int exitCode = 0;
    {
        HostApplication application(own, argc == 2 ? argv[1] : nullptr);
        exitCode = application.Run();
    }
    SetResourceModule(ModulePtr());

    // ---- stop the library
    Foundation::Terminate();
    std::printf("stopped TeskFoundation\n");
    return std::fflush(stdout) == 0 ? exitCode : 1;
}
