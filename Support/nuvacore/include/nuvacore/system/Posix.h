// Small POSIX helpers that every system-facing file needs: the retry of a call
// that a signal interrupted, and a descriptor closed when its owner ends.
#pragma once

#include <cerrno>
#include <unistd.h>

namespace nuvacore { namespace posix {

// Calls inCall until it fails with something other than EINTR or succeeds, and
// answers its last answer (errno still holds the failure's reason).
template <class Call>
auto RetryOnInterrupt(Call&& inCall) -> decltype(inCall()) {
    decltype(inCall()) answer;
    do {
        answer = inCall();
    } while (answer == -1 && errno == EINTR);
    return answer;
}

// Owns one descriptor and closes it when it ends. Linux releases a descriptor
// even when close reports EINTR, so close is never retried.
class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int inDescriptor = -1) noexcept : mDescriptor(inDescriptor) {}
    ~ScopedDescriptor() { Reset(); }
    ScopedDescriptor(ScopedDescriptor&& ioOther) noexcept : mDescriptor(ioOther.Release()) {}
    ScopedDescriptor& operator=(ScopedDescriptor&& ioOther) noexcept {
        if (this != &ioOther) Reset(ioOther.Release());
        return *this;
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

    int Get() const noexcept { return mDescriptor; }
    bool IsOpen() const noexcept { return mDescriptor >= 0; }
    explicit operator bool() const noexcept { return IsOpen(); }
    // Gives the descriptor up without closing it.
    int Release() noexcept {
        const int descriptor = mDescriptor;
        mDescriptor = -1;
        return descriptor;
    }
    // Closes the descriptor held (if any) and takes inDescriptor.
    void Reset(int inDescriptor = -1) noexcept {
        if (mDescriptor >= 0) ::close(mDescriptor);
        mDescriptor = inDescriptor;
    }

private:
    int mDescriptor;
};

}} // namespace nuvacore::posix
