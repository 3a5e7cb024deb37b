// The process-wide shared queues, and the flush that holds every thread of a
// queue at once.
#include "TeskSharedThreadedWorkQueue.h"

#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "TeskAtomic.h"
#include "TeskImpl.h"
#include "Threads/ThreadedWorkQueueImpl.h"
#include "nuvacore/threads/RecursiveMutex.h"
#include "nuvacore/threads/SpinPause.h"

namespace Tesk {

using QueueRef = InterfaceRef<ThreadedWorkQueue, TeskUnknown>;

// ---------------------------------------------------------------- shared set

namespace {

const char* const kModuleName = "Tesk::Foundation";
const char* const kMultiThreadedName = "Multi-threaded Tesk::SharedThreadedWorkQueue";
const char* const kSingleThreadedName = "Single-threaded Tesk::SharedThreadedWorkQueue";
constexpr SInt32 kMultiThreadedCount = -1;
constexpr SInt32 kSingleThreadedCount = 0;

// Null until first use; changed only atomically.
SharedThreadedWorkQueue* sInstance = nullptr;

} // namespace

class SharedThreadedWorkQueue::PrivateImpl : public Impl {
public:
    using QueueMap = std::map<ThreadPriorities::Type, QueueRef>;

    ~PrivateImpl() override;

    QueueRef Retrieve(QueueMap& inMap, ThreadPriorities::Type inPriority) {
        nuvacore::threads::ScopedLock lock(mLock, "Tesk::SharedThreadedWorkQueue::Retrieve");
        const auto found = inMap.find(inPriority);
        return found == inMap.end() ? QueueRef() : found->second;
    }

    // Under the lock throughout, so that concurrent callers get one queue
    // and its threads are made once.
    QueueRef RetrieveOrCreate(QueueMap& ioMap, ThreadPriorities::Type inPriority, const char* inThreadName,
                              SInt32 inThreadCount) {
        nuvacore::threads::ScopedLock lock(mLock, "Tesk::SharedThreadedWorkQueue::RetrieveOrCreate");
        const auto found = ioMap.find(inPriority);
        if (found != ioMap.end()) return found->second;
        QueueRef queue(new ThreadedWorkQueue);
        if (queue->Initialize(inPriority, inThreadCount, ConstString(inThreadName), ConstString(kModuleName)))
            ioMap.emplace(inPriority, queue);
        return queue;
    }

    // Stops each queue in ascending priority and drops it from the map.
    void StopAll(QueueMap& ioMap) {
        while (!ioMap.empty()) {
            const auto first = ioMap.begin();
            first->second->Stop();
            ioMap.erase(first);
        }
    }

    nuvacore::threads::RecursiveMutex mLock;
    QueueMap mMultiThreaded;
    QueueMap mSingleThreaded;
};

SharedThreadedWorkQueue::PrivateImpl::~PrivateImpl() = default;

SharedThreadedWorkQueue::SharedThreadedWorkQueue() : mImpl(new PrivateImpl) {}

SharedThreadedWorkQueue::~SharedThreadedWorkQueue() { delete mImpl; }

SharedThreadedWorkQueue* SharedThreadedWorkQueue::Instance() { return GetInstance(false, false); }

SharedThreadedWorkQueue* SharedThreadedWorkQueue::GetInstance(bool, bool inTakeOut) {
    if (inTakeOut) return AtomicNullifyPtr(sInstance);
    if (SharedThreadedWorkQueue* existing = AtomicReadPtr(sInstance)) return existing;
    SharedThreadedWorkQueue* made = new SharedThreadedWorkQueue;
    if (AtomicSetPtrIfNull(sInstance, made)) return made;
    delete made;
    // Another thread won the race; its instance is the one (or, if it was
    // taken out meanwhile, the next one made).
    return GetInstance(false, false);
}

void SharedThreadedWorkQueue::Shutdown() {
    SharedThreadedWorkQueue* instance = AtomicNullifyPtr(sInstance);
    if (instance == nullptr) return;
    {
        nuvacore::threads::ScopedLock lock(instance->mImpl->mLock, "Tesk::SharedThreadedWorkQueue::Shutdown");
        instance->mImpl->StopAll(instance->mImpl->mMultiThreaded);
        instance->mImpl->StopAll(instance->mImpl->mSingleThreaded);
    }
    delete instance;
}

QueueRef SharedThreadedWorkQueue::Retrieve(ThreadPriorities::Type inPriority) {
    return mImpl->Retrieve(mImpl->mMultiThreaded, inPriority);
}

QueueRef SharedThreadedWorkQueue::RetrieveOrCreate(ThreadPriorities::Type inPriority) {
    return mImpl->RetrieveOrCreate(mImpl->mMultiThreaded, inPriority, kMultiThreadedName, kMultiThreadedCount);
}

QueueRef SharedThreadedWorkQueue::RetrieveSingleThreaded(ThreadPriorities::Type inPriority) {
    return mImpl->Retrieve(mImpl->mSingleThreaded, inPriority);
}

QueueRef SharedThreadedWorkQueue::RetrieveOrCreateSingleThreaded(ThreadPriorities::Type inPriority) {
    return mImpl->RetrieveOrCreate(mImpl->mSingleThreaded, inPriority, kSingleThreadedName, kSingleThreadedCount);
}

// ---------------------------------------------------------------- flush

namespace {

// Stores inValue with compare-and-swap, as every change of the counts is made.
void AtomicStore(SInt32& ioValue, SInt32 inValue) noexcept {
    SInt32 current = AtomicRead(ioValue);
    while (!AtomicCompareAndSet(ioValue, current, inValue)) current = AtomicRead(ioValue);
}

// Decrements ioValue only while it is positive; false (unchanged) otherwise.
bool DecrementIfPositive(SInt32& ioValue, SInt32& outRemaining) noexcept {
    SInt32 current = AtomicRead(ioValue);
    while (current > 0) {
        if (AtomicCompareAndSet(ioValue, current, current - 1)) {
            outRemaining = current - 1;
            return true;
        }
        current = AtomicRead(ioValue);
    }
    return false;
}

// How long a thread looks at a count before it sleeps at the gate: the
// requests of one flush usually arrive within microseconds of each other, and
// a sleep costs a wake-up of its own. Bounded in time, so that on a busy
// machine a spinner gives its processor back to the threads it waits for.
constexpr std::chrono::microseconds kSpinTime(20);

// Watches ioValue (plain loads; nothing is written) while it stays above inFloor, for at most kSpinTime.
void SpinWhileAbove(const SInt32& ioValue, SInt32 inFloor) noexcept {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned round = 1; __atomic_load_n(&ioValue, __ATOMIC_ACQUIRE) > inFloor; ++round) {
        if ((round & 63) == 0 && std::chrono::steady_clock::now() >= until) return;
        nuvacore::threads::SpinPause();
    }
}

} // namespace

// One flush request. It counts its flush, which therefore outlives every
// request; one destroyed without having run (refused, or dropped by a
// stopping queue) counts as arrived and finished.
class ThreadedWorkQueueFlush::Request final : public TeskObject<Request, IThreadedQueueRequest> {
public:
    explicit Request(ThreadedWorkQueueFlush* inFlush) : mFlush(inFlush), mProcessed(false) {}
    ~Request() override {
        if (!mProcessed) mFlush.get()->Abandon();
    }
    void Process() override {
        mProcessed = true;
        mFlush.get()->Process();
    }

private:
    InterfaceRef<ThreadedWorkQueueFlush, TeskUnknown> mFlush;
    bool mProcessed;
};

ThreadedWorkQueueFlush::ThreadedWorkQueueFlush()
    : mArrivalCount(-1), mArrivalGate(true), mCompletionCount(0), mCompletionGate(true) {}

ThreadedWorkQueueFlush::~ThreadedWorkQueueFlush() = default;

void ThreadedWorkQueueFlush::Init(QueueRef inQueue) { mQueue = std::move(inQueue); }

void ThreadedWorkQueueFlush::Flush() {
    if (!mQueue) return;
    if (mQueue->CurrentThreadIsQueueThread()) return;
    const SInt32 count = mQueue->GetNumberOfThreads();
    if (count <= 0) return;

    std::lock_guard<std::mutex> flushing(mFlushing);
    // Made first, so that running out of memory changes nothing.
    std::vector<InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest>> requests;
    requests.reserve(static_cast<std::size_t>(count));
    for (SInt32 index = 0; index < count; ++index) requests.emplace_back(new Request(this));

    // Claim the counts: wait until no earlier flush is gathering.
    for (;;) {
        const bool claimed = AtomicCompareAndSet(mArrivalCount, -1, count);
        mArrivalGate.PassThrough(-1);
        if (claimed) break;
    }
    mCompletionGate.PassThrough(-1);
    mArrivalGate.Close();
    AtomicStore(mCompletionCount, count);
    mCompletionGate.Close();

    {
        // The requests of one flush go into the queue with none of another
        // flush's between them: each holds a thread until all have one, so
        // two flushes whose requests interleaved could hold every thread.
        std::lock_guard<std::mutex> queueing(mQueue->mImpl->mFlushQueueingLock);
        // One batch with one wake-up for all its threads. A request that
        // the queue refuses is destroyed at once and counts as done; so do
        // those left in the vector if queueing throws.
        mQueue->mImpl->QueueRequests(requests);
    }
    requests.clear();

    SpinWhileAbove(mCompletionCount, 0);
    mArrivalGate.PassThrough(-1);
    mCompletionGate.PassThrough(-1);
}

void ThreadedWorkQueueFlush::Process() {
    bool last = false;
    if (!Arrive(last)) return;
    // No thread takes two requests of one flush: each waits here for the last.
    if (!last) {
        SpinWhileAbove(mArrivalCount, 0);
        mArrivalGate.PassThrough(-1);
    }
    Finish();
}

void ThreadedWorkQueueFlush::Abandon() noexcept {
    bool last = false;
    if (Arrive(last)) Finish();
}

bool ThreadedWorkQueueFlush::Arrive(bool& outLast) noexcept {
    SInt32 remaining = 0;
    if (!DecrementIfPositive(mArrivalCount, remaining)) return false;
    outLast = remaining == 0;
    if (outLast) {
        AtomicStore(mArrivalCount, -1);
        mArrivalGate.Open();
    }
    return true;
}

void ThreadedWorkQueueFlush::Finish() noexcept {
    if (AtomicDecrement(mCompletionCount) == 0) mCompletionGate.Open();
}

} // namespace Tesk
