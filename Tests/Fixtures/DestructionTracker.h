// Counts the destructions of the test objects that report to it and keeps the
// thread on which the last one ran; safe to report from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace fixtures {

struct DestructionTracker {
    std::atomic<int> destroyed{0};

    // Called from a destructor.
    void Record() {
        std::lock_guard<std::mutex> lock(mMutex);
        mThread = std::this_thread::get_id();
        ++destroyed;
    }
    // The thread of the last Record(); a default id before any.
    std::thread::id Thread() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThread;
    }

private:
    std::mutex mMutex;
    std::thread::id mThread;
};

} // namespace fixtures
