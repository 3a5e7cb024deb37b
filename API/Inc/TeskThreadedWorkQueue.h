// Threaded work queues: worker threads of one priority that run requests.
//
// Usage:
//   class Decode : public TeskObject<Decode, IThreadedQueueRequest> {
//   public:
//       void Process() override { /* runs on one of the queue's threads */ }
//   };
//   InterfaceRef<ThreadedWorkQueue, TeskUnknown> queue(new ThreadedWorkQueue);
//   if (queue->Initialize(ThreadPriorities::kNormal, 4, ConstString("Decoder"), ConstString("MyModule")))
//       queue->QueueRequest(InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest>(new Decode));
//
// A queue is a counted front over the base library's executor
// (nuvacore/threads/AsyncExecutor.h), which owns the threads: requests start
// in the order they were queued, and with more than one thread they run
// concurrently with each other. A request is kept alive (counted) until it
// has run, and is released on the thread that ran it.
//
// Construct and Initialize a queue before sharing it; every other member may
// then be called from any thread, the queue's own threads included.
#pragma once

#include "TeskAllocator.h"
#include "TeskConfig.h"
#include "TeskConstString.h"
#include "TeskInterface.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

namespace ThreadPriorities {
// From least to most urgent. Each is the nice value of the queue's threads
// relative to the process's: kLowest +15, kLow +10, kBelowNormal +5,
// kNormal +0, kAboveNormal -5, kHighest -10 (the last two only where the
// process may raise priorities; otherwise they run as kNormal).
// Any other value is taken as kNormal by Initialize.
enum Type : SInt32 {
    kLowest = 0,
    kLow = 1,
    kBelowNormal = 2,
    kNormal = 3,
    kAboveNormal = 4,
    kHighest = 5
};
} // namespace ThreadPriorities

// A work request: the queue calls Process once on one of its threads.
class TESK_API IThreadedQueueRequest : public TeskUnknown {
public:
    TESK_INTERFACE_ID(IThreadedQueueRequest, "793307D6-FE55-4055-B134-3AAFB14D0A74");
    // Exceptions that escape are reported through the base library's trace.
    virtual void Process() = 0;

    // Requests are made on one thread and destroyed on another, often by the
    // million, so they come from the small-block allocator, which takes blocks
    // back across threads cheaply. Over-aligned requests use the global heap.
    //@{
    static void* operator new(std::size_t inSize) { return Allocator::Allocate(inSize); }
    static void operator delete(void* inBlock, std::size_t inSize) noexcept { Allocator::Dispose(inBlock, inSize); }
    static void* operator new(std::size_t inSize, std::align_val_t inAlignment) {
        return ::operator new(inSize, inAlignment);
    }
    static void operator delete(void* inBlock, std::size_t inSize, std::align_val_t inAlignment) noexcept {
        (void)inSize;
        ::operator delete(inBlock, inAlignment);
    }
    //@}
};

class ThreadedWorkQueueFlush;

// A queue of requests run by its own threads; see TeskThreadedWorkQueue.h.
class TESK_API ThreadedWorkQueue : public TeskObject<ThreadedWorkQueue> {
public:
    TESK_INTERFACE_ID(ThreadedWorkQueue, "20974874-84A4-4245-9372-B24A16498199");
    TESK_INTERFACE_MAP(ThreadedWorkQueue);

    // A queue without threads (count 0): every member but Initialize does
    // nothing, or answers false or 0, until Initialize succeeds.
    ThreadedWorkQueue();
    //@{
    // Not copyable.
    ThreadedWorkQueue(const ThreadedWorkQueue&) = delete;
    ThreadedWorkQueue& operator=(const ThreadedWorkQueue&) = delete;
    //@}

    // Ends the idle process, then lets the threads run every request already
    // queued and end by themselves; the destructor does not wait for them.
    // A paused or stopped queue instead drops what it has not started and
    // waits for the threads to end (unless destroyed on one of them).
    ~ThreadedWorkQueue() override;

    // Starts the threads, named "<inModuleName>: <inThreadName>" (the system
    // shows the first 15 bytes). inThreadCount 0 or below -1 means 1, -1 one
    // per processor; inPriority outside 0..5 means kNormal. Returns false,
    // leaving the queue as it was, when the threads cannot be made (more than
    // 4096 asked for, or the system refuses). Either name empty is an input
    // contract violation ("!inThreadName.empty()", "!inModuleName.empty()").
    // Initializing again replaces the threads; the earlier ones finish what
    // they were given (as the destructor says) while an idle process that was
    // set goes on running on them until it is cleared or replaced.
    bool Initialize(ThreadPriorities::Type inPriority,
                    SInt32 inThreadCount,
                    ConstString inThreadName,
                    ConstString inModuleName);

    // Queues inRequest to run once. False, without running it, for a null
    // request, a queue not initialized, or a stopped queue.
    bool QueueRequest(InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest> inRequest);

    // Runs inRequest's Process on the queue's threads inIntervalMilliseconds
    // after it is set and then that long after each run has returned, until
    // replaced, cleared, the queue destroyed or stopped. Replaces an earlier
    // idle process (the new one is made first). False, changing nothing, for
    // a null request, an interval below 1 or a queue not initialized.
    bool SetIdleProcess(InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest> inRequest,
                        int inIntervalMilliseconds);

    // Ends the idle process: when it returns no idle run is in progress
    // (unless called from within that run, which then finishes normally).
    void ClearIdleProcess();

    //@{
    // While paused no thread starts a request; running ones finish, and
    // requests may still be queued. Pausing twice needs one Resume.
    void Pause();
    void Resume();
    //@}
    // Returns at once unless paused; then blocks until Resume or Stop.
    void BlockWhilePaused();

    // Stops for good and waits for the threads to end (on one of the
    // queue's own threads it does not wait). Requests not yet started are
    // released without running; later QueueRequest calls answer false.
    void Stop();

    // The number of threads; 0 when not initialized.
    int GetNumberOfThreads();

    // True when the calling thread is one of the queue's threads.
    bool CurrentThreadIsQueueThread();

    class PrivateImpl;

private:
    friend class ThreadedWorkQueueFlush;

    PrivateImpl* mImpl;
};

} // namespace Tesk
