// The pending-work counter: the calling thread's own work and the wait.
#include "nuvacore/threads/PendingWork.h"

namespace nuvacore { namespace threads {

namespace {
// The work the calling thread is doing, innermost first.
thread_local PendingWork::ScDoing* tDoing = nullptr;
}

PendingWork::ScDoing::ScDoing(const PendingWork& inWork) : mWork(&inWork), mOuter(tDoing) { tDoing = this; }

PendingWork::ScDoing::~ScDoing() { tDoing = mOuter; }

long PendingWork::CallersShare() const {
    long own = 0;
    for (const ScDoing* doing = tDoing; doing != nullptr; doing = doing->mOuter)
        if (doing->mWork == this) ++own;
    return own;
}

void PendingWork::WaitUntilIdle() {
    const long own = CallersShare();
    std::unique_lock<std::mutex> lock(mMutex);
    mWaiters.fetch_add(1);
    mChanged.wait(lock, [&] { return mCount.load() <= own; });
    mWaiters.fetch_sub(1);
}

void PendingWork::WaitUntilIdleHelping(bool (*inHelp)()) {
    const long own = CallersShare();
    while (mCount.load() > own)
        if (!inHelp()) return WaitUntilIdle();
}

}} // namespace nuvacore::threads
