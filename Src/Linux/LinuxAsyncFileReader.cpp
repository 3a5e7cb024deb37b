// The reading-service contract on Linux: io_uring rings, or a pool of pread
// workers.
//
// The io_uring service keeps a few rings, each with a thread of its own that
// submits every read, reaps every completion and finishes the jobs there (so
// the completion routines run where their reads were reaped); what those
// routines queue stays on that ring and goes out together after them. The
// pread pool reads and finishes each job on the threads of a nuvacore
// executor. The services live until the library is unloaded; then they wait
// for every job that was started. A child of fork() makes services of its own.
#include "Platform/AsyncFileReader.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(TESK_HAVE_LIBURING)
#include <liburing.h>
#endif

#include "nuvacore/system/Machine.h"
#include "nuvacore/system/Posix.h"
#include "nuvacore/threads/AsyncExecutor.h"
#include "nuvacore/threads/PendingWork.h"
#include "nuvacore/threads/SpinPause.h"

namespace Tesk { namespace Platform {

ReadService::~ReadService() = default;

namespace {

// The most one read(2) transfers on Linux.
constexpr UInt32 kMaxTransfer = 0x7FFFF000u;

// Interrupted, or cancelled by the kernel (not by the file): read again.
bool IsTransient(int inError) { return inError == EINTR || inError == EAGAIN || inError == ECANCELED; }

// Hands the outcome of one system read (bytes, or -errno) to the job: true
// when it needs another read (the same one again after an interruption).
bool TakeOutcome(ReadJob& ioJob, long inOutcome) {
    if (inOutcome < 0) {
        const int error = static_cast<int>(-inOutcome);
        if (IsTransient(error)) return true;
        return ioJob.mTakeOutcome(&ioJob, Answer<UInt32>{0, SystemError::FromCode(error)});
    }
    return ioJob.mTakeOutcome(&ioJob, Success(static_cast<UInt32>(inOutcome)));
}

// The name of every thread that runs completion routines.
constexpr const char* kThreadName = "Tesk.AsyncRead";

void NameThisThread(const char* inName) { (void)::pthread_setname_np(::pthread_self(), inName); }

// ---------------------------------------------------------------- admission

// Counts fork()s: a child has none of its parent's threads, so services made
// before the fork are left alone in the child and new ones made on demand.
std::atomic<unsigned> sForkGeneration{0};

// The count of jobs admitted to the services of one process and not yet finished.
class Admission {
public:
    Admission() : mGeneration(sForkGeneration.load()) {}

    // Counts a job in; false once draining, and in a child process.
    bool Admit() {
        if (sForkGeneration.load(std::memory_order_relaxed) != mGeneration) return false;
        return mAdmitted.Enter();
    }

    // Counts out a job that was admitted but never started.
    void Withdraw() { mAdmitted.Leave(); }

    // Calls ioJob's finish and counts it out.
    void Finish(ReadJob* ioJob) {
        {
            // A routine may end the process: the services then must not wait for it.
            const nuvacore::threads::PendingWork::ScDoing finishing(mAdmitted);
            ioJob->mFinish(ioJob);
        }
        mAdmitted.Leave();
    }

    // Refuses new jobs and waits until every admitted job has finished, but
    // for those that the calling thread is finishing.
    void Drain() {
        mAdmitted.Close();
        mAdmitted.WaitUntilIdleHelping(&HelpWhileWaiting);
    }

    unsigned Generation() const { return mGeneration; }

private:
    const unsigned mGeneration;
    nuvacore::threads::PendingWork mAdmitted;
};

// ---------------------------------------------------------------- the pread pool

// Reads and finishes each job on a thread of a nuvacore executor.
class PreadPool final : public ReadService {
public:
    explicit PreadPool(Admission& ioAdmission) : mAdmission(ioAdmission) {}

    // False when not even one thread can be made.
    bool Start() {
        const unsigned int count = std::min(64u, std::max(4u, nuvacore::CPUCount()));
        try {
            mExecutor = nuvacore::threads::CreateAsyncThreadedExecutor(kThreadName, static_cast<int>(count), 3, {}, {});
        } catch (const std::exception&) {
            mExecutor.reset();
        }
        return static_cast<bool>(mExecutor);
    }

    bool Schedule(ReadJob* ioJob) override {
        if (!mAdmission.Admit()) return false;
        try {
            if (mExecutor->Post(nuvacore::threads::Task([this, ioJob] {
                    ReadAll(*ioJob);
                    mAdmission.Finish(ioJob);
                })))
                return true;
        } catch (const std::bad_alloc&) {
        }
        mAdmission.Withdraw();
        return false;
    }

private:
    static void ReadAll(ReadJob& ioJob) {
        bool more = ioJob.mReadCount != 0;
        while (more) {
            const ssize_t got = ::pread(ioJob.mDescriptor, ioJob.mReadBuffer, ioJob.mReadCount,
                                        static_cast<off_t>(ioJob.mReadOffset));
            more = TakeOutcome(ioJob, got < 0 ? -static_cast<long>(errno) : static_cast<long>(got));
        }
    }

    Admission& mAdmission;
    nuvacore::threads::AsyncExecutorPtr mExecutor;
};

// ---------------------------------------------------------------- io_uring

#if defined(TESK_HAVE_LIBURING)

#ifndef IORING_SETUP_COOP_TASKRUN
#define IORING_SETUP_COOP_TASKRUN (1U << 8)
#endif
#ifndef IORING_SETUP_SINGLE_ISSUER
#define IORING_SETUP_SINGLE_ISSUER (1U << 12)
#endif
#ifndef IORING_SETUP_DEFER_TASKRUN
#define IORING_SETUP_DEFER_TASKRUN (1U << 13)
#endif

class UringRings;

// One ring and the thread that owns it. Only that thread touches the ring: it
// submits every read, reaps every completion and finishes the jobs itself, so
// a routine runs where its read was reaped. A read belongs to the thread that
// submitted it, and when that thread ends the kernel fails or cancels what is
// still under way, so reads are never submitted from the callers' threads,
// which may end at any time. Jobs queued by the routines it runs stay with the
// thread and go out together after them; other threads hand theirs over
// through a list and wake the thread with an eventfd, on which it keeps one
// read pending in the ring.
//
// What the page cache holds is copied at once by a read that must not block
// (RWF_NOWAIT), which costs less than a round through the ring; only what
// would wait for the disk goes through the ring.
class UringRing {
public:
    // Null when the kernel (or a sandbox) refuses io_uring or lacks its read
    // operation, or no thread can be made.
    static std::unique_ptr<UringRing> Create(Admission& ioAdmission, const UringRings* inOwner) {
        std::unique_ptr<UringRing> ring(new UringRing(ioAdmission, inOwner));
        if (!ring->mWake) return nullptr;
        try {
            std::future<bool> started = ring->mStarted.get_future();
            ring->mThread = std::thread([raw = ring.get()] { raw->Run(); });
            if (started.get()) return ring;
        } catch (const std::exception&) {
        }
        return nullptr; // the destructor joins a thread that could not set its ring up
    }

    ~UringRing() {
        if (!mThread.joinable()) return;
        mStopping.store(true);
        WakeThread();
        mThread.join();
    }

    // The ring whose thread is calling, or null.
    static UringRing* Current() { return tCurrent; }

    const UringRings* Owner() const { return mOwner; }
    unsigned Generation() const { return mAdmission.Generation(); }

    // Jobs handed to this ring and not yet finished.
    unsigned Load() const { return mLoad.load(std::memory_order_relaxed); }

    // Takes ioJob from a thread other than the ring's own.
    void Hand(ReadJob* ioJob) {
        mLoad.fetch_add(1, std::memory_order_relaxed);
        // Pushed onto the list of incoming jobs; the thread is woken only when it sleeps.
        ReadJob* head = mIncoming.load();
        do {
            ioJob->mNext = head;
        } while (!mIncoming.compare_exchange_weak(head, ioJob));
        if (mSleeping.load() && mSleeping.exchange(false)) WakeThread();
    }

    // Takes ioJob on the ring's own thread (from a routine it runs).
    void Keep(ReadJob* ioJob) {
        mLoad.fetch_add(1, std::memory_order_relaxed);
        mBacklog.push_back(ioJob);
    }

    // On the ring's own thread: true once in a while, when the balance of the
    // rings is to be looked at (reading the others' loads costs cache misses).
    bool TimeToBalance() { return (++mKept & (kBalanceEvery - 1)) == 0; }

    // Runs one round of the thread's work for a thread that waits for jobs:
    // it waits at most briefly for something to do.
    void HelpOnce() { Round(false); }

private:
    static constexpr unsigned kEntries = 256;
    static constexpr unsigned kBalanceEvery = 8; // a power of two
    static constexpr int kSpinMicroseconds = 20;
    static constexpr long kHelpWaitNanoseconds = 1000000;

    UringRing(Admission& ioAdmission, const UringRings* inOwner)
        : mAdmission(ioAdmission), mOwner(inOwner), mWake(::eventfd(0, EFD_CLOEXEC)) {}

    // Sets the ring up on its own thread, with the flags for a ring that one
    // thread alone submits to and reaps, as far as the kernel offers them.
    bool SetUp() {
        static constexpr unsigned kFlagChoices[] = {
            IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
            IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN,
            IORING_SETUP_COOP_TASKRUN,
            0,
        };
        io_uring_params params = {};
        int made = -EINVAL;
        for (const unsigned flags : kFlagChoices) {
            params = {};
            params.flags = flags;
            made = io_uring_queue_init_params(kEntries, &mRing, &params);
            if (made != -EINVAL) break; // anything but an unknown flag is final
        }
        if (made < 0) return false;
        io_uring_probe* probe = io_uring_get_probe_ring(&mRing);
        const bool canRead = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_READ);
        if (probe != nullptr) io_uring_free_probe(probe);
        if (!canRead) {
            io_uring_queue_exit(&mRing);
            return false;
        }
        // In flight at most what the completion queue holds (less the wake
        // read), so no completion is ever dropped.
        mCapacity = params.cq_entries - 1;
        return true;
    }

    void Run() {
        NameThisThread(kThreadName);
        if (!SetUp()) {
            mStarted.set_value(false);
            return;
        }
        tCurrent = this;
        mStarted.set_value(true);
        mWakeArmed = ArmWakeRead();
        while (!(mStopping.load() && Idle())) Round(true);
        tCurrent = nullptr;
        io_uring_queue_exit(&mRing);
    }

    bool Idle() const {
        return mBacklog.empty() && mInFlight == 0 && mFinished.empty() && mIncoming.load() == nullptr;
    }

    void WakeThread() {
        const std::uint64_t one = 1;
        (void)nuvacore::posix::RetryOnInterrupt([&] { return ::write(mWake.Get(), &one, sizeof one); });
    }

    // An entry of the submission queue, handing the queue to the kernel first when it is full.
    io_uring_sqe* GetEntry() {
        io_uring_sqe* sqe = io_uring_get_sqe(&mRing);
        if (sqe == nullptr) {
            (void)io_uring_submit(&mRing);
            sqe = io_uring_get_sqe(&mRing);
        }
        return sqe;
    }

    bool ArmWakeRead() {
        io_uring_sqe* sqe = GetEntry();
        if (sqe == nullptr) return false;
        io_uring_prep_read(sqe, mWake.Get(), &mWakeValue, sizeof mWakeValue, 0);
        io_uring_sqe_set_data(sqe, &mWakeValue);
        return true;
    }

    // Moves the incoming jobs, oldest first, to the end of the backlog; false when none came.
    bool TakeIncoming() {
        if (mIncoming.load(std::memory_order_relaxed) == nullptr) return false;
        ReadJob* newest = mIncoming.exchange(nullptr);
        if (newest == nullptr) return false;
        const std::size_t end = mBacklog.size();
        for (ReadJob* job = newest; job != nullptr; job = job->mNext) mBacklog.push_back(job);
        std::reverse(mBacklog.begin() + static_cast<std::ptrdiff_t>(end), mBacklog.end());
        return true;
    }

    // Looks for incoming jobs for a short while before the thread sleeps:
    // a caller that queues the next read as soon as it hears of the last one
    // comes back sooner than a wake-up through the eventfd would take.
    bool SpinForIncoming() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
        do {
            for (int pause = 0; pause < 64; ++pause) {
                if (mIncoming.load(std::memory_order_relaxed) != nullptr) return true;
                nuvacore::threads::SpinPause();
            }
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // Copies what the page cache holds of ioJob's range without waiting for
    // the disk; true when the job needs no further read. Anything else (data
    // not cached, a failure, a file that cannot be read so) is left to the ring,
    // whose answer counts.
    static bool ReadCached(ReadJob& ioJob) {
        for (;;) {
            iovec part = {ioJob.mReadBuffer, ioJob.mReadCount};
            const ssize_t got =
                ::preadv2(ioJob.mDescriptor, &part, 1, static_cast<off_t>(ioJob.mReadOffset), RWF_NOWAIT);
            if (got < 0) return false;
            if (!TakeOutcome(ioJob, static_cast<long>(got))) return true;
        }
    }

    // Starts the jobs of the backlog while the ring has room: those that need
    // no read are finished, cached data is copied, the rest queued in the ring.
    void StartBacklog() {
        while (!mBacklog.empty() && mInFlight < mCapacity) {
            ReadJob* job = mBacklog.front();
            if (job->mReadCount == 0 || ReadCached(*job)) {
                mBacklog.pop_front();
                mFinished.push_back(job);
                continue;
            }
            io_uring_sqe* sqe = GetEntry();
            if (sqe == nullptr) return;
            mBacklog.pop_front();
            io_uring_prep_read(sqe, job->mDescriptor, job->mReadBuffer, job->mReadCount, job->mReadOffset);
            io_uring_sqe_set_data(sqe, job);
            ++mInFlight;
        }
    }

    // Hands the queued reads to the kernel and takes the completions there
    // are, waiting for one when inWait (at most briefly when not inUntilWork).
    void SubmitAndWait(bool inWait, bool inUntilWork) {
        int answer = 0;
        if (!inWait) {
            answer = io_uring_submit_and_get_events(&mRing);
        } else {
            // From here a caller that hands a job over wakes this thread, so
            // new jobs never wait for the reads under way. A job that came
            // meanwhile is taken at once.
            mSleeping.store(true);
            if (mIncoming.load() != nullptr) {
                mSleeping.store(false);
                answer = io_uring_submit_and_get_events(&mRing);
            } else if (inUntilWork && mWakeArmed) {
                answer = io_uring_submit_and_wait(&mRing, 1);
            } else {
                __kernel_timespec brief = {0, kHelpWaitNanoseconds};
                io_uring_cqe* first = nullptr;
                answer = io_uring_submit_and_wait_timeout(&mRing, &first, 1, &brief, nullptr);
            }
            mSleeping.store(false);
        }
        if (answer < 0 && answer != -EINTR && answer != -ETIME) {
            // Refused for want of resources: try again shortly.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Takes every completion: jobs that need another read go first in the
    // backlog, finished ones to mFinished.
    void Reap() {
        unsigned head = 0;
        unsigned seen = 0;
        io_uring_cqe* cqe = nullptr;
        io_uring_for_each_cqe(&mRing, head, cqe) {
            ++seen;
            void* data = io_uring_cqe_get_data(cqe);
            if (data == &mWakeValue) {
                mWakeArmed = false;
                continue;
            }
            ReadJob* job = static_cast<ReadJob*>(data);
            --mInFlight;
            if (TakeOutcome(*job, cqe->res))
                mBacklog.push_front(job);
            else
                mFinished.push_back(job);
        }
        io_uring_cq_advance(&mRing, seen);
    }

    // One round: start what is waiting, hand it to the kernel, take the
    // completions and run the finished jobs. With inUntilWork the thread
    // sleeps until there is something to do; otherwise it waits at most
    // briefly. A routine may start a round of its own inside this one (to wait
    // for its reader): every step works on the members, not on a copy.
    void Round(bool inUntilWork) {
        (void)TakeIncoming();
        StartBacklog();
        if (!mWakeArmed) mWakeArmed = ArmWakeRead();
        if (!mFinished.empty()) {
            // Work is ready: hand the ring its reads and look for completions, without waiting.
            if (mInFlight > 0 || io_uring_sq_ready(&mRing) > 0) SubmitAndWait(false, inUntilWork);
        } else {
            const bool idle = mInFlight == 0 && mBacklog.empty();
            if (idle && inUntilWork && (SpinForIncoming() || mStopping.load())) return;
            SubmitAndWait(true, inUntilWork);
        }
        Reap();
        while (!mFinished.empty()) {
            ReadJob* job = mFinished.front();
            mFinished.pop_front();
            mLoad.fetch_sub(1, std::memory_order_relaxed);
            mAdmission.Finish(job);
        }
    }

    static thread_local UringRing* tCurrent;

    Admission& mAdmission;
    const UringRings* const mOwner;
    io_uring mRing = {};
    nuvacore::posix::ScopedDescriptor mWake;
    std::uint64_t mWakeValue = 0; // written by the kernel
    std::promise<bool> mStarted; // whether the ring could be set up
    std::thread mThread;

    // Only the ring's thread touches these.
    unsigned mCapacity = 0;
    unsigned mInFlight = 0; // reads in the ring, but the wake read
    bool mWakeArmed = false;
    unsigned mKept = 0;
    std::deque<ReadJob*> mBacklog;  // to be started
    std::deque<ReadJob*> mFinished; // to be finished

    // Shared with the callers.
    std::atomic<ReadJob*> mIncoming{nullptr}; // newest first, linked by mNext
    std::atomic<bool> mSleeping{false};
    std::atomic<bool> mStopping{false};
    std::atomic<unsigned> mLoad{0};
};

thread_local UringRing* UringRing::tCurrent = nullptr;

// Several rings, each with its thread: a ring's thread copies cached data and
// runs the routines itself, so one ring alone is bound by one processor.
class UringRings final : public ReadService {
public:
    // Null when not even one ring can be set up.
    static std::unique_ptr<UringRings> Create(Admission& ioAdmission, unsigned inCount) {
        std::unique_ptr<UringRings> rings(new UringRings(ioAdmission));
        for (unsigned index = 0; index < inCount; ++index) {
            std::unique_ptr<UringRing> ring = UringRing::Create(ioAdmission, rings.get());
            if (!ring) break;
            rings->mRings.push_back(std::move(ring));
        }
        if (rings->mRings.empty()) return nullptr;
        return rings;
    }

    // A job queued on a ring's own thread stays there unless that ring has
    // clearly more to do than another (looked at now and then). Other threads keep to one ring while
    // it has little to do (its thread is awake and picks the next job up at
    // once), and spread the jobs over the least loaded rings when it has more.
    bool Schedule(ReadJob* ioJob) override {
        if (!mAdmission.Admit()) return false;
        UringRing* current = UringRing::Current();
        if (current != nullptr && current->Owner() == this) {
            if (current->TimeToBalance()) {
                const std::size_t least = LeastLoaded();
                if (current->Load() > mRings[least]->Load() + kSlack) {
                    mRings[least]->Hand(ioJob);
                    return true;
                }
            }
            current->Keep(ioJob);
            return true;
        }
        std::size_t chosen = mCurrent.load(std::memory_order_relaxed);
        if (mRings[chosen]->Load() >= kSpreadLoad) {
            chosen = LeastLoaded();
            mCurrent.store(chosen, std::memory_order_relaxed);
        }
        mRings[chosen]->Hand(ioJob);
        return true;
    }

    // True on the thread of one of these rings.
    bool IsOwnThread() const {
        const UringRing* current = UringRing::Current();
        return current != nullptr && current->Owner() == this;
    }

private:
    explicit UringRings(Admission& ioAdmission) : mAdmission(ioAdmission) {}

    std::size_t LeastLoaded() const {
        std::size_t least = 0;
        for (std::size_t index = 1; index < mRings.size(); ++index)
            if (mRings[index]->Load() < mRings[least]->Load()) least = index;
        return least;
    }

    // Jobs a ring may hold before the next one from another thread goes to a less loaded ring.
    static constexpr unsigned kSpreadLoad = 2;
    // How many more jobs than the least loaded ring a ring's own thread keeps.
    static constexpr unsigned kSlack = 4;

    Admission& mAdmission;
    std::vector<std::unique_ptr<UringRing>> mRings;
    std::atomic<std::size_t> mCurrent{0};
};

#endif // TESK_HAVE_LIBURING

// ---------------------------------------------------------------- the process-wide services

#if defined(TESK_HAVE_LIBURING)
// One ring for every four processors (rounded up), at most four.
unsigned RingCount() { return std::min(4u, (std::max(1u, nuvacore::CPUCount()) + 3) / 4); }
#endif

class Services {
public:
    ~Services() {
        // In a child of a fork the set's threads are not there to wait for.
        if (!mSet || mSet->mAdmission.Generation() != sForkGeneration.load()) {
            Abandon();
            return;
        }
        // A routine that ends the process runs this on a ring's thread, which
        // cannot wait for itself to end: the set stays.
        if (mSet->IsOwnThread()) {
            mSet->mAdmission.Drain();
            Abandon();
            return;
        }
        mSet->Shutdown();
    }

    ReadService* Get(bool inUseThreadPool) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mForkHandlersInstalled) {
            (void)::pthread_atfork(&LockForFork, &UnlockAfterFork, &UnlockInChild);
            mForkHandlersInstalled = true;
        }
        if (mSet && mSet->mAdmission.Generation() != sForkGeneration.load()) Abandon(); // see the destructor
        if (!mSet) {
            mSet.reset(new (std::nothrow) Set());
            if (!mSet) return nullptr;
        }
        return mSet->Get(inUseThreadPool);
    }

private:
    // The services of one process, each made on first use.
    struct Set {
        Set* mNextAbandoned = nullptr;
        Admission mAdmission;
        std::unique_ptr<PreadPool> mPool;
#if defined(TESK_HAVE_LIBURING)
        std::unique_ptr<UringRings> mUring;
        bool mUringTried = false;
#endif

        ReadService* Get(bool inUseThreadPool) {
#if defined(TESK_HAVE_LIBURING)
            if (!inUseThreadPool) {
                if (!mUringTried) {
                    mUringTried = true;
                    mUring = UringRings::Create(mAdmission, RingCount());
                }
                if (mUring) return mUring.get();
            }
#else
            (void)inUseThreadPool;
#endif
            if (!mPool) {
                std::unique_ptr<PreadPool> pool(new (std::nothrow) PreadPool(mAdmission));
                if (pool && pool->Start()) mPool = std::move(pool);
            }
            return mPool.get();
        }

        bool IsOwnThread() const {
#if defined(TESK_HAVE_LIBURING)
            return mUring && mUring->IsOwnThread();
#else
            return false;
#endif
        }

        void Shutdown() {
            mAdmission.Drain();
#if defined(TESK_HAVE_LIBURING)
            mUring.reset();
#endif
            mPool.reset();
        }
    };

    // Keeps a set made before a fork, whose threads this process does not
    // have, for the life of the process: it can be neither used nor destroyed.
    void Abandon() {
        if (!mSet) return;
        mSet->mNextAbandoned = sAbandonedSets;
        sAbandonedSets = mSet.release();
    }

    static void LockForFork();
    static void UnlockAfterFork();
    static void UnlockInChild();

    std::mutex mMutex;
    bool mForkHandlersInstalled = false;
    std::unique_ptr<Set> mSet;
    static Set* sAbandonedSets; // a plain pointer: never destroyed
};

Services::Set* Services::sAbandonedSets = nullptr;

Services& TheServices() {
    static Services sServices;
    return sServices;
}

// Held across fork(), so that the child never inherits it locked.
void Services::LockForFork() { TheServices().mMutex.lock(); }
void Services::UnlockAfterFork() { TheServices().mMutex.unlock(); }
void Services::UnlockInChild() {
    sForkGeneration.fetch_add(1);
    TheServices().mMutex.unlock();
}

} // namespace

ReadService* GetReadService(bool inUseThreadPool) { return TheServices().Get(inUseThreadPool); }

bool HelpWhileWaiting() {
#if defined(TESK_HAVE_LIBURING)
    // A thread that a fork() copied from a ring's thread has no ring to run.
    UringRing* ring = UringRing::Current();
    if (ring == nullptr || ring->Generation() != sForkGeneration.load()) return false;
    ring->HelpOnce();
    return true;
#else
    return false;
#endif
}

UInt32 LargestRead() { return kMaxTransfer; }

SystemError RaiseOpenFileLimit(UInt64 inWanted) {
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return SystemError::FromErrno();
    rlim_t wanted = static_cast<rlim_t>(inWanted);
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
    // RLIM_INFINITY is the largest value, so an unlimited soft limit stays.
    if (limit.rlim_cur >= wanted) return SystemError();
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? SystemError() : SystemError::FromErrno();
}

}} // namespace Tesk::Platform
