// Shared work queues, and the flush that waits for a queue's threads.
//
// Usage:
//   class Scan : public TeskObject<Scan, IThreadedQueueRequest> {
//   public:
//       void Process() override { /* runs on a thread of the shared queue */ }
//   };
//   InterfaceRef<ThreadedWorkQueue, TeskUnknown> queue =
//       SharedThreadedWorkQueue::Instance()->RetrieveOrCreate(ThreadPriorities::kNormal);
//   queue->QueueRequest(InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest>(new Scan));
//
//   InterfaceRef<ThreadedWorkQueueFlush, TeskUnknown> flush(new ThreadedWorkQueueFlush);
//   flush->Init(queue);
//   flush->Flush();   // everything queued before this has finished
#pragma once

#include <mutex>

#include "TeskConfig.h"
#include "TeskInterface.h"
#include "TeskThreadedWorkQueue.h"
#include "TeskTypes.h"
#include "nuvacore/threads/Gate.h"

namespace Tesk {

// A process-wide set of queues that modules share instead of making threads
// of their own: per priority at most one queue with one thread per processor
// and one with a single thread, each made on first demand and kept until
// Shutdown. Each priority as given is a key of its own (a value outside 0..5
// gets its own queue, which runs at kNormal).
class TESK_API SharedThreadedWorkQueue {
public:
    // The process-wide instance, made on first use (safe against concurrent
    // first calls); the same as GetInstance(false, false).
    static SharedThreadedWorkQueue* Instance();

    // The process-wide instance, made if needed; the first flag plays no
    // part. With inTakeOut it makes nothing: it empties the process-wide slot
    // and returns what it held (possibly null), which the caller then owns
    // and must delete; the next Instance() makes a new one.
    static SharedThreadedWorkQueue* GetInstance(bool inUnused, bool inTakeOut);

    // Stops every queue of the process-wide instance (waiting for their
    // threads, except on a thread of the queue itself; requests not yet
    // started are released without running), drops them and destroys the
    // instance. References still held keep their queues, stopped. Must not
    // run while other threads still use the instance it destroys.
    static void Shutdown();

    // A set of its own, with no queues yet, separate from the process-wide one.
    SharedThreadedWorkQueue();
    // Drops the queues without stopping them (see ~ThreadedWorkQueue).
    ~SharedThreadedWorkQueue();
    //@{
    // Not copyable.
    SharedThreadedWorkQueue(const SharedThreadedWorkQueue&) = delete;
    SharedThreadedWorkQueue& operator=(const SharedThreadedWorkQueue&) = delete;
    //@}

    // The multi-threaded queue of inPriority, or null when none was made.
    InterfaceRef<ThreadedWorkQueue, TeskUnknown> Retrieve(ThreadPriorities::Type inPriority);

    // The multi-threaded queue of inPriority ("Tesk::Foundation: Multi-threaded
    // Tesk::SharedThreadedWorkQueue", one thread per processor), made if
    // needed; concurrent callers get the same queue. When its threads cannot
    // be made the queue returned is not initialized (it refuses requests) and
    // is not kept, so that a later call tries again.
    InterfaceRef<ThreadedWorkQueue, TeskUnknown> RetrieveOrCreate(ThreadPriorities::Type inPriority);

    //@{
    // The same for the single-threaded queues ("Tesk::Foundation:
    // Single-threaded Tesk::SharedThreadedWorkQueue", one thread), whose
    // requests therefore run one at a time in the order queued.
    InterfaceRef<ThreadedWorkQueue, TeskUnknown> RetrieveSingleThreaded(ThreadPriorities::Type inPriority);
    InterfaceRef<ThreadedWorkQueue, TeskUnknown> RetrieveOrCreateSingleThreaded(ThreadPriorities::Type inPriority);
    //@}

    class PrivateImpl;

private:
    PrivateImpl* mImpl;
};

// Waits until every thread of a queue has finished what it was running and
// everything queued before the flush has finished: it queues one request per
// thread and holds each thread in its request until all of them have one.
// One object may be flushed again and again, from several threads (one flush
// at a time; the others wait their turn). Flushes of one queue through
// different objects may run at once. Hold the object through an InterfaceRef:
// its requests count it.
class TESK_API ThreadedWorkQueueFlush : public TeskObject<ThreadedWorkQueueFlush, IThreadedQueueRequest> {
public:
    TESK_INTERFACE_ID(ThreadedWorkQueueFlush, "1DF08FED-0EE7-42E7-92F4-8CB34D399CE0");
    TESK_INTERFACE_MAP(ThreadedWorkQueueFlush, IThreadedQueueRequest);

    // No queue yet; Flush returns at once.
    ThreadedWorkQueueFlush();
    //@{
    // Not copyable.
    ThreadedWorkQueueFlush(const ThreadedWorkQueueFlush&) = delete;
    ThreadedWorkQueueFlush& operator=(const ThreadedWorkQueueFlush&) = delete;
    //@}
    ~ThreadedWorkQueueFlush() override;

    // The queue that later flushes wait for; not while a Flush is running.
    void Init(InterfaceRef<ThreadedWorkQueue, TeskUnknown> inQueue);

    // Returns once the flush is complete. Returns at once without a queue, on
    // a queue without threads, and on one of the queue's own threads (which
    // the flush would need). Waits while the queue is paused. Requests that
    // the queue refuses or drops (stopped) count as done, so a stopped queue
    // never keeps it waiting.
    void Flush();

    // One flush request arriving on a queue thread: waits until all of the
    // current flush's requests have arrived. Outside a Flush it does nothing.
    void Process() override;

private:
    class Request;

    // Does nothing: a flush request that will not run arrives when it is
    // destroyed. Kept so that the library's exported names stay the same.
    void Abandon() noexcept;
    // Counts one arrival (false when no flush is gathering); the last one
    // (outLast) opens the arrival gate.
    bool Arrive(bool& outLast) noexcept;
    // Counts one finished request; opens the completion gate on the last.
    void Finish() noexcept;

    InterfaceRef<ThreadedWorkQueue, TeskUnknown> mQueue;
    // -1 while no flush gathers its requests, otherwise those still to arrive.
    SInt32 mArrivalCount;
    nuvacore::threads::Gate mArrivalGate;
    // Calls of Process on this object (not by a request) that have not left
    // the arrival gate yet; the next flush waits for them to leave.
    SInt32 mCompletionCount;
    nuvacore::threads::Gate mCompletionGate;
    // One Flush at a time, so that a waiting Flush is never held up by the
    // gates of the next one.
    std::mutex mFlushing;
};

} // namespace Tesk
