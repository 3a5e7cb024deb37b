// A gate that threads pass through while it is open and wait at while closed.
#pragma once

#include <condition_variable>
#include <mutex>

#include "nuvacore/Config.h"

namespace nuvacore { namespace threads {

class NUVACORE_API Gate {
public:
    explicit Gate(bool inOpen = false);
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Open();
    void Close();
    bool IsOpen() const;
    // Waits while the gate is closed: inTimeoutMilliseconds < 0 waits without
    // limit. Returns true when the gate was (or became) open, false on timeout.
    bool PassThrough(long inTimeoutMilliseconds = -1);

private:
    mutable std::mutex mMutex;
    std::condition_variable mOpened;
    bool mOpen;
};

}} // namespace nuvacore::threads
