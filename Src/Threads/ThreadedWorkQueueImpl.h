// The private state of a ThreadedWorkQueue, shared with its flush.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "TeskImpl.h"
#include "TeskThreadedWorkQueue.h"
#include "nuvacore/threads/AsyncExecutor.h"
#include "nuvacore/threads/RecursiveMutex.h"
#include "nuvacore/threads/RepeatDelayFunction.h"

namespace Tesk {

class ThreadedWorkQueue::PrivateImpl : public Impl {
public:
    PrivateImpl() = default;
    ~PrivateImpl() override;

    // Queues every request of ioRequests (emptying it) as one batch, each
    // bound as QueueRequest binds it, with one wake-up for all. Returns how
    // many the executor accepted (0 when there is none or it is stopped);
    // those it refused are destroyed.
    std::size_t QueueRequests(std::vector<InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest>>& ioRequests);

    // Empty until Initialize has run.
    nuvacore::threads::AsyncExecutorPtr mExecutor;
    // The idle process, or null; guarded by mIdleLock.
    std::unique_ptr<nuvacore::threads::RepeatDelayFunction> mIdleFunction;
    nuvacore::threads::RecursiveMutex mIdleLock;
    // Held while a flush queues its requests, so that the requests of two
    // flushes never interleave (each flush needs all threads at once).
    std::mutex mFlushQueueingLock;
};

} // namespace Tesk
