// Tesk::AsyncFileReader: read requests on one open file, answered on worker
// threads by the reading service of the platform layer.
//
// Each request is counted pending from QueueReadRequest until its completion
// routine has returned, so that a reader (and what the caller frees after
// waiting) outlives every routine that may still use it. The count lives in
// an object that the requests share with the reader, because a routine may
// destroy its own reader.
#include "TeskAsyncFileReader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "Linux/LinuxAsyncFileReader.h"
#include "Linux/LinuxFile.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/debug/Trace.h"
#include "TeskCheck.h"
#include "TeskDiskUtils.h"
#include "TeskImpl.h"
#include "TeskPathUtils.h"

namespace Tesk {

class AsyncFileReader::PrivateImpl : public Impl {
public:
    // The open file and the service that reads it.
    struct IOChannel {
        SInt32 mDescriptor;
        AsyncReadPlatform::ReadService* mService;
        UInt32 mDeliveryLimit;
    };

    // What the reader shares with its requests.
    struct PendingReads {
        std::atomic<SInt32> mCount{0}; // queued requests whose routine has not yet returned
        std::atomic<SInt32> mWaiters{0};
        std::mutex mMutex; // for the waits
        std::condition_variable mChanged;
    };

    ~PrivateImpl() override;

    // Null while the reader is closed.
    std::atomic<IOChannel*> mIOChannel{nullptr};
    std::shared_ptr<PendingReads> mPending = std::make_shared<PendingReads>();
};

AsyncFileReader::PrivateImpl::~PrivateImpl() = default;

namespace {

using PendingReads = AsyncFileReader::PrivateImpl::PendingReads;

constexpr UInt64 kWantedOpenFiles = 10240;

// The completion routines running on this thread, innermost first.
struct RunningRoutine {
    const PendingReads* mPending;
    RunningRoutine* mOuter;
};
thread_local RunningRoutine* tRunningRoutines = nullptr;

SInt32 RoutinesRunningHere(const PendingReads* inPending) {
    SInt32 count = 0;
    for (const RunningRoutine* running = tRunningRoutines; running != nullptr; running = running->mOuter)
        if (running->mPending == inPending) ++count;
    return count;
}

// Waits until only the routines of this thread are pending: a routine that
// waits for its own reader must not wait for itself.
void WaitUntilIdle(PendingReads& ioPending) {
    const SInt32 own = RoutinesRunningHere(&ioPending);
    std::unique_lock<std::mutex> lock(ioPending.mMutex);
    // Announced before the count is looked at, so that CountOut, which drops
    // the count before it looks for waiters, cannot miss this one.
    ioPending.mWaiters.fetch_add(1);
    ioPending.mChanged.wait(lock, [&] { return ioPending.mCount.load() <= own; });
    ioPending.mWaiters.fetch_sub(1);
}

void CountOut(PendingReads& ioPending) {
    ioPending.mCount.fetch_sub(1);
    if (ioPending.mWaiters.load() > 0) {
        std::lock_guard<std::mutex> lock(ioPending.mMutex);
        ioPending.mChanged.notify_all();
    }
}

struct Request : AsyncReadPlatform::ReadJob {
    std::shared_ptr<PendingReads> mPending;
    const AsyncFileReader* mReader = nullptr;
    AsyncReadCompletionRoutine mRoutine = nullptr;
    void* mContext1 = nullptr;
    void* mContext2 = nullptr;
    void* mContext3 = nullptr;
};

void ReportRoutineException(const char* inWhat) {
    try {
        nuvacore::debug::Trace(std::string("Tesk: an asynchronous read's completion routine ended by an exception: ") +
                               inWhat);
    } catch (...) {
    }
}

// Runs on a worker thread once the reads of the request are over.
void FinishRequest(AsyncReadPlatform::ReadJob* ioJob) {
    std::unique_ptr<Request> request(static_cast<Request*>(ioJob));
    const bool failed = request->mError != 0;
    const UInt32 bytesRead = failed ? 0 : request->mDelivered;
    const Result result = failed ? eUnknown : kSuccess;
    if (request->mRoutine != nullptr) {
        RunningRoutine running{request->mPending.get(), tRunningRoutines};
        tRunningRoutines = &running;
        try {
            request->mRoutine(request->mReader, request->mOffset, request->mLength, bytesRead, request->mBuffer,
                              request->mContext1, request->mContext2, request->mContext3, result);
        } catch (const std::exception& exception) {
            ReportRoutineException(exception.what());
        } catch (...) {
            ReportRoutineException("of unknown type");
        }
        tRunningRoutines = running.mOuter;
    }
    // The reader may be gone by now (a routine may destroy it); the count is not.
    CountOut(*request->mPending);
}

} // namespace

void StartupAsyncFileOperations() { (void)AsyncReadPlatform::RaiseOpenFileLimit(kWantedOpenFiles); }

void TerminateAsyncFileOperations() {}

AsyncFileReader::AsyncFileReader() : mImpl(new PrivateImpl()), mBlockSize(0) {}

AsyncFileReader::~AsyncFileReader() {
    Close();
    delete static_cast<Impl*>(mImpl);
}

Result AsyncFileReader::Open(String const& inPath, AsyncFileReader& ioOpenedAsyncFileReader) {
    if (!PathUtils::ExistsOnDisk(inPath) || PathUtils::IsDirectory(inPath)) return kNothingAtPath;
    TESK_REQUIRE(ioOpenedAsyncFileReader.mImpl->mIOChannel == 0);
    // Going on over an open reader would lose its descriptor: close it first.
    ioOpenedAsyncFileReader.Close();

    const String path = PathUtils::ToNormalizedPath(inPath);
    int error = 0;
    const SInt32 descriptor = FilePlatform::Open(path, FilePlatform::OpenRequest(), error);
    if (descriptor < 0) return eUnknown;

    const nuvacore::debug::DebugDatabase& settings = nuvacore::debug::DebugDatabase::Instance();
    if (settings.GetBoolEntry("Tesk.NoCache", false)) FilePlatform::AdviseNoCache(descriptor);
    if (settings.GetBoolEntry("Tesk.DisableReadAhead", false)) FilePlatform::AdviseRandomAccess(descriptor);

    AsyncReadPlatform::ReadService* service =
        AsyncReadPlatform::GetReadService(settings.GetBoolEntry("Tesk.AsyncUseThreadPool", false));
    const long long blockSetting = settings.GetIntEntry("Tesk.AsyncBlockSize", 0);
    const UInt32 deliveryLimit =
        blockSetting > 0 && blockSetting <= static_cast<long long>(UINT32_MAX) ? static_cast<UInt32>(blockSetting) : 0;
    PrivateImpl::IOChannel* channel =
        service != nullptr ? new (std::nothrow) PrivateImpl::IOChannel{descriptor, service, deliveryLimit} : nullptr;
    if (channel == nullptr) {
        FilePlatform::Close(descriptor);
        return eUnknown;
    }
    ioOpenedAsyncFileReader.mImpl->mIOChannel.store(channel);

    UInt32 blockSize = 0;
    const Result result = DiskUtils::GetEfficientDiskBufferSizeFromPath(path, blockSize);
    if (ResultSucceeded(result)) ioOpenedAsyncFileReader.mBlockSize = blockSize;
    return result;
}

Result AsyncFileReader::QueueReadRequest(UInt64 inOffset, UInt32 inLength, void* outBuffer,
                                         AsyncReadCompletionRoutine inRoutine, void* inContext1, void* inContext2,
                                         void* inContext3) {
    std::unique_ptr<Request> request(new (std::nothrow) Request());
    if (!request) return eUnknown;
    request->mOffset = inOffset;
    request->mLength = inLength;
    request->mBuffer = static_cast<UInt8*>(outBuffer);
    request->mFinish = &FinishRequest;
    request->mPending = mImpl->mPending;
    request->mReader = this;
    request->mRoutine = inRoutine;
    request->mContext1 = inContext1;
    request->mContext2 = inContext2;
    request->mContext3 = inContext3;

    // Counted before the channel is looked at; Close takes the channel away
    // before it waits, so either it waits for this request or the request sees no channel.
    PendingReads& pending = *mImpl->mPending;
    pending.mCount.fetch_add(1);
    const PrivateImpl::IOChannel* channel = mImpl->mIOChannel.load();
    if (channel == nullptr) {
        CountOut(pending);
        Check::ContractViolation(true, "mImpl->mIOChannel != 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return eUnknown;
    }
    request->mDescriptor = channel->mDescriptor;
    request->mDeliveryLimit = channel->mDeliveryLimit;
    Request* scheduled = request.release();
    if (!channel->mService->Schedule(scheduled)) {
        delete scheduled;
        CountOut(pending);
        return eUnknown;
    }
    return kSuccess;
}

void AsyncFileReader::WaitForPendingReads() { WaitUntilIdle(*mImpl->mPending); }

void AsyncFileReader::Close() {
    if (mImpl->mIOChannel.load() == nullptr) return;
    // First everything queued so far, and what its routines queue in turn.
    WaitUntilIdle(*mImpl->mPending);
    PrivateImpl::IOChannel* channel = mImpl->mIOChannel.exchange(nullptr);
    if (channel == nullptr) return;
    // Then what other threads queued before the channel went.
    WaitUntilIdle(*mImpl->mPending);
    FilePlatform::Close(channel->mDescriptor);
    delete channel;
}

bool AsyncFileReader::IsOpen() const { return mImpl->mIOChannel.load() != nullptr; }

UInt32 AsyncFileReader::GetBlockSize() const { return mBlockSize; }

} // namespace Tesk
