// A call that an executor runs again and again, with a pause between runs.
#pragma once

#include <memory>

#include <boost/function.hpp>

#include "nuvacore/Config.h"
#include "nuvacore/threads/AsyncExecutor.h"

namespace nuvacore { namespace threads {

// Runs its call on one of the executor's threads one interval after it is
// made, then again one interval after each run has returned, until it is
// destroyed or the executor stops. Runs never overlap. An exception from the
// call is reported through the trace and the repetition goes on.
class NUVACORE_API RepeatDelayFunction {
public:
    using Call = boost::function<void()>;

    // Throws std::invalid_argument for a null executor, an empty call or an
    // interval of 0. On a stopped executor the call never runs.
    RepeatDelayFunction(AsyncExecutorPtr inExecutor, Call inCall, unsigned int inIntervalMilliseconds);

    // Ends the repetition: no run starts afterwards. Waits for a run that is in
    // progress on another thread; called from within the run itself, it returns
    // at once and the run finishes normally.
    ~RepeatDelayFunction();

    RepeatDelayFunction(const RepeatDelayFunction&) = delete;
    RepeatDelayFunction& operator=(const RepeatDelayFunction&) = delete;

    // False once the executor has stopped or refused a run: the call will not run again.
    bool IsActive() const;

    unsigned int IntervalMilliseconds() const;

private:
    struct State;
    static void Schedule(const std::shared_ptr<State>& inState);
    static void Run(const std::shared_ptr<State>& inState);

    AsyncExecutorPtr mExecutor;
    std::shared_ptr<State> mState;
};

}} // namespace nuvacore::threads
