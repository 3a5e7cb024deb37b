// Asynchronous executors: worker threads that run posted requests.
//
// CreateAsyncThreadedExecutor makes a pool of named worker threads of one
// priority. Requests are Tasks: any parameterless callable, run once on one of
// the pool's threads and destroyed there right after it returns (before that
// thread takes another request).
//
// Order. Requests posted without a delay are handed to the threads one at a
// time in posting order (calls to Post from different threads count in the
// order they took effect), and a thread runs one request at a time, to its
// end, before it takes the next. So with one thread requests run strictly in
// posting order. With N threads: once every one of the N threads has taken a
// request posted after Post(X) returned, X has finished. A flush that posts
// one request per thread (GetNumberOfThreads) and holds each of them until all
// N have been taken therefore returns only after everything posted before it
// has finished. A delayed request joins that order when its delay has passed.
//
// Priorities 0 to 5 set the nice value of the worker threads relative to the
// nice value of the process (its main thread):
//   0: +15   1: +10   2: +5   3: +0 (the process's own level)   4: -5   5: -10
// clamped to the range -20..19. Threads start at the nice value of the thread
// that makes the executor; lowering their priority from there is always
// allowed, raising it only where the process may do so (CAP_SYS_NICE or
// RLIMIT_NICE). A refused change is ignored: 4 and 5 then run at the
// process's level, and an executor made on a thread of a lower priority keeps
// that thread's level.
//
// Every member function may be called from any thread, including the
// executor's own threads, except where noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "nuvacore/Config.h"

namespace nuvacore { namespace threads {

// A parameterless callable that runs once: movable, not copyable. Callables up
// to kInlineSize bytes that move without throwing are kept in place, larger
// ones on the heap. A lambda or a bind expression stays in place; a
// boost::function (whose move may throw) goes to the heap.
class Task {
public:
    static constexpr std::size_t kInlineSize = 48;

    Task() noexcept = default;

    // Wraps inCallable. A null function pointer, or a callable object that
    // tests false (an empty std::function or boost::function), gives an empty Task.
    template <typename F,
              typename D = typename std::decay<F>::type,
              typename = typename std::enable_if<!std::is_same<D, Task>::value && std::is_invocable<D&>::value>::type>
    Task(F&& inCallable) { // NOLINT: implicit, so callables pass where a Task is expected
        if (IsEmptyCallable(inCallable)) return;
        if constexpr (FitsInPlace<D>()) {
            ::new (static_cast<void*>(mStorage)) D(std::forward<F>(inCallable));
            mOps = &InPlaceOps<D>::kOps;
        } else {
            D* object = new D(std::forward<F>(inCallable));
            ::new (static_cast<void*>(mStorage)) D*(object);
            mOps = &HeapOps<D>::kOps;
        }
    }

    Task(Task&& ioOther) noexcept { TakeFrom(ioOther); }
    Task& operator=(Task&& ioOther) noexcept {
        if (this != &ioOther) {
            Reset();
            TakeFrom(ioOther);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    explicit operator bool() const noexcept { return mOps != nullptr; }

    // Runs the callable; the Task must not be empty. Exceptions pass through.
    void operator()() { mOps->invoke(mStorage); }

    // Destroys the callable, leaving the Task empty.
    void Reset() noexcept {
        if (mOps) {
            const Ops* ops = mOps;
            mOps = nullptr;
            ops->destroy(mStorage);
        }
    }

private:
    struct Ops {
        void (*invoke)(void* inStorage);
        void (*relocate)(void* inFrom, void* outTo) noexcept;
        void (*destroy)(void* inStorage) noexcept;
    };

    template <typename D>
    static constexpr bool FitsInPlace() {
        return sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible<D>::value;
    }

    template <typename D>
    struct InPlaceOps {
        static void Invoke(void* inStorage) { (*std::launder(static_cast<D*>(inStorage)))(); }
        static void Relocate(void* inFrom, void* outTo) noexcept {
            D* from = std::launder(static_cast<D*>(inFrom));
            ::new (outTo) D(std::move(*from));
            from->~D();
        }
        static void Destroy(void* inStorage) noexcept { std::launder(static_cast<D*>(inStorage))->~D(); }
        static constexpr Ops kOps = {&Invoke, &Relocate, &Destroy};
    };

    template <typename D>
    struct HeapOps {
        static D*& Pointer(void* inStorage) { return *std::launder(static_cast<D**>(inStorage)); }
        static void Invoke(void* inStorage) { (*Pointer(inStorage))(); }
        static void Relocate(void* inFrom, void* outTo) noexcept { ::new (outTo) D*(Pointer(inFrom)); }
        static void Destroy(void* inStorage) noexcept { delete Pointer(inStorage); }
        static constexpr Ops kOps = {&Invoke, &Relocate, &Destroy};
    };

    template <typename D>
    static bool IsEmptyCallable(const D& inCallable) {
        if constexpr (std::is_pointer<D>::value || std::is_member_pointer<D>::value) {
            return inCallable == nullptr;
        } else if constexpr (std::is_class<D>::value && std::is_constructible<bool, const D&>::value) {
            return !static_cast<bool>(inCallable);
        } else {
            return false;
        }
    }

    void TakeFrom(Task& ioOther) noexcept {
        if (ioOther.mOps) {
            ioOther.mOps->relocate(ioOther.mStorage, mStorage);
            mOps = ioOther.mOps;
            ioOther.mOps = nullptr;
        }
    }

    alignas(std::max_align_t) unsigned char mStorage[kInlineSize];
    const Ops* mOps = nullptr;
};

// What a worker thread is made with. Zero members mean the system's default.
struct ThreadAttributes {
    // Stack size in bytes; raised to the system's minimum and rounded up to whole pages.
    std::size_t mStackSize = 0;
};

// Runs on each worker thread (see CreateAsyncThreadedExecutor); may be empty.
using ThreadCallback = boost::function<void()>;

// A pool of worker threads. Made by CreateAsyncThreadedExecutor and held
// through AsyncExecutorPtr; when the last reference goes the executor stops
// (see Stop) and waits for its threads to end, unless that reference goes on
// one of its own threads: then the threads end by themselves once their
// current requests have returned, and nothing waits for them.
class NUVACORE_API AsyncExecutor {
public:
    virtual ~AsyncExecutor();
    AsyncExecutor(const AsyncExecutor&) = delete;
    AsyncExecutor& operator=(const AsyncExecutor&) = delete;

    // Queues inTask to start once inDelayMilliseconds have passed (0: at once,
    // in posting order). Returns false, destroying inTask without running it,
    // when the executor is stopped or inTask is empty. Throws std::bad_alloc.
    virtual bool Post(Task inTask, unsigned int inDelayMilliseconds = 0) = 0;

    // Queues the non-empty ones of the inCount tasks at ioTasks (taking them)
    // to start at once, next to each other in posting order with no other
    // post between them, and wakes as many threads as it queued in one step.
    // Returns how many it queued: 0, destroying none, when the executor is
    // stopped. Throws std::bad_alloc; those queued before it stay queued and
    // the rest stay in ioTasks.
    virtual std::size_t PostBatch(Task* ioTasks, std::size_t inCount) = 0;

    // Post with a delay that answers a ticket for CancelDelayed: never 0 when
    // accepted, 0 when refused (as Post).
    virtual std::uint64_t PostDelayed(Task inTask, unsigned int inDelayMilliseconds) = 0;

    // Withdraws and destroys, without running it, the delayed request of
    // inTicket while it has not yet joined the queue (it joins once its delay
    // has passed and a thread is free to see that). Returns false when it has
    // joined (it then runs as any other request) or the ticket is unknown.
    virtual bool CancelDelayed(std::uint64_t inTicket) = 0;

    // While paused no thread takes a request (one being taken as Pause is
    // called may still start); requests already running run to their end, and
    // posts are accepted and wait. Pauses are not counted: one Resume ends them.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual bool IsPaused() const = 0;

    // Returns at once when not paused; otherwise blocks the calling thread
    // until Resume or Stop. (A request that blocks here holds its thread.)
    virtual void BlockWhilePaused() = 0;

    // Stops for good: later posts are refused; every request not yet taken by
    // a thread, delayed ones included, is dropped (destroyed without running,
    // on the calling thread); requests that are running finish, then the
    // threads end. Threads blocked in BlockWhilePaused return. Returns without
    // waiting for the threads; calling it again does nothing more. (Whoever
    // waits for a dropped request to run, as a flush does, must expect that
    // it never will.)
    virtual void Stop() = 0;
    virtual bool IsStopped() const = 0;

    // Waits until every worker thread has ended (which happens only after
    // Stop) and returns true. On one of the executor's own threads it returns
    // false at once, since a thread cannot wait for itself.
    virtual bool Join() = 0;

    // The number of worker threads the executor was made with.
    virtual int GetNumberOfThreads() const = 0;

    // True when the calling thread is one of this executor's worker threads.
    virtual bool CurrentThreadIsExecutorThread() const = 0;

    // The name given at creation (threads carry its first 15 bytes).
    virtual const std::string& Name() const = 0;

protected:
    AsyncExecutor() = default;
};

using AsyncExecutorPtr = boost::shared_ptr<AsyncExecutor>;

// Makes an executor and starts its threads. inName names it and, cut to the
// first 15 bytes (whole UTF-8 characters), each of its threads. inThreadCount
// is the number of threads, or -1 for one per processor the process may run
// on (CPUCount). inPriority is 0 to 5 (see above). inThreadStarted runs on
// each thread before it takes its first request, inThreadEnding after its
// last; an exception from either, or from a request, is reported through the
// trace and the thread goes on.
// Throws std::invalid_argument for an empty name, a count of 0 or below -1 or
// above 4096, or a priority outside 0..5; std::system_error when a thread
// cannot be made (the threads made so far are stopped and joined).
NUVACORE_API AsyncExecutorPtr CreateAsyncThreadedExecutor(const std::string& inName,
                                                          int inThreadCount,
                                                          int inPriority,
                                                          ThreadCallback inThreadStarted,
                                                          ThreadCallback inThreadEnding,
                                                          const ThreadAttributes& inAttributes = ThreadAttributes());

}} // namespace nuvacore::threads
