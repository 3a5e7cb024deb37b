/*
 * Checks that a ScopeExit guard calls its function at scope end and during unwinding, but not
 * after Dismiss.
 */
#include "nuvacore/utility/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>

using nuvacore::utility::ScopeExit;

TEST(ScopeExit, RunsOnceOnEveryWayOutUnlessDismissed) {
    int runs = 0;
    { ScopeExit count([&] { ++runs; }); }
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(
        {
            ScopeExit count([&] { ++runs; });
            throw std::runtime_error("leaving");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 2);
    {
        ScopeExit count([&] { ++runs; });
        count.Dismiss();
    }
    // Still 2, one normal exit plus one throw, because runs carries over between blocks.
    EXPECT_EQ(runs, 2);
}
