// Threaded work queues: requests run in posting order on the queue's executor threads.
#include "TeskThreadedWorkQueue.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TeskCheck.h"
#include "TeskStringConversions.h"
#include "Threads/ThreadedWorkQueueImpl.h"
#include "nuvacore/threads/Gate.h"

namespace Tesk {

namespace {

using nuvacore::threads::AsyncExecutor;
using nuvacore::threads::AsyncExecutorPtr;
using RequestRef = InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest>;

// The request's Process, bound with a counted reference that lives as long
// as the bound call.
class BoundProcess {
public:
    explicit BoundProcess(RequestRef inRequest) noexcept : mRequest(std::move(inRequest)) {}
    void operator()() const { mRequest->Process(); }

private:
    RequestRef mRequest;
};

SInt32 ExecutorThreadCount(SInt32 inThreadCount) {
    if (inThreadCount == -1) return -1;
    return inThreadCount < 1 ? 1 : inThreadCount;
}

int ExecutorPriority(ThreadPriorities::Type inPriority) {
    const UInt32 value = static_cast<UInt32>(inPriority);
    return value > 5 ? ThreadPriorities::kNormal : static_cast<int>(value);
}

// Lets go of a queue's executor without losing what it accepted: a last
// request carries a reference, so the executor runs everything queued before
// it and ends once that reference goes (its threads then end by themselves).
// A paused or stopped executor is released at once: it stops, dropping what
// it has not started, and its threads are waited for.
void ReleaseExecutor(AsyncExecutorPtr& ioExecutor) noexcept {
    AsyncExecutorPtr executor;
    executor.swap(ioExecutor);
    if (!executor || executor->IsStopped() || executor->IsPaused()) return;
    // The request waits until this thread has let go of its own reference, so
    // the last reference always goes on a worker thread, which never waits
    // for the executor's threads (some may be busy for a long time yet).
    try {
        auto handedOver = std::make_shared<nuvacore::threads::Gate>(false);
        AsyncExecutorPtr carried = executor;
        AsyncExecutor* const target = executor.get();
        target->Post([carried = std::move(carried), handedOver]() mutable {
            handedOver->PassThrough(-1);
            carried.reset();
        });
        executor.reset();
        handedOver->Open();
    } catch (const std::exception&) {
        // Out of memory: the executor stops when the reference below goes.
    }
}

} // namespace

ThreadedWorkQueue::PrivateImpl::~PrivateImpl() = default;

ThreadedWorkQueue::ThreadedWorkQueue() : mImpl(new PrivateImpl) {}

ThreadedWorkQueue::~ThreadedWorkQueue() {
    mImpl->mIdleFunction.reset();
    ReleaseExecutor(mImpl->mExecutor);
    delete mImpl;
}

bool ThreadedWorkQueue::Initialize(ThreadPriorities::Type inPriority,
                                   SInt32 inThreadCount,
                                   ConstString inThreadName,
                                   ConstString inModuleName) {
    TESK_REQUIRE(!inThreadName.empty());
    TESK_REQUIRE(!inModuleName.empty());

    const std::string name = MakeStdString(inModuleName) + ": " + MakeStdString(inThreadName);
    AsyncExecutorPtr executor;
    try {
        executor = nuvacore::threads::CreateAsyncThreadedExecutor(
            name, ExecutorThreadCount(inThreadCount), ExecutorPriority(inPriority),
            nuvacore::threads::ThreadCallback(), nuvacore::threads::ThreadCallback(),
            nuvacore::threads::ThreadAttributes());
    } catch (const std::exception&) {
        return false;
    }
    mImpl->mExecutor.swap(executor);
    ReleaseExecutor(executor);
    return true;
}

std::size_t ThreadedWorkQueue::PrivateImpl::QueueRequests(std::vector<RequestRef>& ioRequests) {
    std::vector<nuvacore::threads::Task> tasks;
    tasks.reserve(ioRequests.size());
    for (RequestRef& request : ioRequests)
        if (request) tasks.emplace_back(BoundProcess(std::move(request)));
    ioRequests.clear();
    if (!mExecutor || tasks.empty()) return 0;
    return mExecutor->PostBatch(tasks.data(), tasks.size());
}

bool ThreadedWorkQueue::QueueRequest(RequestRef inRequest) {
    if (!mImpl->mExecutor || !inRequest) return false;
    return mImpl->mExecutor->Post(BoundProcess(std::move(inRequest)), 0);
}

bool ThreadedWorkQueue::SetIdleProcess(RequestRef inRequest, int inIntervalMilliseconds) {
    if (!inRequest || inIntervalMilliseconds < 1 || !mImpl->mExecutor) return false;
    std::unique_ptr<nuvacore::threads::RepeatDelayFunction> previous;
    {
        nuvacore::threads::ScopedLock lock(mImpl->mIdleLock, "Tesk::ThreadedWorkQueue::SetIdleProcess");
        previous.reset(new nuvacore::threads::RepeatDelayFunction(mImpl->mExecutor,
                                                                  BoundProcess(std::move(inRequest)),
                                                                  static_cast<unsigned int>(inIntervalMilliseconds)));
        mImpl->mIdleFunction.swap(previous);
    }
    // Ended outside the lock: ending waits for a run in progress, and that
    // run may itself be setting or clearing the idle process.
    previous.reset();
    return true;
}

void ThreadedWorkQueue::ClearIdleProcess() {
    std::unique_ptr<nuvacore::threads::RepeatDelayFunction> previous;
    {
        nuvacore::threads::ScopedLock lock(mImpl->mIdleLock, "Tesk::ThreadedWorkQueue::ClearIdleProcess");
        mImpl->mIdleFunction.swap(previous);
    }
    previous.reset();
}

void ThreadedWorkQueue::Pause() {
    if (mImpl->mExecutor) mImpl->mExecutor->Pause();
}

void ThreadedWorkQueue::Resume() {
    if (mImpl->mExecutor) mImpl->mExecutor->Resume();
}

void ThreadedWorkQueue::BlockWhilePaused() {
    if (mImpl->mExecutor) mImpl->mExecutor->BlockWhilePaused();
}

void ThreadedWorkQueue::Stop() {
    if (!mImpl->mExecutor) return;
    mImpl->mExecutor->Stop();
    mImpl->mExecutor->Join();
}

int ThreadedWorkQueue::GetNumberOfThreads() {
    return mImpl->mExecutor ? mImpl->mExecutor->GetNumberOfThreads() : 0;
}

bool ThreadedWorkQueue::CurrentThreadIsQueueThread() {
    return mImpl->mExecutor && mImpl->mExecutor->CurrentThreadIsExecutorThread();
}

} // namespace Tesk
