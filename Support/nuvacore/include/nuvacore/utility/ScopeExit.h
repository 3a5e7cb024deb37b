// Runs a cleanup when the scope ends, on every way out (returns and
// exceptions alike): the one scope guard of the suite's code.
//
//     DIR* folder = ::opendir(path);
//     nuvacore::utility::ScopeExit closeFolder([&] { ::closedir(folder); });
#pragma once

#include <utility>

namespace nuvacore { namespace utility {

template <class Action>
class ScopeExit {
public:
    explicit ScopeExit(Action inAction) noexcept(noexcept(Action(std::move(inAction))))
        : mAction(std::move(inAction)) {}
    ~ScopeExit() {
        if (mActive) mAction();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The cleanup will not run (the resource was handed on).
    void Dismiss() noexcept { mActive = false; }

private:
    Action mAction;
    bool mActive = true;
};

}} // namespace nuvacore::utility
