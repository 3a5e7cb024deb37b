// The reading-service contract on Linux: io_uring rings, or a pool of pread
// workers, with one shared set of worker threads.
//
// Both services hand every finished job to one shared set of worker threads
// (a nuvacore executor), which run the completion routines. The io_uring
// service keeps a few rings, each submitting and reaping on a thread of its
// own, which also submits the further reads a request asks for after each
// outcome and hands finished jobs over; the pread pool reads on the
// worker threads themselves. The
// services live until the library is unloaded; then they wait for every job
// that was started. A child of fork() makes services of its own.
#include "Platform/AsyncFileReader.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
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

void NameThisThread(const char* inName) { (void)::pthread_setname_np(::pthread_self(), inName); }

// ---------------------------------------------------------------- the worker threads

// Counts fork()s: a child has none of its parent's threads, so services made
// before the fork are left alone in the child and new ones made on demand.
std::atomic<unsigned> sForkGeneration{0};

// The threads that run completion routines (and, for the pool, the reads),
// with the count of jobs admitted and not yet finished.
class Workers {
public:
    Workers() : mGeneration(sForkGeneration.load()) {}

    bool Start() {
        const unsigned int count = std::min(64u, std::max(4u, nuvacore::CPUCount()));
        try {
            mExecutor = nuvacore::threads::CreateAsyncThreadedExecutor("Tesk.AsyncRead", static_cast<int>(count), 3,
                                                                       {}, {});
        } catch (const std::exception&) {
            mExecutor.reset();
        }
        return static_cast<bool>(mExecutor);
    }

    // Counts a job in; false once closing, and in a child process.
    bool Admit() {
        if (sForkGeneration.load(std::memory_order_relaxed) != mGeneration) return false;
        return mAdmitted.Enter();
    }

    // Counts out a job that was admitted but never started.
    void Withdraw() { mAdmitted.Leave(); }

    // Runs inWork on a worker thread; false when the executor refuses it.
    template <typename F>
    bool Run(F&& inWork) {
        try {
            return mExecutor->Post(nuvacore::threads::Task(std::forward<F>(inWork)));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Calls ioJob's finish and counts it out.
    void Finish(ReadJob* ioJob) {
        {
            // A routine may end the process: the services then must not wait for it.
            const nuvacore::threads::PendingWork::ScDoing finishing(mAdmitted);
            ioJob->mFinish(ioJob);
        }
        mAdmitted.Leave();
    }

    // Hands ioJob's finish to a worker thread; false when that is refused.
    bool HandOver(ReadJob* ioJob) {
        return Run([this, ioJob] { Finish(ioJob); });
    }

    // Refuses new jobs and waits until every admitted job has finished, but
    // for those that the calling thread is finishing.
    void Drain() {
        mAdmitted.Close();
        mAdmitted.WaitUntilIdle();
    }

    // Stops the threads and waits for them (after Drain).
    void Stop() { mExecutor.reset(); }

private:
    const unsigned mGeneration;
    nuvacore::threads::AsyncExecutorPtr mExecutor;
    nuvacore::threads::PendingWork mAdmitted; // jobs admitted and not yet finished
};

// ---------------------------------------------------------------- the pread pool

class PreadPool final : public ReadService {
public:
    explicit PreadPool(Workers& ioWorkers) : mWorkers(ioWorkers) {}

    bool Schedule(ReadJob* ioJob) override {
        if (!mWorkers.Admit()) return false;
        if (mWorkers.Run([this, ioJob] {
                ReadAll(*ioJob);
                mWorkers.Finish(ioJob);
            }))
            return true;
        mWorkers.Withdraw();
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

    Workers& mWorkers;
};

// ---------------------------------------------------------------- io_uring

#if defined(TESK_HAVE_LIBURING)

// Only the service's own thread touches the ring: it submits every read and
// reaps every completion. A read belongs to the thread that submitted it, and
// when that thread ends the kernel fails or cancels what is still under way
// (reads into the caller's memory then fail with EFAULT), so reads are never
// submitted from the callers' threads, which may end at any time. Callers
// hand their jobs over through a list and wake the thread with an eventfd,
// on which the thread keeps one read pending in the ring.
class UringService final : public ReadService {
public:
    // Null when the kernel (or a sandbox) refuses io_uring or lacks its read operation.
    static std::unique_ptr<UringService> Create(Workers& ioWorkers) {
        std::unique_ptr<UringService> service(new UringService(ioWorkers));
        io_uring_params params = {};
        if (io_uring_queue_init_params(kSubmissionEntries, &service->mRing, &params) < 0) return nullptr;
        service->mRingMade = true;
        io_uring_probe* probe = io_uring_get_probe_ring(&service->mRing);
        const bool canRead = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_READ);
        if (probe != nullptr) io_uring_free_probe(probe);
        if (!canRead) return nullptr;
        service->mWake.Reset(::eventfd(0, EFD_CLOEXEC));
        if (!service->mWake) return nullptr;
        // In flight at most what the completion queue holds (less the wake
        // read), so no completion is ever dropped.
        service->mCapacity = params.cq_entries - 1;
        try {
            service->mThread = std::thread([raw = service.get()] { raw->Run(); });
        } catch (const std::exception&) {
            return nullptr;
        }
        return service;
    }

    ~UringService() override {
        if (mThread.joinable()) {
            mStopping.store(true);
            WakeThread();
            mThread.join();
        }
        if (mRingMade) io_uring_queue_exit(&mRing);
    }

    bool Schedule(ReadJob* ioJob) override {
        if (!mWorkers.Admit()) return false;
        if (ioJob->mReadCount == 0) {
            // Nothing to read: answered by a worker all the same.
            if (mWorkers.HandOver(ioJob)) return true;
            mWorkers.Withdraw();
            return false;
        }
        mLoad.fetch_add(1, std::memory_order_relaxed);
        // Pushed onto the list of incoming jobs; the thread is woken only when it sleeps.
        ReadJob* head = mIncoming.load();
        do {
            ioJob->mNext = head;
        } while (!mIncoming.compare_exchange_weak(head, ioJob));
        if (mSleeping.load() && mSleeping.exchange(false)) WakeThread();
        return true;
    }

    // Jobs handed to this ring and not yet finished.
    unsigned Load() const { return mLoad.load(std::memory_order_relaxed); }

private:
    static constexpr unsigned kSubmissionEntries = 256;
    static constexpr int kSpinMicroseconds = 50;

    explicit UringService(Workers& ioWorkers) : mWorkers(ioWorkers) {}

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

    // Queues the next read of ioJob; false when no entry is free.
    bool Prepare(ReadJob* ioJob) {
        io_uring_sqe* sqe = GetEntry();
        if (sqe == nullptr) return false;
        io_uring_prep_read(sqe, ioJob->mDescriptor, ioJob->mReadBuffer, ioJob->mReadCount, ioJob->mReadOffset);
        io_uring_sqe_set_data(sqe, ioJob);
        ++mInFlight;
        return true;
    }

    // Looks for incoming jobs for a short while before the thread sleeps:
    // routines that queue the next read from their completion come back
    // sooner than a wake-up through the eventfd would take.
    bool SpinForIncoming() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
        do {
            for (int pause = 0; pause < 64; ++pause) {
                if (mIncoming.load(std::memory_order_relaxed) != nullptr) return TakeIncoming();
                nuvacore::threads::SpinPause();
            }
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // Moves the incoming jobs, oldest first, to the end of the backlog; false when none came.
    bool TakeIncoming() {
        ReadJob* newest = mIncoming.exchange(nullptr);
        if (newest == nullptr) return false;
        const std::size_t end = mBacklog.size();
        for (ReadJob* job = newest; job != nullptr; job = job->mNext) mBacklog.push_back(job);
        std::reverse(mBacklog.begin() + static_cast<std::ptrdiff_t>(end), mBacklog.end());
        return true;
    }

    bool ArmWakeRead() {
        io_uring_sqe* sqe = GetEntry();
        if (sqe == nullptr) return false;
        io_uring_prep_read(sqe, mWake.Get(), &mWakeValue, sizeof mWakeValue, 0);
        io_uring_sqe_set_data(sqe, &mWakeValue);
        return true;
    }

    void Run() {
        NameThisThread("Tesk.io_uring");
        std::vector<ReadJob*> finished;
        // A batch holds at most what the completion queue does.
        finished.reserve(mCapacity + 1);
        bool wakeArmed = ArmWakeRead();
        for (;;) {
            // Take what callers handed over; when there is nothing at all to
            // do, look a little longer before sleeping.
            (void)TakeIncoming();
            if (mBacklog.empty() && mInFlight == 0 && !SpinForIncoming() && mStopping.load()) return;
            while (!mBacklog.empty() && mInFlight < mCapacity && Prepare(mBacklog.front())) mBacklog.pop_front();
            if (!wakeArmed) wakeArmed = ArmWakeRead();

            // From here a caller that hands a job over wakes this thread, so
            // new jobs never wait for the reads under way. A job that came
            // meanwhile is taken at once.
            mSleeping.store(true);
            const bool more = mIncoming.load() != nullptr;
            if (more) mSleeping.store(false);
            const int waited = more ? io_uring_submit(&mRing) : io_uring_submit_and_wait(&mRing, 1);
            mSleeping.store(false);
            if (waited < 0 && waited != -EINTR && waited != -ETIME) {
                // Refused for want of resources: try again shortly.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }

            unsigned head = 0;
            unsigned seen = 0;
            io_uring_cqe* cqe = nullptr;
            io_uring_for_each_cqe(&mRing, head, cqe) {
                ++seen;
                void* data = io_uring_cqe_get_data(cqe);
                if (data == &mWakeValue) {
                    wakeArmed = false;
                    continue;
                }
                ReadJob* job = static_cast<ReadJob*>(data);
                --mInFlight;
                if (TakeOutcome(*job, cqe->res)) {
                    mBacklog.push_front(job); // goes on first
                } else {
                    finished.push_back(job);
                    mLoad.fetch_sub(1, std::memory_order_relaxed);
                }
            }
            io_uring_cq_advance(&mRing, seen);
            for (ReadJob* job : finished)
                if (!mWorkers.HandOver(job)) mWorkers.Finish(job); // this thread is a worker too
            finished.clear();
        }
    }

    Workers& mWorkers;
    io_uring mRing = {};
    bool mRingMade = false;
    nuvacore::posix::ScopedDescriptor mWake;
    std::uint64_t mWakeValue = 0; // written by the kernel
    std::thread mThread;

    // Only the service's thread touches these.
    unsigned mCapacity = 0;
    unsigned mInFlight = 0;
    std::deque<ReadJob*> mBacklog;

    // Shared with the callers.
    std::atomic<ReadJob*> mIncoming{nullptr}; // newest first, linked by mNext
    std::atomic<bool> mSleeping{false};
    std::atomic<bool> mStopping{false};
    std::atomic<unsigned> mLoad{0};
};

// Several rings, each with its thread, taking jobs in turn: a ring's thread
// copies cached data itself, so one ring alone is bound by one processor.
class UringRings final : public ReadService {
public:
    // Null when not even one ring can be set up.
    static std::unique_ptr<UringRings> Create(Workers& ioWorkers, unsigned inCount) {
        std::unique_ptr<UringRings> rings(new UringRings());
        for (unsigned index = 0; index < inCount; ++index) {
            std::unique_ptr<UringService> ring = UringService::Create(ioWorkers);
            if (!ring) break;
            rings->mRings.push_back(std::move(ring));
        }
        if (rings->mRings.empty()) return nullptr;
        return rings;
    }

    // Keeps to one ring while it has little to do (its thread is awake and
    // picks the next job up at once), and spreads the jobs over the least
    // loaded rings when it has more.
    bool Schedule(ReadJob* ioJob) override {
        std::size_t chosen = mCurrent.load(std::memory_order_relaxed);
        unsigned load = mRings[chosen]->Load();
        if (load >= kSpreadLoad) {
            for (std::size_t index = 0; index < mRings.size(); ++index) {
                const unsigned other = mRings[index]->Load();
                if (other < load) {
                    chosen = index;
                    load = other;
                }
            }
            mCurrent.store(chosen, std::memory_order_relaxed);
        }
        return mRings[chosen]->Schedule(ioJob);
    }

private:
    UringRings() = default;

    // Jobs a ring may hold before the next one goes to a less loaded ring.
    static constexpr unsigned kSpreadLoad = 2;

    std::vector<std::unique_ptr<UringService>> mRings;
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
        if (mSet && mSet->mGeneration == sForkGeneration.load())
            mSet->Shutdown();
        else
            Abandon();
    }

    ReadService* Get(bool inUseThreadPool) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mForkHandlersInstalled) {
            (void)::pthread_atfork(&LockForFork, &UnlockAfterFork, &UnlockInChild);
            mForkHandlersInstalled = true;
        }
        if (mSet && mSet->mGeneration != sForkGeneration.load()) Abandon(); // see the destructor
        if (!mSet) {
            mSet.reset(new (std::nothrow) Set());
            if (!mSet) return nullptr;
        }
        return mSet->Get(inUseThreadPool);
    }

private:
    // The services of one process.
    struct Set {
        const unsigned mGeneration = sForkGeneration.load();
        Set* mNextAbandoned = nullptr;
        Workers mWorkers;
        bool mWorkersStarted = false;
        std::unique_ptr<PreadPool> mPool;
#if defined(TESK_HAVE_LIBURING)
        std::unique_ptr<UringRings> mUring;
        bool mUringTried = false;
#endif

        ReadService* Get(bool inUseThreadPool) {
            if (!mWorkersStarted) {
                if (!mWorkers.Start()) return nullptr;
                mWorkersStarted = true;
            }
#if defined(TESK_HAVE_LIBURING)
            if (!inUseThreadPool) {
                if (!mUringTried) {
                    mUringTried = true;
                    mUring = UringRings::Create(mWorkers, RingCount());
                }
                if (mUring) return mUring.get();
            }
#else
            (void)inUseThreadPool;
#endif
            if (!mPool) mPool.reset(new (std::nothrow) PreadPool(mWorkers));
            return mPool.get();
        }

        void Shutdown() {
            if (!mWorkersStarted) return;
            mWorkers.Drain();
#if defined(TESK_HAVE_LIBURING)
            mUring.reset();
#endif
            mPool.reset();
            mWorkers.Stop();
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
