// A call that an executor runs again and again, with a pause between runs.
#include "nuvacore/threads/RepeatDelayFunction.h"

#include "nuvacore/debug/Trace.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace nuvacore { namespace threads {

// Runs a call repeatedly on an executor by posting one delayed task at a time; each finished run
// posts the next, so runs do not overlap. The posted task and the owning object share this state,
// so a task that fires late still finds it and sees the cancel flag. The mutex guards the ticket
// and the flags but is not held during the call. Destruction cancels the pending task and waits
// for a run on another thread, but not for one on its own.
struct RepeatDelayFunction::State {
    State(AsyncExecutor* inExecutor, Call inCall, unsigned int inInterval)
        : mExecutor(inExecutor), mCall(std::move(inCall)), mInterval(inInterval) {}

    // Valid while the owning RepeatDelayFunction lives, which is as long as
    // mCancelled is false.
    AsyncExecutor* const mExecutor;

    std::mutex mMutex;
    std::condition_variable mRunEnded;
    Call mCall;
    const unsigned int mInterval;
    // Zero while no task is pending, as during a run or after cancellation.
    std::uint64_t mTicket = 0;
    bool mCancelled = false;
    bool mRefused = false;
    bool mRunning = false;
    std::thread::id mRunner;
};

namespace {

// Building the message can itself throw; swallowing that lets Run go on to clear mRunning, which a
// waiting destructor depends on.
void ReportException(const char* inWhat) {
    try {
        debug::Trace(std::string("nuvacore: a repeated call ended by an exception: ") + inWhat);
    } catch (...) {
    }
}

} // namespace

RepeatDelayFunction::RepeatDelayFunction(AsyncExecutorPtr inExecutor, Call inCall, unsigned int inIntervalMilliseconds) {
    if (!inExecutor) throw std::invalid_argument("RepeatDelayFunction needs an executor");
    if (!inCall) throw std::invalid_argument("RepeatDelayFunction needs a call");
    if (inIntervalMilliseconds == 0) throw std::invalid_argument("RepeatDelayFunction interval must be at least 1 ms");
    mExecutor = std::move(inExecutor);
    mState = std::make_shared<State>(mExecutor.get(), std::move(inCall), inIntervalMilliseconds);
    // Held while posting, so a run that starts at once on another thread waits until its ticket is
    // stored.
    std::lock_guard<std::mutex> lock(mState->mMutex);
    Schedule(mState);
}

RepeatDelayFunction::~RepeatDelayFunction() {
    // Outlives the locked block, so whatever the call captured is destroyed without the mutex
    // held.
    Call released;
    std::uint64_t ticket = 0;
    {
        std::unique_lock<std::mutex> lock(mState->mMutex);
        mState->mCancelled = true;
        ticket = mState->mTicket;
        mState->mTicket = 0;
        // From within the run itself the run releases the call when it returns.
        if (!(mState->mRunning && mState->mRunner == std::this_thread::get_id())) {
            mState->mRunEnded.wait(lock, [this] { return !mState->mRunning; });
            released.swap(mState->mCall);
        }
    }
    // A task that fires before this finds mCancelled set and returns without calling.
    if (ticket != 0) mExecutor->CancelDelayed(ticket);
}

bool RepeatDelayFunction::IsActive() const {
    std::lock_guard<std::mutex> lock(mState->mMutex);
    return !mState->mRefused && !mExecutor->IsStopped();
}

unsigned int RepeatDelayFunction::IntervalMilliseconds() const {
    return mState->mInterval;
}

// Under inState->mMutex, while not cancelled.
void RepeatDelayFunction::Schedule(const std::shared_ptr<State>& inState) {
    std::shared_ptr<State> state = inState;
    // The pause starts after the call returns: with an interval of 100 and a call taking 60 ms,
    // starts are about 160 ms apart.
    inState->mTicket = inState->mExecutor->PostDelayed([state] { Run(state); }, inState->mInterval);
    if (inState->mTicket == 0) inState->mRefused = true;
}

void RepeatDelayFunction::Run(const std::shared_ptr<State>& inState) {
    {
        std::lock_guard<std::mutex> lock(inState->mMutex);
        if (inState->mCancelled) return;
        inState->mTicket = 0;
        inState->mRunning = true;
        inState->mRunner = std::this_thread::get_id();
    }
    try {
        inState->mCall();
    } catch (const std::exception& exception) {
        ReportException(exception.what());
    } catch (...) {
        ReportException("of unknown type");
    }
    Call released;
    {
        std::lock_guard<std::mutex> lock(inState->mMutex);
        inState->mRunning = false;
        inState->mRunner = std::thread::id();
        // Tested under the lock that the destructor sets it with, so nothing is posted after
        // cancellation.
        if (inState->mCancelled)
            released.swap(inState->mCall);
        else
            Schedule(inState);
        inState->mRunEnded.notify_all();
    }
}

}} // namespace nuvacore::threads
