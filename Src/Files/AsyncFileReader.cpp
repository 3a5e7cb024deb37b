// Tesk::AsyncFileReader: read requests on one open file, split into system
// reads here and answered on the threads of the platform's reading service.
//
// Each request is counted pending from QueueReadRequest until its completion
// routine has returned, so that a reader (and what the caller frees after
// waiting) outlives every routine that may still use it. The count lives in
// an object that the requests share with the reader, because a routine may
// destroy its own reader.
#include "TeskAsyncFileReader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "Files/File.h"
#include "Platform/AsyncFileReader.h"
#include "Platform/PathUtils.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/debug/Trace.h"
#include "nuvacore/threads/PendingWork.h"
#include "TeskCheck.h"
#include "TeskDiskUtils.h"
#include "TeskImpl.h"

namespace Tesk {

class AsyncFileReader::PrivateImpl : public Impl {
public:
    // The open file and the service that reads it.
    struct IOChannel {
        SInt32 mDescriptor;
        Platform::ReadService* mService;
        UInt32 mLowWaterMark;
    };

    ~PrivateImpl() override;

    // Null while the reader is closed.
    std::atomic<IOChannel*> mIOChannel{nullptr};
    // Queued requests whose routine has not yet returned.
    std::shared_ptr<nuvacore::threads::PendingWork> mPending = std::make_shared<nuvacore::threads::PendingWork>();
};

AsyncFileReader::PrivateImpl::~PrivateImpl() = default;

namespace {

using nuvacore::threads::PendingWork;

constexpr UInt64 kWantedOpenFiles = 10240;
// File offsets are signed 64-bit, so nothing is read at or beyond this offset.
constexpr UInt64 kOffsetLimit = static_cast<UInt64>(INT64_MAX);

struct Request : Platform::ReadJob {
    std::shared_ptr<PendingWork> mPending;
    const AsyncFileReader* mReader = nullptr;
    UInt64 mOffset = 0;
    UInt32 mLength = 0;
    UInt8* mBuffer = nullptr;
    // Each part but the last carries at least this many bytes.
    UInt32 mLowWaterMark = 0;
    // Bytes placed at mBuffer so far, in order from its start.
    UInt32 mDelivered = 0;
    Platform::SystemError mError;
    AsyncReadCompletionRoutine mRoutine = nullptr;
    void* mContext1 = nullptr;
    void* mContext2 = nullptr;
    void* mContext3 = nullptr;

    // Sets up the next system read: the rest of the range, in one part as
    // large as the system reads (or as the low-water mark, when larger);
    // none when everything came or the rest lies beyond any file's end.
    void PrepareNextRead() {
        mReadCount = 0;
        if (mDelivered >= mLength || mOffset >= kOffsetLimit - mDelivered) return;
        mReadOffset = mOffset + mDelivered;
        mReadBuffer = mBuffer + mDelivered;
        const UInt64 part = std::max<UInt64>(Platform::LargestRead(), mLowWaterMark);
        mReadCount = static_cast<UInt32>(std::min<UInt64>({mLength - mDelivered, part, kOffsetLimit - mReadOffset}));
    }
};

// Runs on a thread of the service after each system read of a request.
bool TakeOutcome(Platform::ReadJob* ioJob, Platform::Answer<UInt32> inOutcome) {
    Request& request = *static_cast<Request*>(ioJob);
    if (inOutcome.Failed()) {
        request.mError = inOutcome.mError;
        return false;
    }
    if (inOutcome.mValue == 0) return false; // the end of the file
    request.mDelivered += inOutcome.mValue;
    request.PrepareNextRead();
    return request.mReadCount != 0;
}

void ReportRoutineException(const char* inWhat) {
    try {
        nuvacore::debug::Trace(std::string("Tesk: an asynchronous read's completion routine ended by an exception: ") +
                               inWhat);
    } catch (...) {
    }
}

// Runs on a thread of the reading service once the reads of the request are over.
void FinishRequest(Platform::ReadJob* ioJob) {
    std::unique_ptr<Request> request(static_cast<Request*>(ioJob));
    const bool failed = request->mError.Failed();
    const UInt32 bytesRead = failed ? 0 : request->mDelivered;
    const Result result = failed ? eUnknown : kSuccess;
    if (request->mRoutine != nullptr) {
        const PendingWork::ScDoing running(*request->mPending);
        try {
            request->mRoutine(request->mReader, request->mOffset, request->mLength, bytesRead, request->mBuffer,
                              request->mContext1, request->mContext2, request->mContext3, result);
        } catch (const std::exception& exception) {
            ReportRoutineException(exception.what());
        } catch (...) {
            ReportRoutineException("of unknown type");
        }
    }
    // The reader may be gone by now (a routine may destroy it); the count is not.
    request->mPending->Leave();
}

// The low-water mark that "Tesk.AsyncBlockSize" sets; 0 (none) for anything
// but a positive 32-bit count.
UInt32 LowWaterMarkSetting(const nuvacore::debug::DebugDatabase& inSettings) {
    const long long setting = inSettings.GetIntEntry("Tesk.AsyncBlockSize", 0);
    return setting > 0 && setting <= static_cast<long long>(UINT32_MAX) ? static_cast<UInt32>(setting) : 0;
}

// Waits until ioPending is idle but for what the calling thread is doing. A
// thread of a reading service goes on with its own work meanwhile: the
// requests waited for may be its own.
void WaitForRequests(PendingWork& ioPending) { ioPending.WaitUntilIdleHelping(&Platform::HelpWhileWaiting); }

bool IsNothingThere(Platform::SystemError inError) {
    return inError.Is(Platform::ErrorKind::kNotFound) || inError.Is(Platform::ErrorKind::kNotADirectory);
}

} // namespace

void StartupAsyncFileOperations() { (void)Platform::RaiseOpenFileLimit(kWantedOpenFiles); }

void TerminateAsyncFileOperations() {}

AsyncFileReader::AsyncFileReader() : mImpl(new PrivateImpl()), mBlockSize(0) {}

AsyncFileReader::~AsyncFileReader() {
    Close();
    delete static_cast<Impl*>(mImpl);
}

Result AsyncFileReader::Open(String const& inPath, AsyncFileReader& ioOpenedAsyncFileReader) {
    // Nothing there (nor a directory on the way), or a directory: -1, the
    // directory with its reason recorded. Any other cause (no permission)
    // keeps its Result and the system's reason.
    const Platform::NativePath native = Platform::NativePath::FromPath(inPath);
    const Platform::Answer<Platform::ItemKind> kind = Platform::GetItemKind(native, true);
    if (IsNothingThere(kind.mError)) {
        Platform::Record(kind.mError, native.Bytes());
        return kNothingAtPath;
    }
    if (!kind.Failed() && kind.mValue == Platform::ItemKind::kDirectory) {
        Platform::Record(Platform::SystemError::Of(Platform::ErrorKind::kIsADirectory), native.Bytes());
        return kNothingAtPath;
    }
    const Platform::SystemError refused = kind.mError;
    if (refused.Failed()) return Platform::ToResult(refused, native.Bytes());

    TESK_REQUIRE(ioOpenedAsyncFileReader.mImpl->mIOChannel == 0);
    // Going on over an open reader would lose its descriptor: close it first.
    ioOpenedAsyncFileReader.Close();

    const Platform::Answer<SInt32> opened = OpenFileDescriptor(native, Platform::OpenRequest());
    if (opened.Failed()) {
        const Result result = Platform::ToResult(opened.mError, native.Bytes());
        return IsNothingThere(opened.mError) ? kNothingAtPath : result;
    }
    // Every request names its offset: what cannot be read by position (a FIFO,
    // a terminal) is refused, with the system's reason ("illegal seek").
    const Platform::Answer<SInt64> positioned = Platform::Seek(opened.mValue, 0, Platform::SeekFrom::kCurrent);
    if (positioned.Failed()) {
        Platform::CloseFile(opened.mValue);
        return Platform::ToResult(positioned.mError, native.Bytes());
    }

    const nuvacore::debug::DebugDatabase& settings = nuvacore::debug::DebugDatabase::Instance();
    Platform::ReadService* service = Platform::GetReadService(settings.GetBoolEntry("Tesk.AsyncUseThreadPool", false));
    PrivateImpl::IOChannel* channel = nullptr;
    if (service != nullptr)
        channel = new (std::nothrow) PrivateImpl::IOChannel{opened.mValue, service, LowWaterMarkSetting(settings)};
    if (channel == nullptr) {
        Platform::CloseFile(opened.mValue);
        return eUnknown;
    }
    ioOpenedAsyncFileReader.mImpl->mIOChannel.store(channel);

    UInt32 blockSize = 0;
    const Result result = DiskUtils::GetEfficientDiskBufferSizeFromPath(native.ToPath(), blockSize);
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
    request->mTakeOutcome = &TakeOutcome;
    request->mFinish = &FinishRequest;
    request->mPending = mImpl->mPending;
    request->mReader = this;
    request->mRoutine = inRoutine;
    request->mContext1 = inContext1;
    request->mContext2 = inContext2;
    request->mContext3 = inContext3;

    // Counted before the channel is looked at; Close takes the channel away
    // before it waits, so either it waits for this request or the request sees no channel.
    PendingWork& pending = *mImpl->mPending;
    (void)pending.Enter(); // a reader's count is never closed
    const PrivateImpl::IOChannel* channel = mImpl->mIOChannel.load();
    if (channel == nullptr) {
        pending.Leave();
        Check::ContractViolation(true, "mImpl->mIOChannel != 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return eUnknown;
    }
    request->mDescriptor = channel->mDescriptor;
    request->mLowWaterMark = channel->mLowWaterMark;
    request->PrepareNextRead();
    Request* scheduled = request.release();
    if (!channel->mService->Schedule(scheduled)) {
        delete scheduled;
        pending.Leave();
        return eUnknown;
    }
    return kSuccess;
}

void AsyncFileReader::WaitForPendingReads() { WaitForRequests(*mImpl->mPending); }

void AsyncFileReader::Close() {
    if (mImpl->mIOChannel.load() == nullptr) return;
    // First everything queued so far, and what its routines queue in turn.
    WaitForRequests(*mImpl->mPending);
    PrivateImpl::IOChannel* channel = mImpl->mIOChannel.exchange(nullptr);
    if (channel == nullptr) return;
    // Then what other threads queued before the channel went.
    WaitForRequests(*mImpl->mPending);
    Platform::CloseFile(channel->mDescriptor);
    delete channel;
}

bool AsyncFileReader::IsOpen() const { return mImpl->mIOChannel.load() != nullptr; }

UInt32 AsyncFileReader::GetBlockSize() const { return mBlockSize; }

} // namespace Tesk
