// The process-wide shared queues, and the flush that holds every thread of a
// queue at once.
#include "TeskSharedThreadedWorkQueue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <map>
#include <utility>
#include <vector>

#include "TeskAtomic.h"
#include "TeskImpl.h"
#include "Threads/ThreadedWorkQueueImpl.h"
#include "nuvacore/threads/RecursiveMutex.h"
#include "nuvacore/system/Machine.h"
#include "nuvacore/threads/Gate.h"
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

// Decrements ioValue only while it is above inFloor (at least 0); false (unchanged) otherwise.
bool DecrementIfAbove(SInt32& ioValue, SInt32 inFloor, SInt32& outRemaining) noexcept {
    SInt32 current = AtomicRead(ioValue);
    while (current > inFloor) {
        if (AtomicCompareAndSet(ioValue, current, current - 1)) {
            outRemaining = current - 1;
            return true;
        }
        current = AtomicRead(ioValue);
    }
    return false;
}

// How long the waiting Flush may watch the arrivals before it sleeps at its
// gate: the requests of one flush arrive within microseconds of each other
// while their threads are running, and its wake-up is what the caller waits
// for. (The held threads sleep at once: their release is no one's wait.)
constexpr std::chrono::microseconds kSpinTime(20);
// The watcher stops at once when the count has not moved for this long: the
// threads it waits for are asleep, or have no processor to run on.
constexpr std::chrono::microseconds kStallTime(3);

// Whether the Flush of a queue of inThreads may spin while they gather: only
// when each of them, and the Flush, can be running on a processor of its own.
// Otherwise the spinner would take the processor of a thread it waits for.
bool MaySpin(SInt32 inThreads) noexcept {
    static const unsigned int sProcessors = nuvacore::CPUCount();
    return inThreads >= 1 && static_cast<unsigned int>(inThreads) < sProcessors;
}

// Watches inDone while it is false and ioCount keeps moving (plain loads;
// nothing is written): for at most kSpinTime, and no longer than kStallTime
// after the count last changed. True when inDone became true.
bool SpinUntil(const std::atomic<bool>& inDone, const SInt32& ioCount) noexcept {
    const auto start = std::chrono::steady_clock::now();
    auto changed = start;
    SInt32 seen = __atomic_load_n(&ioCount, __ATOMIC_RELAXED);
    for (unsigned round = 1;; ++round) {
        if (inDone.load(std::memory_order_acquire)) return true;
        nuvacore::threads::SpinPause();
        const SInt32 now = __atomic_load_n(&ioCount, __ATOMIC_RELAXED);
        const bool moved = now != seen;
        seen = now;
        if (!moved && (round & 31) != 0) continue;
        const auto time = std::chrono::steady_clock::now();
        if (moved)
            changed = time;
        else if (time - start >= kSpinTime || time - changed >= kStallTime)
            return inDone.load(std::memory_order_acquire);
    }
}

// The release of one flush: set once, when the last of its requests has
// arrived. The waiting Flush and the held threads sleep at gates of their
// own, so that the Flush is woken first and alone, and a later flush never
// touches the gates of this one while its threads are still leaving them.
struct FlushRound {
    FlushRound() : mCallerGate(false), mThreadGate(false) {}

    void Release() noexcept {
        mReleased.store(true, std::memory_order_release);
        mCallerGate.Open();
        mThreadGate.Open();
    }

    std::atomic<bool> mReleased{false};
    nuvacore::threads::Gate mCallerGate;
    nuvacore::threads::Gate mThreadGate;
};

} // namespace

// One flush request. It counts its flush, which therefore outlives every
// request, and shares its round; one destroyed without having run (refused,
// or dropped by a stopping queue) counts as arrived.
class ThreadedWorkQueueFlush::Request final : public TeskObject<Request, IThreadedQueueRequest> {
public:
    Request(ThreadedWorkQueueFlush* inFlush, std::shared_ptr<FlushRound> inRound)
        : mFlush(inFlush), mRound(std::move(inRound)), mProcessed(false) {}
    ~Request() override {
        bool last = false;
        if (!mProcessed && mFlush.get()->Arrive(last) && last) mRound->Release();
    }
    // No thread takes two requests of one flush: each waits here for the last.
    void Process() override {
        mProcessed = true;
        bool last = false;
        if (!mFlush.get()->Arrive(last)) return;
        if (last)
            mRound->Release();
        else
            mRound->mThreadGate.PassThrough(-1);
    }

private:
    InterfaceRef<ThreadedWorkQueueFlush, TeskUnknown> mFlush;
    std::shared_ptr<FlushRound> mRound;
    bool mProcessed;
};

ThreadedWorkQueueFlush::ThreadedWorkQueueFlush()
    : mArrivalCount(-1), mArrivalGate(true), mCompletionCount(0), mCompletionGate(true) {}

ThreadedWorkQueueFlush::~ThreadedWorkQueueFlush() = default;

void ThreadedWorkQueueFlush::Init(QueueRef inQueue) { mQueue = std::move(inQueue); }

// A flush counts the arrivals of its requests in mArrivalCount (-1 whenever
// none gathers) and keeps its gates in a round of its own (FlushRound): once
// every thread holds one of its requests, everything queued before has
// finished, so the last arrival releases the waiting Flush and the held
// threads, each with one wake-up. A Process called on the object itself
// while a flush gathers (a stray arrival) counts as a request that holds its
// thread; it never takes the last arrival, which releases the round, and it
// waits at mArrivalGate, counted in mCompletionCount so that the next flush
// closes that gate only once every stray has left it.
void ThreadedWorkQueueFlush::Flush() {
    if (!mQueue) return;
    if (mQueue->CurrentThreadIsQueueThread()) return;
    const SInt32 count = mQueue->GetNumberOfThreads();
    if (count <= 0) return;

    std::lock_guard<std::mutex> flushing(mFlushing);
    // Made first, so that running out of memory changes nothing.
    const auto round = std::make_shared<FlushRound>();
    std::vector<InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest>> requests;
    requests.reserve(static_cast<std::size_t>(count));
    for (SInt32 index = 0; index < count; ++index) requests.emplace_back(new Request(this, round));

    // Strays of the flush before may still be leaving the arrival gate.
    while (AtomicRead(mCompletionCount) != 0) {
        mCompletionGate.Close();
        if (AtomicRead(mCompletionCount) == 0) {
            mCompletionGate.Open();
            break;
        }
        mCompletionGate.PassThrough(-1);
    }
    mArrivalGate.Close();
    // The flush before set the count back to -1 before it released its caller.
    while (!AtomicCompareAndSet(mArrivalCount, -1, count)) std::this_thread::yield();

    {
        // The requests of one flush go into the queue with none of another
        // flush's between them: each holds a thread until all have one, so
        // two flushes whose requests interleaved could hold every thread.
        std::lock_guard<std::mutex> queueing(mQueue->mImpl->mFlushQueueingLock);
        // One batch with one wake-up for all its threads. A request that
        // the queue refuses is destroyed at once and counts as arrived; so do
        // those left in the vector if queueing throws.
        mQueue->mImpl->QueueRequests(requests);
    }
    requests.clear();

    if (MaySpin(count) && SpinUntil(round->mReleased, mArrivalCount)) return;
    round->mCallerGate.PassThrough(-1);
}

void ThreadedWorkQueueFlush::Process() {
    AtomicIncrement(mCompletionCount);
    SInt32 remaining = 0;
    if (DecrementIfAbove(mArrivalCount, 1, remaining)) mArrivalGate.PassThrough(-1);
    Finish();
}

// Nothing since each flush request releases its own round (a request
// destroyed without having run arrives in its destructor); kept for the
// programs built against it.
void ThreadedWorkQueueFlush::Abandon() noexcept {}

// The last arrival lets the strays go, then makes way for the next flush
// (which closes the gate again only after the strays have left).
bool ThreadedWorkQueueFlush::Arrive(bool& outLast) noexcept {
    SInt32 remaining = 0;
    if (!DecrementIfAbove(mArrivalCount, 0, remaining)) return false;
    outLast = remaining == 0;
    if (outLast) {
        mArrivalGate.Open();
        AtomicStore(mArrivalCount, -1);
    }
    return true;
}

// A stray arrival has left (or never arrived).
void ThreadedWorkQueueFlush::Finish() noexcept {
    if (AtomicDecrement(mCompletionCount) == 0) mCompletionGate.Open();
}

} // namespace Tesk
