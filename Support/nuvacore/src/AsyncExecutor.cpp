#include "nuvacore/threads/AsyncExecutor.h"

#include "nuvacore/debug/Trace.h"
#include "nuvacore/system/Machine.h"
#include "nuvacore/threads/SpinPause.h"
#include "nuvacore/threads/Thread.h"

#include <linux/futex.h>
#include <sys/syscall.h>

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
#include <deque>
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
constexpr std::uint64_t kMinimumSlots = 2048;
// How long a worker looks at its slot before it sleeps: posts of a burst
// come within nanoseconds of each other, and a sleep costs a wake-up.
constexpr std::int64_t kSpinNanoseconds = 20000;
constexpr int kMaxSpinners = 1;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sleeps while *inWord holds inExpected, at most inNanoseconds (negative: no limit).
void FutexWait(std::atomic<std::uint32_t>& inWord, std::uint32_t inExpected, std::int64_t inNanoseconds) {
    struct timespec limit;
    struct timespec* timeout = nullptr;
    if (inNanoseconds >= 0) {
        limit.tv_sec = static_cast<time_t>(inNanoseconds / 1000000000);
        limit.tv_nsec = static_cast<long>(inNanoseconds % 1000000000);
        timeout = &limit;
    }
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&inWord), FUTEX_WAIT_PRIVATE, inExpected, timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>& inWord) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&inWord), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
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

// An idle worker sleeps on its own word until a post sets it: kIdle while it
// looks for work once more, kAsleep once it waits in the kernel (only then
// does a waker make a system call), kWoken when a waker took it off the stack.
struct alignas(kCacheLine) Sleeper {
    static constexpr std::uint32_t kIdle = 0;
    static constexpr std::uint32_t kWoken = 1;
    static constexpr std::uint32_t kAsleep = 2;
    std::atomic<std::uint32_t> mWoken{kIdle};
};

// One place of the ring. Its sequence says whose turn it is: the queue
// position p (mod 2^32) when it is free for the post of position p, p + 1
// when it holds the request of position p.
struct alignas(kCacheLine) Slot {
    std::atomic<std::uint32_t> mSequence{0};
    // How many workers sleep on the sequence: one that claimed the position
    // before its request came (two that saw the same last request claim
    // two positions) and, when that one is slow, one that claimed the same
    // place a lap later.
    std::atomic<std::uint32_t> mSleeping{0};
    Task mTask;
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

// Ring places: a power of two, and more than there are workers (and Stop's
// drain) that can claim positions at once.
std::uint64_t SlotCountFor(int inThreadCount) {
    std::uint64_t count = kMinimumSlots;
    while (count < 2 * static_cast<std::uint64_t>(inThreadCount) + 2) count *= 2;
    return count;
}

class Core;
thread_local const Core* tCurrentCore = nullptr;

// The shared state of an executor: its queue, its delayed requests and its
// threads. Each worker thread holds a reference, so that threads left to end
// by themselves never outlive it.
//
// The queue is a ring of slots with a sequence number each. Posts append
// under a short lock, which gives them one order; a worker that sees a
// request not yet claimed claims the next queue position and takes the
// request of that position from its slot. While at least as many requests
// wait as there are threads the claim is one atomic increment; with fewer,
// a compare-and-swap, so that idle threads do not claim positions no post
// has reached (one that does so all the same waits at its slot for the
// next post). A worker that finds nothing spins a bounded time, one
// at a time, then sleeps on a word of its own in a stack of idle workers; a
// post wakes one of them (the one that went idle last, whose cache is warm)
// unless a spinner will see it, and a batch wakes as many as it holds in one
// step from the posting thread. Posts that find the ring full wait, in
// order, in an overflow list that the takers move into the ring as places
// come free.
class Core : public std::enable_shared_from_this<Core> {
public:
    Core(const std::string& inName, int inThreadCount, int inPriority, ThreadCallback inStarted,
         ThreadCallback inEnding)
        : mName(inName),
          mThreadName(ThreadNameFor(inName)),
          mThreadCount(inThreadCount),
          mTargetNice(std::clamp(ProcessNiceValue() + kNiceOffsets[inPriority], -20, 19)),
          mThreadStarted(std::move(inStarted)),
          mThreadEnding(std::move(inEnding)),
          mSlotCount(SlotCountFor(inThreadCount)),
          mSlots(new Slot[mSlotCount]),
          mSleepers(new Sleeper[static_cast<std::size_t>(inThreadCount)]) {
        mIdle.reserve(static_cast<std::size_t>(inThreadCount));
        for (std::uint64_t index = 0; index < mSlotCount; ++index)
            mSlots[index].mSequence.store(static_cast<std::uint32_t>(index), std::memory_order_relaxed);
    }

    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void Start(const ThreadAttributes& inAttributes);

    // Appends the non-empty ones of inCount tasks (taking them), with no other
    // post between them, and wakes their workers. Returns how many it took:
    // 0 when stopped. On std::bad_alloc those taken so far stay queued.
    std::size_t Enqueue(Task* ioTasks, std::size_t inCount);

    std::uint64_t EnqueueDelayed(Task& ioTask, unsigned int inDelayMilliseconds);
    bool CancelDelayed(std::uint64_t inTicket);

    void Pause() { mPaused.store(true, std::memory_order_seq_cst); }

    void Resume() {
        mPaused.store(false, std::memory_order_seq_cst);
        std::lock_guard<std::mutex> lock(mIdleMutex);
        ++mResumeCount;
        mPauseWake.notify_all();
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

    Slot& SlotAt(std::uint64_t inPosition) { return mSlots[inPosition & (mSlotCount - 1)]; }

    // Under mTailLock: appends ioTask to the ring or, when the ring is full
    // or others wait already, to the overflow list.
    void AppendLocked(Task& ioTask);
    // Under mTailLock: moves what fits from the overflow list into the ring.
    void RefillLocked();
    // Wakes the sleeping workers of positions inFirst up to inEnd.
    void WakePositions(std::uint64_t inFirst, std::uint64_t inEnd);
    // Wakes up to inCount idle workers, the last to go idle first.
    void WakeIdle(int inCount);
    // Takes worker inIndex off the idle stack; false when a waker took it first.
    bool LeaveIdle(int inIndex);
    // Wakes the sleeper that keeps the time of the delayed requests, or else
    // an idle worker, which then becomes that sleeper.
    void WakeTimeKeeper();

    std::uint64_t UnclaimedInRing() const {
        const std::uint64_t claimed = mClaimed.load(std::memory_order_acquire);
        const std::uint64_t enqueued = mEnqueued.load(std::memory_order_acquire);
        return enqueued > claimed ? enqueued - claimed : 0;
    }
    bool HasUnclaimedWork() const {
        return mClaimed.load(std::memory_order_seq_cst) < mEnqueued.load(std::memory_order_seq_cst);
    }
    bool HasUnclaimedWork(std::uint64_t& ioKnownEnqueued) const {
        const std::uint64_t claimed = mClaimed.load(std::memory_order_seq_cst);
        if (claimed < ioKnownEnqueued) return true;
        ioKnownEnqueued = mEnqueued.load(std::memory_order_seq_cst);
        return claimed < ioKnownEnqueued;
    }
    // Looks for work a while before sleeping, if no other worker does so
    // already; then a post need not wake a sleeper. True when found.
    bool SpinForWork();
    // After a claim: when more wait and no one spins, wake a sleeper, so that
    // a burst that a spinner met spreads over the threads.
    void SpreadBurst() {
        if (mIdleCount.load(std::memory_order_relaxed) > 0 && mSpinners.load(std::memory_order_relaxed) == 0 &&
            HasUnclaimedWork())
            WakeIdle(1);
    }
    void Sleep(int inIndex);
    // Sleeps on ioWord while it holds inSeen, keeping the time of the delayed
    // requests when no one else does; true when it kept the time.
    bool SleepOn(std::atomic<std::uint32_t>& ioWord, std::uint32_t inSeen);

    // Claims the next position and takes its request. False when others
    // took every request first, or (outStopped) when the executor stopped
    // before the request of a position claimed past the last post came.
    // ioKnownEnqueued caches what the taker last read of mEnqueued, so that
    // it reads the posters' counter only when it has caught up with it.
    bool Claim(Task& outTask, std::uint64_t& ioKnownEnqueued, bool& outStopped);
    bool WaitForRequest(Slot& ioSlot, std::uint32_t inFilled);
    void WaitWhilePaused();
    void MoveDueTasks();

    const std::string mThreadName;
    const int mThreadCount;
    const int mTargetNice;
    const ThreadCallback mThreadStarted;
    const ThreadCallback mThreadEnding;
    const std::uint64_t mSlotCount;
    const std::unique_ptr<Slot[]> mSlots;
    const std::unique_ptr<Sleeper[]> mSleepers;

    // Posting side, under mTailLock: the next position to fill and the
    // requests waiting for a place; mEnqueued mirrors mTail for readers.
    alignas(kCacheLine) SpinLock mTailLock;
    std::uint64_t mTail = 0;
    std::deque<Task> mOverflow;
    std::atomic<std::uint64_t> mEnqueued{0};
    std::atomic<bool> mOverflowing{false}; // changed only when the overflow list empties or fills

    // Taking side: the next position to claim.
    alignas(kCacheLine) std::atomic<std::uint64_t> mClaimed{0};

    // Mostly read.
    alignas(kCacheLine) std::atomic<bool> mStopping{false};
    std::atomic<bool> mPaused{false};
    std::atomic<std::int64_t> mNextDue{kNever};
    // The word on which the worker that keeps the time of the delayed requests sleeps, or null.
    std::atomic<std::atomic<std::uint32_t>*> mKeeper{nullptr};

    // Idle workers, the last to go idle on top, and spinning ones.
    alignas(kCacheLine) SpinLock mIdleLock;
    std::vector<int> mIdle;
    std::atomic<int> mIdleCount{0};
    std::atomic<int> mSpinners{0};

    // Pausing and delayed requests.
    alignas(kCacheLine) std::mutex mIdleMutex;
    std::condition_variable mPauseWake;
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
    Task task;
    std::uint64_t knownEnqueued = 0;
    for (;;) {
        if (mNextDue.load(std::memory_order_relaxed) != kNever) MoveDueTasks();
        if (mStopping.load(std::memory_order_acquire)) break;
        if (mPaused.load(std::memory_order_acquire)) {
            WaitWhilePaused();
            continue;
        }
        if (HasUnclaimedWork(knownEnqueued)) {
            // A claimed request counts as taken: it runs even when Stop comes
            // now, unless it arrived while paused and waits with this thread.
            bool stopped = false;
            if (!Claim(task, knownEnqueued, stopped)) {
                if (stopped) break;
                continue;
            }
            SpreadBurst();
            if (mPaused.load(std::memory_order_acquire)) {
                WaitWhilePaused();
                if (mStopping.load(std::memory_order_acquire)) {
                    task.Reset();
                    break;
                }
            }
            RunTask(task);
            continue;
        }
        if (SpinForWork()) continue;
        Sleep(inIndex);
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

void Core::AppendLocked(Task& ioTask) {
    if (!mOverflow.empty()) RefillLocked();
    if (mOverflow.empty()) {
        Slot& slot = SlotAt(mTail);
        if (slot.mSequence.load(std::memory_order_acquire) == static_cast<std::uint32_t>(mTail)) {
            slot.mTask = std::move(ioTask);
            slot.mSequence.store(static_cast<std::uint32_t>(mTail + 1), std::memory_order_seq_cst);
            mEnqueued.store(++mTail, std::memory_order_seq_cst);
            return;
        }
    }
    mOverflow.push_back(std::move(ioTask));
    if (mOverflow.size() == 1) mOverflowing.store(true, std::memory_order_seq_cst);
    // Looks again after announcing: a taker that freed the place meanwhile
    // either sees the overflow or has its place seen here.
    RefillLocked();
}

void Core::RefillLocked() {
    while (!mOverflow.empty()) {
        Slot& slot = SlotAt(mTail);
        if (slot.mSequence.load(std::memory_order_acquire) != static_cast<std::uint32_t>(mTail)) break;
        slot.mTask = std::move(mOverflow.front());
        mOverflow.pop_front();
        slot.mSequence.store(static_cast<std::uint32_t>(mTail + 1), std::memory_order_seq_cst);
        mEnqueued.store(++mTail, std::memory_order_seq_cst);
    }
    if (mOverflow.empty() && mOverflowing.load(std::memory_order_relaxed))
        mOverflowing.store(false, std::memory_order_seq_cst);
}

void Core::WakePositions(std::uint64_t inFirst, std::uint64_t inEnd) {
    for (std::uint64_t position = inFirst; position != inEnd; ++position) {
        Slot& slot = SlotAt(position);
        // Pairs with the sleeper's flag-then-sequence: one of the two sees the other.
        if (slot.mSleeping.load(std::memory_order_seq_cst) != 0) FutexWakeAll(slot.mSequence);
    }
}

void Core::WakeIdle(int inCount) {
    while (inCount > 0 && mIdleCount.load(std::memory_order_seq_cst) > 0) {
        int woken[16];
        int count = 0;
        {
            std::lock_guard<SpinLock> lock(mIdleLock);
            while (count < inCount && count < 16 && !mIdle.empty()) {
                woken[count++] = mIdle.back();
                mIdle.pop_back();
            }
            mIdleCount.store(static_cast<int>(mIdle.size()), std::memory_order_seq_cst);
        }
        if (count == 0) return;
        for (int index = 0; index < count; ++index) {
            Sleeper& sleeper = mSleepers[woken[index]];
            if (sleeper.mWoken.exchange(Sleeper::kWoken, std::memory_order_seq_cst) == Sleeper::kAsleep)
                FutexWakeAll(sleeper.mWoken);
        }
        inCount -= count;
    }
}

bool Core::LeaveIdle(int inIndex) {
    std::lock_guard<SpinLock> lock(mIdleLock);
    const auto found = std::find(mIdle.begin(), mIdle.end(), inIndex);
    if (found == mIdle.end()) return false;
    mIdle.erase(found);
    mIdleCount.store(static_cast<int>(mIdle.size()), std::memory_order_seq_cst);
    return true;
}

void Core::WakeTimeKeeper() {
    if (std::atomic<std::uint32_t>* keeper = mKeeper.load(std::memory_order_acquire))
        FutexWakeAll(*keeper);
    else
        WakeIdle(1);
}

bool Core::SpinForWork() {
    if (mSpinners.fetch_add(1, std::memory_order_seq_cst) >= kMaxSpinners) {
        mSpinners.fetch_sub(1, std::memory_order_seq_cst);
        return false;
    }
    const std::int64_t until = Now() + kSpinNanoseconds;
    bool found = false;
    for (unsigned round = 1; !found; ++round) {
        found = HasUnclaimedWork() || mStopping.load(std::memory_order_relaxed);
        if (!found && (round & 63) == 0 && Now() >= until) break;
        SpinPause();
    }
    // Sleep announces itself before it looks again, so a post that saw this
    // spinner and woke no one is not missed.
    mSpinners.fetch_sub(1, std::memory_order_seq_cst);
    return found;
}

bool Core::SleepOn(std::atomic<std::uint32_t>& ioWord, std::uint32_t inSeen) {
    std::atomic<std::uint32_t>* noKeeper = nullptr;
    const bool keeper = mNextDue.load(std::memory_order_acquire) != kNever &&
                        mKeeper.compare_exchange_strong(noKeeper, &ioWord, std::memory_order_acq_rel);
    std::int64_t wait = -1;
    if (keeper) {
        const std::int64_t due = mNextDue.load(std::memory_order_acquire);
        wait = due == kNever ? -1 : std::max<std::int64_t>(due - Now(), 0);
    }
    if (wait != 0) FutexWait(ioWord, inSeen, wait);
    if (keeper) mKeeper.store(nullptr, std::memory_order_release);
    return keeper;
}

void Core::Sleep(int inIndex) {
    Sleeper& me = mSleepers[inIndex];
    me.mWoken.store(Sleeper::kIdle, std::memory_order_relaxed);
    {
        std::lock_guard<SpinLock> lock(mIdleLock);
        mIdle.push_back(inIndex);
        mIdleCount.store(static_cast<int>(mIdle.size()), std::memory_order_seq_cst);
    }
    bool keptTime = false;
    for (;;) {
        if (me.mWoken.load(std::memory_order_seq_cst) == Sleeper::kWoken) break;
        // Announced above, so a post either sees this worker or is seen here.
        const bool due = mNextDue.load(std::memory_order_acquire) <= Now();
        if (HasUnclaimedWork() || mStopping.load(std::memory_order_seq_cst) || due) {
            if (LeaveIdle(inIndex)) break;
            continue; // a waker took this worker off the stack and sets its word
        }
        std::uint32_t state = Sleeper::kIdle;
        if (!me.mWoken.compare_exchange_strong(state, Sleeper::kAsleep, std::memory_order_seq_cst) &&
            state == Sleeper::kWoken)
            break;
        keptTime = SleepOn(me.mWoken, Sleeper::kAsleep) || keptTime;
    }
    // Woken for work while keeping the time: another sleeper takes that over.
    if (keptTime && mNextDue.load(std::memory_order_acquire) != kNever) WakeIdle(1);
}

std::size_t Core::Enqueue(Task* ioTasks, std::size_t inCount) {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::size_t taken = 0;
    std::exception_ptr failure;
    {
        std::lock_guard<SpinLock> lock(mTailLock);
        if (mStopping.load(std::memory_order_relaxed)) return 0;
        first = mTail;
        try {
            for (std::size_t index = 0; index < inCount; ++index) {
                if (!ioTasks[index]) continue;
                AppendLocked(ioTasks[index]);
                ++taken;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        end = mTail;
    }
    // One step for the whole batch, from this thread: no woken worker has to
    // wake the next. A spinner takes one request itself.
    WakePositions(first, end);
    // Positions that workers claimed before their requests came need no one
    // else; the takers' counter is read only when someone sleeps.
    if (end > first && mIdleCount.load(std::memory_order_seq_cst) > 0) {
        const std::uint64_t unowned = std::max(first, mClaimed.load(std::memory_order_seq_cst));
        const int spinners = mSpinners.load(std::memory_order_seq_cst);
        if (end > unowned) WakeIdle(static_cast<int>(end - unowned) - spinners);
    }
    if (failure) std::rethrow_exception(failure);
    return taken;
}

bool Core::WaitForRequest(Slot& ioSlot, std::uint32_t inFilled) {
    const std::int64_t spinUntil = Now() + kSpinNanoseconds;
    for (unsigned round = 1;; ++round) {
        if (ioSlot.mSequence.load(std::memory_order_acquire) == inFilled) return true;
        if ((round & 63) == 0) {
            if (mStopping.load(std::memory_order_relaxed) || Now() >= spinUntil) break;
        }
        SpinPause();
    }
    for (;;) {
        ioSlot.mSleeping.fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t seen = ioSlot.mSequence.load(std::memory_order_seq_cst);
        bool filled = seen == inFilled;
        bool keptTime = false;
        if (!filled && !mStopping.load(std::memory_order_seq_cst)) keptTime = SleepOn(ioSlot.mSequence, seen);
        ioSlot.mSleeping.fetch_sub(1, std::memory_order_relaxed);
        if (keptTime) MoveDueTasks(); // may fill this slot
        filled = ioSlot.mSequence.load(std::memory_order_acquire) == inFilled;
        if (filled) {
            if (keptTime && mNextDue.load(std::memory_order_acquire) != kNever) WakeIdle(1);
            return true;
        }
        if (mStopping.load(std::memory_order_acquire)) return false;
    }
}

bool Core::Claim(Task& outTask, std::uint64_t& ioKnownEnqueued, bool& outStopped) {
    outStopped = false;
    std::uint64_t position = mClaimed.load(std::memory_order_acquire);
    for (;;) {
        if (position >= ioKnownEnqueued) {
            ioKnownEnqueued = mEnqueued.load(std::memory_order_acquire);
            if (position >= ioKnownEnqueued) return false;
        }
        const std::uint64_t enqueued = ioKnownEnqueued;
        // With as many waiting as there are threads, claimers hardly ever
        // pass the last post: one increment. With few, a compare-and-swap
        // keeps idle threads from claiming positions no post has reached.
        if (enqueued - position >= static_cast<std::uint64_t>(mThreadCount)) {
            position = mClaimed.fetch_add(1, std::memory_order_acq_rel);
            break;
        }
        if (mClaimed.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel)) break;
    }
    Slot& slot = SlotAt(position);
    if (!WaitForRequest(slot, static_cast<std::uint32_t>(position + 1))) {
        outStopped = true;
        return false;
    }
    outTask = std::move(slot.mTask);
    slot.mSequence.store(static_cast<std::uint32_t>(position + mSlotCount), std::memory_order_seq_cst);
    // Posts move the overflow in as they come; a taker does it only when
    // the ring runs low, so that takers and a busy poster rarely meet at the
    // lock, and looks at the posters' counter only now and then or once it
    // has caught up with what it knew of it (the last request of the ring
    // is always such a case, so the overflow never waits for a post).
    if (mOverflowing.load(std::memory_order_seq_cst) &&
        ((position & 255) == 0 || position + 1 >= ioKnownEnqueued) && UnclaimedInRing() <= mSlotCount / 4) {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        {
            std::lock_guard<SpinLock> lock(mTailLock);
            first = mTail;
            RefillLocked();
            end = mTail;
        }
        WakePositions(first, end);
        WakeIdle(static_cast<int>(end - first));
    }
    return true;
}

void Core::WaitWhilePaused() {
    std::unique_lock<std::mutex> lock(mIdleMutex);
    mPauseWake.wait(lock, [&] {
        return !mPaused.load(std::memory_order_acquire) || mStopping.load(std::memory_order_acquire);
    });
}

std::uint64_t Core::EnqueueDelayed(Task& ioTask, unsigned int inDelayMilliseconds) {
    const std::int64_t due = Now() + static_cast<std::int64_t>(inDelayMilliseconds) * 1000000;
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(mIdleMutex);
        if (mStopping.load(std::memory_order_acquire)) return 0;
        mDelayed.reserve(mDelayed.size() + 1);
        ticket = ++mLastTicket;
        mDelayed.push_back(DelayedTask{due, ticket, std::move(ioTask)});
        std::push_heap(mDelayed.begin(), mDelayed.end(), DueLater());
        mNextDue.store(mDelayed.front().mDue, std::memory_order_seq_cst);
        if (mDelayed.front().mTicket != ticket) return ticket;
    }
    // The earliest now: the time keeper looks again, or a sleeper becomes one.
    WakeTimeKeeper();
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
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    {
        // Moved under the lock, so that they join the queue in due order. One
        // that cannot join stays: when stopping, Stop drops it; when memory
        // is short, a later call tries again.
        std::lock_guard<std::mutex> lock(mIdleMutex);
        std::lock_guard<SpinLock> tail(mTailLock);
        first = mTail;
        while (!mDelayed.empty() && mDelayed.front().mDue <= now && !mStopping.load(std::memory_order_relaxed)) {
            std::pop_heap(mDelayed.begin(), mDelayed.end(), DueLater());
            try {
                AppendLocked(mDelayed.back().mTask);
            } catch (const std::bad_alloc&) {
                std::push_heap(mDelayed.begin(), mDelayed.end(), DueLater());
                break;
            }
            mDelayed.pop_back();
        }
        end = mTail;
        mNextDue.store(mDelayed.empty() ? kNever : mDelayed.front().mDue, std::memory_order_release);
    }
    WakePositions(first, end);
    // The calling worker takes one itself.
    WakeIdle(static_cast<int>(end - first) - 1);
}

void Core::Stop() {
    // A dropped request may hold the last reference to the executor.
    const std::shared_ptr<Core> self = shared_from_this();
    std::deque<Task> overflow;
    {
        std::lock_guard<SpinLock> lock(mTailLock);
        mStopping.store(true, std::memory_order_seq_cst);
        overflow.swap(mOverflow);
        mOverflowing.store(false, std::memory_order_release);
    }
    std::vector<DelayedTask> delayed;
    {
        std::lock_guard<std::mutex> lock(mIdleMutex);
        delayed.swap(mDelayed);
        mNextDue.store(kNever, std::memory_order_release);
        ++mResumeCount;
        mPauseWake.notify_all();
    }
    // Idle workers, and workers that sleep at positions no post will reach now, end.
    WakeIdle(mThreadCount);
    for (std::uint64_t index = 0; index < mSlotCount; ++index)
        if (mSlots[index].mSleeping.load(std::memory_order_seq_cst) != 0) FutexWakeAll(mSlots[index].mSequence);
    delayed.clear();
    overflow.clear();
    // Drops what no worker has claimed, claiming it here (never past the last post).
    const std::uint64_t enqueued = mEnqueued.load(std::memory_order_acquire);
    std::uint64_t position = mClaimed.load(std::memory_order_acquire);
    while (position < enqueued) {
        if (!mClaimed.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel)) continue;
        Slot& slot = SlotAt(position);
        while (slot.mSequence.load(std::memory_order_acquire) != static_cast<std::uint32_t>(position + 1)) SpinPause();
        Task dropped = std::move(slot.mTask);
        slot.mSequence.store(static_cast<std::uint32_t>(position + mSlotCount), std::memory_order_release);
        dropped.Reset();
        position = mClaimed.load(std::memory_order_acquire);
    }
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
