#include "nuvacore/threads/AsyncExecutor.h"

#include "nuvacore/debug/Trace.h"
#include "nuvacore/system/Machine.h"
#include "nuvacore/threads/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace nuvacore { namespace threads {

AsyncExecutor::~AsyncExecutor() = default;

namespace {

constexpr std::size_t kCacheLine = 64;
constexpr int kMaxThreads = 4096;
constexpr std::size_t kThreadNameBytes = 15;
constexpr int kNiceOffsets[6] = {15, 10, 5, 0, -5, -10};
constexpr std::uint32_t kSegmentSlots = 256;
constexpr int kSpinRounds = 2000;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// For critical sections of a few instructions: spins, then yields the processor.
class SpinLock {
public:
    void lock() noexcept {
        for (;;) {
            if (!mLocked.exchange(true, std::memory_order_acquire)) return;
            int spins = 0;
            while (mLocked.load(std::memory_order_relaxed)) {
                if (++spins < 128) {
                    CpuRelax();
                } else {
                    ::sched_yield();
                    spins = 0;
                }
            }
        }
    }
    void unlock() noexcept { mLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> mLocked{false};
};

// A block of queue slots; the queue is a chain of them, filled at the tail
// and emptied at the head.
struct Segment {
    Task mSlots[kSegmentSlots];
    std::atomic<Segment*> mNext{nullptr};
    std::atomic<std::uint32_t> mConsumed{0};
};

struct DelayedTask {
    std::int64_t mDue;
    std::uint64_t mTicket;
    Task mTask;
};

// Heap order: the earliest due first, then the earliest posted.
struct DueLater {
    bool operator()(const DelayedTask& inA, const DelayedTask& inB) const {
        return inA.mDue != inB.mDue ? inA.mDue > inB.mDue : inA.mTicket > inB.mTicket;
    }
};

// The first inName bytes that fit a thread name, without splitting a UTF-8 character.
std::string ThreadNameFor(const std::string& inName) {
    if (inName.size() <= kThreadNameBytes) return inName;
    std::size_t cut = kThreadNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(inName[cut]) & 0xC0) == 0x80) --cut;
    return inName.substr(0, cut);
}

int ProcessNiceValue() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? nice : 0;
}

void ReportException(const std::string& inExecutor, const char* inWhere, const char* inWhat) {
    try {
        debug::Trace(std::string("nuvacore: ") + inWhere + " on executor \"" + inExecutor +
                     "\" ended by an exception: " + inWhat);
    } catch (...) {
    }
}

class Core;
thread_local const Core* tCurrentCore = nullptr;

// The shared state of an executor: its queue, its delayed requests and its
// threads. Each worker thread holds a reference, so that threads left to end
// by themselves never outlive it.
class Core : public std::enable_shared_from_this<Core> {
public:
    Core(const std::string& inName, int inThreadCount, int inPriority, ThreadCallback inStarted,
         ThreadCallback inEnding)
        : mName(inName),
          mThreadName(ThreadNameFor(inName)),
          mThreadCount(inThreadCount),
          mTargetNice(std::clamp(ProcessNiceValue() + kNiceOffsets[inPriority], -20, 19)),
          mThreadStarted(std::move(inStarted)),
          mThreadEnding(std::move(inEnding)) {
        mTailSegment = mHeadSegment = new Segment;
    }

    ~Core() {
        for (Segment* segment = mHeadSegment; segment;) {
            Segment* next = segment->mNext.load(std::memory_order_acquire);
            delete segment;
            segment = next;
        }
        delete mSpare.load(std::memory_order_acquire);
    }

    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void Start(const ThreadAttributes& inAttributes);

    // Appends ioTask (taking it) and returns true; false, leaving ioTask, when stopped.
    bool Enqueue(Task& ioTask) {
        if (!EnqueueQuietly(ioTask)) return false;
        if (mUnclaimedSleepers.load(std::memory_order_seq_cst) > 0) WakeOne();
        return true;
    }

    std::uint64_t EnqueueDelayed(Task& ioTask, unsigned int inDelayMilliseconds);
    bool CancelDelayed(std::uint64_t inTicket);

    void Pause() {
        std::lock_guard<SpinLock> lock(mHeadLock);
        mPaused.store(true, std::memory_order_seq_cst);
    }

    void Resume() {
        {
            std::lock_guard<SpinLock> lock(mHeadLock);
            mPaused.store(false, std::memory_order_seq_cst);
        }
        std::lock_guard<std::mutex> lock(mIdleMutex);
        ++mResumeCount;
        WakeEveryone();
    }

    bool IsPaused() const { return mPaused.load(std::memory_order_acquire); }

    void BlockWhilePaused() {
        if (!mPaused.load(std::memory_order_acquire) || mStopping.load(std::memory_order_acquire)) return;
        std::unique_lock<std::mutex> lock(mIdleMutex);
        const std::uint64_t resumeCount = mResumeCount;
        mPauseWake.wait(lock, [&] {
            return mResumeCount != resumeCount || !mPaused.load(std::memory_order_acquire) ||
                   mStopping.load(std::memory_order_acquire);
        });
    }

    void Stop();
    bool IsStopped() const { return mStopping.load(std::memory_order_acquire); }

    bool Join() {
        if (CurrentThreadIsMine()) return false;
        std::lock_guard<std::mutex> lock(mThreadsMutex);
        for (Worker& worker : mThreads) {
            if (worker.mJoinable) {
                ::pthread_join(worker.mHandle, nullptr);
                worker.mJoinable = false;
            }
        }
        return true;
    }

    void Detach() {
        std::lock_guard<std::mutex> lock(mThreadsMutex);
        for (Worker& worker : mThreads) {
            if (worker.mJoinable) {
                ::pthread_detach(worker.mHandle);
                worker.mJoinable = false;
            }
        }
    }

    bool CurrentThreadIsMine() const { return tCurrentCore == this; }
    int ThreadCount() const { return mThreadCount; }

    const std::string mName;

private:
    struct Worker {
        pthread_t mHandle;
        bool mJoinable;
    };

    static void* ThreadEntry(void* inCore);
    void WorkerMain();
    void RunTask(Task& ioTask);
    void RunCallback(const ThreadCallback& inCallback, const char* inWhere);

    bool EnqueueQuietly(Task& ioTask);
    bool Take(Task& outTask, bool inDraining);
    void Recycle(Segment* inSegment);
    Segment* NewSegment();

    bool HasRunnableWork() const {
        return !mPaused.load(std::memory_order_seq_cst) &&
               mEnqueued.load(std::memory_order_seq_cst) != mClaimed.load(std::memory_order_seq_cst);
    }

    bool SpinForWork() const {
        for (int round = 0; round < kSpinRounds; ++round) {
            if (HasRunnableWork() || mStopping.load(std::memory_order_relaxed)) return true;
            CpuRelax();
        }
        return false;
    }

    void Sleep();
    void WakeOne();
    void MoveDueTasks();

    // Under mIdleMutex.
    void PublishUnclaimedSleepers() { mUnclaimedSleepers.store(mSleepers - mTokens, std::memory_order_seq_cst); }
    void WakeEveryone() {
        mWorkWake.notify_all();
        mKeeperWake.notify_all();
        mPauseWake.notify_all();
    }

    const std::string mThreadName;
    const int mThreadCount;
    const int mTargetNice;
    const ThreadCallback mThreadStarted;
    const ThreadCallback mThreadEnding;

    // Posting side, under mTailLock.
    alignas(kCacheLine) SpinLock mTailLock;
    Segment* mTailSegment = nullptr;
    std::uint32_t mTailIndex = 0;
    std::uint64_t mTailCount = 0;

    // Requests appended so far; written under mTailLock.
    alignas(kCacheLine) std::atomic<std::uint64_t> mEnqueued{0};

    // Taking side, under mHeadLock.
    alignas(kCacheLine) SpinLock mHeadLock;
    Segment* mHeadSegment = nullptr;
    std::uint32_t mHeadIndex = 0;
    std::uint64_t mKnownEnqueued = 0;

    // Requests taken so far; written under mHeadLock.
    alignas(kCacheLine) std::atomic<std::uint64_t> mClaimed{0};

    // Sleeping workers that no wake-up is yet on its way to.
    alignas(kCacheLine) std::atomic<int> mUnclaimedSleepers{0};

    // Mostly read.
    alignas(kCacheLine) std::atomic<bool> mStopping{false};
    std::atomic<bool> mPaused{false};
    std::atomic<std::int64_t> mNextDue{kNever};
    std::atomic<Segment*> mSpare{nullptr};

    // Sleeping, waking, delayed requests.
    alignas(kCacheLine) std::mutex mIdleMutex;
    std::condition_variable mWorkWake;
    std::condition_variable mKeeperWake;
    std::condition_variable mPauseWake;
    int mSleepers = 0;
    int mTokens = 0;
    bool mKeeperWaiting = false;
    std::uint64_t mResumeCount = 0;
    std::uint64_t mLastTicket = 0;
    std::vector<DelayedTask> mDelayed;

    std::mutex mThreadsMutex;
    std::vector<Worker> mThreads;
};

void Core::Start(const ThreadAttributes& inAttributes) {
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes))
        throw std::system_error(error, std::generic_category(), "pthread_attr_init");
    struct AttributesGuard {
        pthread_attr_t* mAttributes;
        ~AttributesGuard() { ::pthread_attr_destroy(mAttributes); }
    } guard{&attributes};

    if (inAttributes.mStackSize != 0) {
        const long page = ::sysconf(_SC_PAGESIZE);
        const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
        std::size_t size = std::max<std::size_t>(inAttributes.mStackSize, PTHREAD_STACK_MIN);
        if (size > std::numeric_limits<std::size_t>::max() - pageSize)
            throw std::invalid_argument("executor thread stack size is too large");
        size = (size + pageSize - 1) / pageSize * pageSize;
        if (const int error = ::pthread_attr_setstacksize(&attributes, size))
            throw std::system_error(error, std::generic_category(), "pthread_attr_setstacksize");
    }

    std::lock_guard<std::mutex> lock(mThreadsMutex);
    mThreads.reserve(static_cast<std::size_t>(mThreadCount));
    for (int index = 0; index < mThreadCount; ++index) {
        std::unique_ptr<std::shared_ptr<Core>> reference(new std::shared_ptr<Core>(shared_from_this()));
        pthread_t handle;
        if (const int error = ::pthread_create(&handle, &attributes, &Core::ThreadEntry, reference.get()))
            throw std::system_error(error, std::generic_category(), "cannot start a thread of executor \"" + mName + "\"");
        reference.release();
        mThreads.push_back(Worker{handle, true});
    }
}

void* Core::ThreadEntry(void* inCore) {
    std::shared_ptr<Core> core;
    {
        std::unique_ptr<std::shared_ptr<Core>> reference(static_cast<std::shared_ptr<Core>*>(inCore));
        core = std::move(*reference);
    }
    core->WorkerMain();
    return nullptr;
}

void Core::WorkerMain() {
    tCurrentCore = this;
    if (!mThreadName.empty()) ::pthread_setname_np(::pthread_self(), mThreadName.c_str());
    const id_t thread = static_cast<id_t>(GetCurrentThreadID());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && nice != mTargetNice) ::setpriority(PRIO_PROCESS, thread, mTargetNice);

    RunCallback(mThreadStarted, "the thread start callback");
    Task task;
    for (;;) {
        if (mNextDue.load(std::memory_order_relaxed) != kNever) MoveDueTasks();
        if (Take(task, false)) {
            RunTask(task);
            continue;
        }
        if (mStopping.load(std::memory_order_acquire)) break;
        if (SpinForWork()) continue;
        Sleep();
    }
    RunCallback(mThreadEnding, "the thread end callback");
    tCurrentCore = nullptr;
}

void Core::RunTask(Task& ioTask) {
    try {
        ioTask();
    } catch (const std::exception& exception) {
        ReportException(mName, "a request", exception.what());
    } catch (...) {
        ReportException(mName, "a request", "of unknown type");
    }
    ioTask.Reset();
}

void Core::RunCallback(const ThreadCallback& inCallback, const char* inWhere) {
    if (!inCallback) return;
    try {
        inCallback();
    } catch (const std::exception& exception) {
        ReportException(mName, inWhere, exception.what());
    } catch (...) {
        ReportException(mName, inWhere, "of unknown type");
    }
}

Segment* Core::NewSegment() {
    if (Segment* spare = mSpare.exchange(nullptr, std::memory_order_acq_rel)) return spare;
    return new Segment;
}

void Core::Recycle(Segment* inSegment) {
    inSegment->mNext.store(nullptr, std::memory_order_relaxed);
    inSegment->mConsumed.store(0, std::memory_order_relaxed);
    delete mSpare.exchange(inSegment, std::memory_order_acq_rel);
}

bool Core::EnqueueQuietly(Task& ioTask) {
    std::lock_guard<SpinLock> lock(mTailLock);
    if (mStopping.load(std::memory_order_relaxed)) return false;
    // The next segment is linked as soon as this one is full, so that a
    // segment the takers have emptied is no longer reachable from the tail.
    Segment* next = mTailIndex == kSegmentSlots - 1 ? NewSegment() : nullptr;
    mTailSegment->mSlots[mTailIndex] = std::move(ioTask);
    if (++mTailIndex == kSegmentSlots) {
        mTailSegment->mNext.store(next, std::memory_order_release);
        mTailSegment = next;
        mTailIndex = 0;
    }
    mEnqueued.store(++mTailCount, std::memory_order_seq_cst);
    return true;
}

bool Core::Take(Task& outTask, bool inDraining) {
    Segment* segment;
    std::uint32_t index;
    {
        std::lock_guard<SpinLock> lock(mHeadLock);
        if (!inDraining && (mPaused.load(std::memory_order_relaxed) || mStopping.load(std::memory_order_relaxed)))
            return false;
        const std::uint64_t claimed = mClaimed.load(std::memory_order_relaxed);
        if (claimed == mKnownEnqueued) {
            mKnownEnqueued = mEnqueued.load(std::memory_order_acquire);
            if (claimed == mKnownEnqueued) return false;
        }
        segment = mHeadSegment;
        index = mHeadIndex;
        if (++mHeadIndex == kSegmentSlots) {
            mHeadSegment = segment->mNext.load(std::memory_order_acquire);
            mHeadIndex = 0;
        }
        mClaimed.store(claimed + 1, std::memory_order_seq_cst);
    }
    outTask = std::move(segment->mSlots[index]);
    if (segment->mConsumed.fetch_add(1, std::memory_order_acq_rel) + 1 == kSegmentSlots) Recycle(segment);
    return true;
}

void Core::Sleep() {
    std::unique_lock<std::mutex> lock(mIdleMutex);
    ++mSleepers;
    PublishUnclaimedSleepers();
    for (;;) {
        if (mTokens > 0) {
            --mTokens;
            break;
        }
        if (mStopping.load(std::memory_order_seq_cst) || HasRunnableWork()) break;
        if (!mDelayed.empty()) {
            const std::int64_t due = mDelayed.front().mDue;
            if (due <= Now()) break;
            if (!mKeeperWaiting) {
                // One sleeper keeps the time for the delayed requests.
                mKeeperWaiting = true;
                mKeeperWake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
                mKeeperWaiting = false;
                continue;
            }
        }
        mWorkWake.wait(lock);
    }
    --mSleepers;
    if (mTokens > mSleepers) mTokens = mSleepers;
    PublishUnclaimedSleepers();
}

void Core::WakeOne() {
    std::lock_guard<std::mutex> lock(mIdleMutex);
    if (mSleepers - mTokens <= 0) return;
    ++mTokens;
    PublishUnclaimedSleepers();
    const int others = mSleepers - (mKeeperWaiting ? 1 : 0);
    if (mTokens > others)
        mKeeperWake.notify_one();
    else
        mWorkWake.notify_one();
}

std::uint64_t Core::EnqueueDelayed(Task& ioTask, unsigned int inDelayMilliseconds) {
    const std::int64_t due = Now() + static_cast<std::int64_t>(inDelayMilliseconds) * 1000000;
    std::lock_guard<std::mutex> lock(mIdleMutex);
    if (mStopping.load(std::memory_order_acquire)) return 0;
    mDelayed.reserve(mDelayed.size() + 1);
    const std::uint64_t ticket = ++mLastTicket;
    mDelayed.push_back(DelayedTask{due, ticket, std::move(ioTask)});
    std::push_heap(mDelayed.begin(), mDelayed.end(), DueLater());
    mNextDue.store(mDelayed.front().mDue, std::memory_order_release);
    if (mDelayed.front().mTicket == ticket) {
        if (mKeeperWaiting)
            mKeeperWake.notify_one();
        else if (mSleepers > 0)
            mWorkWake.notify_one();
    }
    return ticket;
}

bool Core::CancelDelayed(std::uint64_t inTicket) {
    Task withdrawn;
    std::lock_guard<std::mutex> lock(mIdleMutex);
    const auto found = std::find_if(mDelayed.begin(), mDelayed.end(),
                                    [&](const DelayedTask& inDelayed) { return inDelayed.mTicket == inTicket; });
    if (found == mDelayed.end()) return false;
    withdrawn = std::move(found->mTask);
    *found = std::move(mDelayed.back());
    mDelayed.pop_back();
    std::make_heap(mDelayed.begin(), mDelayed.end(), DueLater());
    mNextDue.store(mDelayed.empty() ? kNever : mDelayed.front().mDue, std::memory_order_release);
    return true;
}

void Core::MoveDueTasks() {
    const std::int64_t now = Now();
    if (now < mNextDue.load(std::memory_order_acquire)) return;
    std::vector<Task> refused;
    int moved = 0;
    {
        // Moved under the lock, so that they join the queue in due order.
        std::lock_guard<std::mutex> lock(mIdleMutex);
        while (!mDelayed.empty() && mDelayed.front().mDue <= now) {
            std::pop_heap(mDelayed.begin(), mDelayed.end(), DueLater());
            Task& task = mDelayed.back().mTask;
            if (EnqueueQuietly(task))
                ++moved;
            else
                refused.push_back(std::move(task));
            mDelayed.pop_back();
        }
        mNextDue.store(mDelayed.empty() ? kNever : mDelayed.front().mDue, std::memory_order_release);
    }
    // The calling worker takes one itself.
    for (int wake = 1; wake < moved; ++wake) {
        if (mUnclaimedSleepers.load(std::memory_order_seq_cst) <= 0) break;
        WakeOne();
    }
}

void Core::Stop() {
    // A dropped request may hold the last reference to the executor.
    const std::shared_ptr<Core> self = shared_from_this();
    {
        std::lock_guard<SpinLock> lock(mTailLock);
        mStopping.store(true, std::memory_order_seq_cst);
    }
    std::vector<DelayedTask> delayed;
    {
        std::lock_guard<std::mutex> lock(mIdleMutex);
        delayed.swap(mDelayed);
        mNextDue.store(kNever, std::memory_order_release);
        ++mResumeCount;
        WakeEveryone();
    }
    delayed.clear();
    Task task;
    while (Take(task, true)) task.Reset();
}

// The object that users hold: stops and ends the threads when the last reference goes.
class ThreadedExecutor final : public AsyncExecutor {
public:
    explicit ThreadedExecutor(std::shared_ptr<Core> inCore) : mCore(std::move(inCore)) {}

    ~ThreadedExecutor() override {
        mCore->Stop();
        if (mCore->CurrentThreadIsMine())
            mCore->Detach();
        else
            mCore->Join();
    }

    void Start(const ThreadAttributes& inAttributes) { mCore->Start(inAttributes); }

    bool Post(Task inTask, unsigned int inDelayMilliseconds) override {
        if (!inTask) return false;
        if (inDelayMilliseconds != 0) return mCore->EnqueueDelayed(inTask, inDelayMilliseconds) != 0;
        return mCore->Enqueue(inTask);
    }

    std::uint64_t PostDelayed(Task inTask, unsigned int inDelayMilliseconds) override {
        if (!inTask) return 0;
        return mCore->EnqueueDelayed(inTask, inDelayMilliseconds);
    }

    bool CancelDelayed(std::uint64_t inTicket) override { return inTicket != 0 && mCore->CancelDelayed(inTicket); }
    void Pause() override { mCore->Pause(); }
    void Resume() override { mCore->Resume(); }
    bool IsPaused() const override { return mCore->IsPaused(); }
    void BlockWhilePaused() override { mCore->BlockWhilePaused(); }
    void Stop() override { mCore->Stop(); }
    bool IsStopped() const override { return mCore->IsStopped(); }
    bool Join() override { return mCore->Join(); }
    int GetNumberOfThreads() const override { return mCore->ThreadCount(); }
    bool CurrentThreadIsExecutorThread() const override { return mCore->CurrentThreadIsMine(); }
    const std::string& Name() const override { return mCore->mName; }

private:
    const std::shared_ptr<Core> mCore;
};

} // namespace

AsyncExecutorPtr CreateAsyncThreadedExecutor(const std::string& inName,
                                             int inThreadCount,
                                             int inPriority,
                                             ThreadCallback inThreadStarted,
                                             ThreadCallback inThreadEnding,
                                             const ThreadAttributes& inAttributes) {
    if (inName.empty()) throw std::invalid_argument("executor name is empty");
    if (inThreadCount == 0 || inThreadCount < -1 || inThreadCount > kMaxThreads)
        throw std::invalid_argument("executor thread count must be -1 or 1 to 4096");
    if (inPriority < 0 || inPriority > 5) throw std::invalid_argument("executor priority must be 0 to 5");
    const int count = inThreadCount == -1 ? static_cast<int>(std::min<unsigned int>(CPUCount(), kMaxThreads))
                                          : inThreadCount;

    auto core = std::make_shared<Core>(inName, count, inPriority, std::move(inThreadStarted), std::move(inThreadEnding));
    // Held before the threads start, so that a failed start stops and joins those already running.
    boost::shared_ptr<ThreadedExecutor> executor(new ThreadedExecutor(std::move(core)));
    executor->Start(inAttributes);
    return executor;
}

}} // namespace nuvacore::threads
