// Helpers of the thread and queue tests: requests that count what happens to
// them, threads that run calls on demand, and the names of the process's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>

#include <boost/filesystem.hpp>

#include "Fixtures/Sanitizers.h"
#include "TeskInterface.h"
#include "TeskThreadedWorkQueue.h"

namespace QueueTestSupport {

constexpr bool kUnderThreadSanitizer = TestSanitizers::kThread;

using RequestRef = Tesk::InterfaceRef<Tesk::IThreadedQueueRequest, Tesk::IThreadedQueueRequest>;
using QueueRef = Tesk::InterfaceRef<Tesk::ThreadedWorkQueue, Tesk::TeskUnknown>;

// What happened to the requests of one test.
struct Tally {
    std::atomic<int> made{0};
    std::atomic<int> processed{0};
    std::atomic<int> destroyed{0};
};

// A request that runs a body and counts itself in a Tally.
class TallyRequest final : public Tesk::TeskObject<TallyRequest, Tesk::IThreadedQueueRequest> {
public:
    explicit TallyRequest(Tally& ioTally, std::function<void()> inBody = {})
        : mTally(ioTally), mBody(std::move(inBody)) {
        ++mTally.made;
    }
    ~TallyRequest() override { ++mTally.destroyed; }
    void Process() override {
        if (mBody) mBody();
        ++mTally.processed;
    }

private:
    Tally& mTally;
    std::function<void()> mBody;
};

inline RequestRef MakeRequest(Tally& ioTally, std::function<void()> inBody = {}) {
    return RequestRef(new TallyRequest(ioTally, std::move(inBody)));
}

inline QueueRef MakeQueue(Tesk::SInt32 inThreads, const char* inModule = "QueueTests", const char* inThread = "worker",
                          Tesk::ThreadPriorities::Type inPriority = Tesk::ThreadPriorities::kNormal) {
    QueueRef queue(new Tesk::ThreadedWorkQueue);
    queue->Initialize(inPriority, inThreads, Tesk::ConstString(inThread), Tesk::ConstString(inModule));
    return queue;
}

// Polls inCondition every millisecond until it holds or inLimit passes.
template <class Condition>
bool WaitUntil(Condition inCondition, std::chrono::milliseconds inLimit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + inLimit;
    while (!inCondition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits for inFuture; a call that never returns (a deadlock) fails the test
// run at once instead of hanging it.
template <class T>
T GetOrAbort(std::future<T>& ioFuture, const char* inWhat, std::chrono::seconds inLimit = std::chrono::seconds(60)) {
    if (ioFuture.wait_for(inLimit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return: deadlock\n", inWhat);
        std::fflush(stderr);
        std::abort();
    }
    return ioFuture.get();
}

// The calling thread's system name.
inline std::string CurrentThreadName() {
    char name[64] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

// How many threads of the process carry inName.
inline int ThreadsNamed(const std::string& inName) {
    int count = 0;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator entry("/proc/self/task", error), end; !error && entry != end;
         entry.increment(error)) {
        std::ifstream comm((entry->path() / "comm").string());
        std::string name;
        if (std::getline(comm, name) && name == inName) ++count;
    }
    return count;
}

// A thread of the test that runs the calls given to it, one at a time, and
// keeps its identity between them.
class ScThread {
public:
    ScThread() : mThread([this] { Loop(); }) {}
    ~ScThread() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEnding = true;
        }
        mWake.notify_one();
        mThread.join();
    }
    ScThread(const ScThread&) = delete;
    ScThread& operator=(const ScThread&) = delete;

    // Starts inCall on the thread; the future answers its result.
    template <class F>
    auto Start(F inCall) -> std::future<decltype(inCall())> {
        auto task = std::make_shared<std::packaged_task<decltype(inCall())()>>(std::move(inCall));
        auto result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCalls.emplace_back([task] { (*task)(); });
        }
        mWake.notify_one();
        return result;
    }
    // Runs inCall on the thread and waits for its result.
    template <class F>
    auto Run(F inCall) -> decltype(inCall()) {
        auto result = Start(std::move(inCall));
        return GetOrAbort(result, "a call on a test thread");
    }

private:
    void Loop() {
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mWake.wait(lock, [this] { return mEnding || !mCalls.empty(); });
                if (mCalls.empty()) return;
                call = std::move(mCalls.front());
                mCalls.pop_front();
            }
            call();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mCalls;
    bool mEnding = false;
    std::thread mThread;
};

} // namespace QueueTestSupport
