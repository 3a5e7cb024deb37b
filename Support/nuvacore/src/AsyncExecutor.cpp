// The threaded executor: named worker threads with priorities, one posting-order queue, pause, stop and delayed posts.
#include "nuvacore/threads/AsyncExecutor.h"

#include "nuvacore/debug/Trace.h"
#include "nuvacore/system/Machine.h"
#include "nuvacore/threads/SpinPause.h"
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
#include <new>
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
// How long an idle worker looks for work before it sleeps: bounded in time,
// whatever a pause instruction costs on the processor, so that on a busy
// machine a spinner soon gives its processor back.
constexpr std::int64_t kSpinNanoseconds = 20000;
constexpr int kMaxSpinners = 1;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// For critical sections of a few instructions: spins, then yields the processor.
class SpinLock {
public:
    void lock() noexcept {
        if (!mLocked.exchange(true, std::memory_order_acquire)) return;
        int backoff = 1;
        int spins = 0;
        for (;;) {
            while (mLocked.load(std::memory_order_relaxed)) {
                SpinPause();
                if (++spins == 256) {
                    ::sched_yield();
                    spins = 0;
                }
            }
            if (!mLocked.exchange(true, std::memory_order_acquire)) return;
            for (int round = 0; round < backoff; ++round) SpinPause();
            backoff = std::min(backoff * 2, 64);
        }
    }
    void unlock() noexcept { mLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> mLocked{false};
};

// A block of queue slots; the queue is a chain of them, filled at the tail
// and emptied at the head. A segment the head has passed is retired, and
// reused once no worker is still moving a request out of it.
struct Segment {
    Task mSlots[kSegmentSlots];
    std::uint64_t mBase = 0; // the queue position of mSlots[0]
    std::atomic<Segment*> mNext{nullptr};
    Segment* mRetiredNext = nullptr;
};

// The segment a taker is reading, or null; while set, that segment is not reused.
struct alignas(kCacheLine) Hazard {
    std::atomic<Segment*> mSegment{nullptr};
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
        mTailSegment = new Segment;
        mHeadSegment.store(mTailSegment, std::memory_order_relaxed);
        // One per worker, and one for Stop's drain.
        mHazards.reset(new Hazard[static_cast<std::size_t>(inThreadCount) + 1]);
    }

    ~Core() {
        for (Segment* segment = mHeadSegment.load(std::memory_order_acquire); segment;) {
            Segment* next = segment->mNext.load(std::memory_order_acquire);
            delete segment;
            segment = next;
        }
        for (Segment* segment = mRetired; segment;) {
            Segment* next = segment->mRetiredNext;
            delete segment;
            segment = next;
        }
    }

    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void Start(const ThreadAttributes& inAttributes);

    // Appends the non-empty ones of inCount tasks (taking them), with no
    // other post between them, and wakes a sleeper for each in one step
    // (less one that a spinning worker will take). Returns how many it took:
    // 0 when stopped. On std::bad_alloc those taken so far stay queued.
    std::size_t Enqueue(Task* ioTasks, std::size_t inCount) {
        std::size_t taken = 0;
        std::exception_ptr failure;
        {
            std::lock_guard<SpinLock> lock(mTailLock);
            try {
                for (std::size_t index = 0; index < inCount; ++index) {
                    if (!ioTasks[index]) continue;
                    if (!AppendLocked(ioTasks[index])) break;
                    ++taken;
                }
            } catch (...) {
                failure = std::current_exception();
            }
        }
        const int wanted = static_cast<int>(std::min<std::size_t>(taken, static_cast<std::size_t>(mThreadCount))) -
                           mSpinners.load(std::memory_order_seq_cst);
        if (wanted > 0 && mUnclaimedSleepers.load(std::memory_order_seq_cst) > 0) WakeSome(wanted);
        if (failure) std::rethrow_exception(failure);
        return taken;
    }

    std::uint64_t EnqueueDelayed(Task& ioTask, unsigned int inDelayMilliseconds);
    bool CancelDelayed(std::uint64_t inTicket);

    void Pause() { mPaused.store(true, std::memory_order_seq_cst); }

    void Resume() {
        mPaused.store(false, std::memory_order_seq_cst);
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

    struct ThreadStart {
        std::shared_ptr<Core> mCore;
        int mIndex;
    };
    static void* ThreadEntry(void* inStart);
    void WorkerMain(int inIndex);
    void RunTask(Task& ioTask);
    void RunCallback(const ThreadCallback& inCallback, const char* inWhere);

    bool EnqueueQuietly(Task& ioTask) {
        std::lock_guard<SpinLock> lock(mTailLock);
        return AppendLocked(ioTask);
    }
    // Under mTailLock: appends ioTask (taking it); false, leaving it, when stopping.
    bool AppendLocked(Task& ioTask);
    bool Take(Task& outTask, Hazard& ioHazard, std::uint64_t& ioKnownEnqueued, bool inDraining);
    void Retire(Segment* inSegment);
    Segment* NewSegment();

    bool HasRunnableWork() const {
        return !mPaused.load(std::memory_order_seq_cst) &&
               mEnqueued.load(std::memory_order_seq_cst) != mClaimed.load(std::memory_order_seq_cst);
    }

    // Looks for work a while before sleeping, if no other worker does so
    // already; then another post need not wake a sleeper. True when found.
    bool SpinForWork() {
        if (mSpinners.fetch_add(1, std::memory_order_seq_cst) >= kMaxSpinners) {
            mSpinners.fetch_sub(1, std::memory_order_seq_cst);
            return false;
        }
        const std::int64_t until = Now() + kSpinNanoseconds;
        bool found = false;
        for (unsigned round = 1; !found; ++round) {
            found = HasRunnableWork() || mStopping.load(std::memory_order_relaxed);
            if (!found && (round & 63) == 0 && Now() >= until) break;
            SpinPause();
        }
        // Sleep announces itself before it looks again, so a post that saw
        // this spinner and woke no one is not missed.
        mSpinners.fetch_sub(1, std::memory_order_seq_cst);
        return found;
    }

    // After taking a request: when more wait and no one spins, wake a
    // sleeper, so that a burst that a spinner met spreads over the threads.
    void SpreadBurst() {
        if (mUnclaimedSleepers.load(std::memory_order_relaxed) > 0 &&
            mSpinners.load(std::memory_order_relaxed) == 0 && HasRunnableWork())
            WakeOne();
    }

    void Sleep();
    void WakeOne() { WakeSome(1); }
    // Hands up to inCount wake-ups to sleepers that none is on its way to, in one step.
    void WakeSome(int inCount);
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

    // Posting side, under mTailLock; mEnqueued counts the requests appended so far.
    alignas(kCacheLine) SpinLock mTailLock;
    Segment* mTailSegment = nullptr;
    std::uint32_t mTailIndex = 0;
    std::uint64_t mTailCount = 0;
    std::atomic<std::uint64_t> mEnqueued{0};

    // Taking side: requests taken so far, and the oldest segment that may
    // hold requests not yet taken.
    alignas(kCacheLine) std::atomic<std::uint64_t> mClaimed{0};
    alignas(kCacheLine) std::atomic<Segment*> mHeadSegment{nullptr};

    // Sleeping workers that no wake-up is yet on its way to, and spinning ones.
    alignas(kCacheLine) std::atomic<int> mUnclaimedSleepers{0};
    std::atomic<int> mSpinners{0};

    // Mostly read.
    alignas(kCacheLine) std::atomic<bool> mStopping{false};
    std::atomic<bool> mPaused{false};
    std::atomic<std::int64_t> mNextDue{kNever};

    // Segments the head has passed, oldest first.
    SpinLock mRetiredLock;
    Segment* mRetired = nullptr;
    Segment* mRetiredLast = nullptr;
    std::unique_ptr<Hazard[]> mHazards;
    std::recursive_mutex mDrainMutex; // Stop's drain has one hazard; a dropped request may call Stop again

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
        std::unique_ptr<ThreadStart> reference(new ThreadStart{shared_from_this(), index});
        pthread_t handle;
        if (const int error = ::pthread_create(&handle, &attributes, &Core::ThreadEntry, reference.get()))
            throw std::system_error(error, std::generic_category(), "cannot start a thread of executor \"" + mName + "\"");
        reference.release();
        mThreads.push_back(Worker{handle, true});
    }
}

void* Core::ThreadEntry(void* inStart) {
    std::shared_ptr<Core> core;
    int index;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(inStart));
        core = std::move(start->mCore);
        index = start->mIndex;
    }
    core->WorkerMain(index);
    return nullptr;
}

void Core::WorkerMain(int inIndex) {
    tCurrentCore = this;
    if (!mThreadName.empty()) ::pthread_setname_np(::pthread_self(), mThreadName.c_str());
    const id_t thread = static_cast<id_t>(GetCurrentThreadID());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && nice != mTargetNice) ::setpriority(PRIO_PROCESS, thread, mTargetNice);

    RunCallback(mThreadStarted, "the thread start callback");
    Hazard& hazard = mHazards[inIndex];
    std::uint64_t knownEnqueued = 0;
    Task task;
    for (;;) {
        if (mNextDue.load(std::memory_order_relaxed) != kNever) MoveDueTasks();
        if (Take(task, hazard, knownEnqueued, false)) {
            SpreadBurst();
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

// Reuses a retired segment that no worker is still reading, keeping at most
// one more for later and freeing the others; a new one when there is none.
Segment* Core::NewSegment() {
    Segment* reused = nullptr;
    Segment* kept = nullptr;
    Segment* freed = nullptr;
    {
        std::lock_guard<SpinLock> lock(mRetiredLock);
        Segment* previous = nullptr;
        for (Segment* segment = mRetired; segment;) {
            Segment* const next = segment->mRetiredNext;
            bool inUse = false;
            for (int taker = 0; taker <= mThreadCount && !inUse; ++taker)
                inUse = mHazards[taker].mSegment.load(std::memory_order_seq_cst) == segment;
            if (inUse) {
                previous = segment;
            } else {
                (previous ? previous->mRetiredNext : mRetired) = next;
                if (mRetiredLast == segment) mRetiredLast = previous;
                if (!reused) {
                    reused = segment;
                } else if (!kept) {
                    kept = segment;
                } else {
                    segment->mRetiredNext = freed;
                    freed = segment;
                }
            }
            segment = next;
        }
        if (kept) {
            kept->mRetiredNext = nullptr;
            (mRetiredLast ? mRetiredLast->mRetiredNext : mRetired) = kept;
            mRetiredLast = kept;
        }
    }
    while (freed) {
        Segment* const next = freed->mRetiredNext;
        delete freed;
        freed = next;
    }
    if (!reused) return new Segment;
    reused->mNext.store(nullptr, std::memory_order_relaxed);
    reused->mRetiredNext = nullptr;
    return reused;
}

void Core::Retire(Segment* inSegment) {
    std::lock_guard<SpinLock> lock(mRetiredLock);
    inSegment->mRetiredNext = nullptr;
    (mRetiredLast ? mRetiredLast->mRetiredNext : mRetired) = inSegment;
    mRetiredLast = inSegment;
}

bool Core::AppendLocked(Task& ioTask) {
    if (mStopping.load(std::memory_order_relaxed)) return false;
    // The next segment is linked as soon as this one is full, so that a
    // segment the takers have emptied is no longer reachable from the tail.
    Segment* next = mTailIndex == kSegmentSlots - 1 ? NewSegment() : nullptr;
    mTailSegment->mSlots[mTailIndex] = std::move(ioTask);
    if (++mTailIndex == kSegmentSlots) {
        next->mBase = mTailSegment->mBase + kSegmentSlots;
        mTailSegment->mNext.store(next, std::memory_order_release);
        mTailSegment = next;
        mTailIndex = 0;
    }
    mEnqueued.store(++mTailCount, std::memory_order_seq_cst);
    return true;
}

// Takes the oldest request into outTask. A taker claims a queue position
// with one compare-and-swap, then moves the request out of its slot while
// ioHazard keeps the segment from reuse. ioKnownEnqueued caches how many
// requests the taker knows to have been appended. False when there is none
// and, unless inDraining, while paused or stopping.
bool Core::Take(Task& outTask, Hazard& ioHazard, std::uint64_t& ioKnownEnqueued, bool inDraining) {
    const auto none = [&ioHazard] {
        ioHazard.mSegment.store(nullptr, std::memory_order_release);
        return false;
    };
    for (;;) {
        if (!inDraining && (mPaused.load(std::memory_order_acquire) || mStopping.load(std::memory_order_acquire)))
            return none();
        std::uint64_t claimed = mClaimed.load(std::memory_order_acquire);
        if (claimed >= ioKnownEnqueued) {
            ioKnownEnqueued = mEnqueued.load(std::memory_order_acquire);
            if (claimed >= ioKnownEnqueued) return none();
        }
        Segment* segment = mHeadSegment.load(std::memory_order_acquire);
        ioHazard.mSegment.store(segment, std::memory_order_seq_cst);
        if (mHeadSegment.load(std::memory_order_seq_cst) != segment) continue;
        // The segment cannot be reused now; its base is that of its present use.
        const std::uint64_t base = segment->mBase;
        if (claimed < base) continue;
        if (claimed >= base + kSegmentSlots) {
            // Every position of this segment is taken: move the head on.
            // (The next segment is linked before any of its positions is counted.)
            Segment* const next = segment->mNext.load(std::memory_order_acquire);
            if (!next) return none();
            if (mHeadSegment.compare_exchange_strong(segment, next, std::memory_order_acq_rel)) {
                ioHazard.mSegment.store(nullptr, std::memory_order_release);
                Retire(segment);
            }
            continue;
        }
        if (!mClaimed.compare_exchange_weak(claimed, claimed + 1, std::memory_order_acq_rel)) continue;
        outTask = std::move(segment->mSlots[claimed - base]);
        ioHazard.mSegment.store(nullptr, std::memory_order_release);
        return true;
    }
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

void Core::WakeSome(int inCount) {
    std::lock_guard<std::mutex> lock(mIdleMutex);
    const int unclaimed = mSleepers - mTokens;
    const int count = std::min(inCount, unclaimed);
    if (count <= 0) return;
    mTokens += count;
    PublishUnclaimedSleepers();
    const int others = mSleepers - (mKeeperWaiting ? 1 : 0);
    if (count == unclaimed) {
        // Every sleeper has a wake-up now: one call wakes them all.
        mWorkWake.notify_all();
        if (mKeeperWaiting) mKeeperWake.notify_one();
        return;
    }
    for (int woken = 0; woken < count; ++woken) {
        if (mTokens - count + woken + 1 > others)
            mKeeperWake.notify_one();
        else
            mWorkWake.notify_one();
    }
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
    int moved = 0;
    {
        // Moved under the lock, so that they join the queue in due order. One
        // that cannot join stays: when stopping, Stop drops it; when memory
        // is short, a later call tries again.
        std::lock_guard<std::mutex> lock(mIdleMutex);
        while (!mDelayed.empty() && mDelayed.front().mDue <= now) {
            std::pop_heap(mDelayed.begin(), mDelayed.end(), DueLater());
            bool joined = false;
            try {
                joined = EnqueueQuietly(mDelayed.back().mTask);
            } catch (const std::bad_alloc&) {
            }
            if (!joined) {
                std::push_heap(mDelayed.begin(), mDelayed.end(), DueLater());
                break;
            }
            mDelayed.pop_back();
            ++moved;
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
    std::lock_guard<std::recursive_mutex> drain(mDrainMutex);
    std::uint64_t knownEnqueued = 0;
    for (Task dropped; Take(dropped, mHazards[mThreadCount], knownEnqueued, true);) dropped.Reset();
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
        return mCore->Enqueue(&inTask, 1) == 1;
    }

    std::size_t PostBatch(Task* ioTasks, std::size_t inCount) override {
        if (ioTasks == nullptr || inCount == 0) return 0;
        return mCore->Enqueue(ioTasks, inCount);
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
