/*
 * Compares the reported processor count, memory size and clock with what the system itself says
 * through its affinity mask, /proc/meminfo and a timed sleep.
 */
#include "nuvacore/system/Machine.h"
#include "nuvacore/time/HighPrecisionTime.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace nuvacore;

TEST(Machine, CPUCountFollowsTheAffinityMask) {
    const unsigned int all = CPUCount();
    EXPECT_GE(all, 1u);
    // The configured processors are only an upper limit, since the process may be allowed fewer.
    EXPECT_LE(static_cast<long>(all), ::sysconf(_SC_NPROCESSORS_CONF));

    // A thread restricted to one processor sees one.
    unsigned int restricted = 0;
    // The mask is changed for the calling thread alone, so a thread of its own keeps the
    // restriction away from later tests. A failed ASSERT leaves just the lambda; restricted then
    // stays 0 and the last check fails too.
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
        // The processor is taken from the current mask, because number 0 need not be allowed.
        int first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        restricted = CPUCount();
    }).join();
    EXPECT_EQ(restricted, 1u);
}

TEST(Machine, TotalPhysicalMemoryAgreesWithMeminfo) {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    unsigned long long kibibytes = 0;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "MemTotal:") {
            fields >> kibibytes;
            break;
        }
    }
    // Still zero if no MemTotal line was found.
    ASSERT_GT(kibibytes, 0u);
    const double expected = static_cast<double>(kibibytes) * 1024.0;
    const double reported = static_cast<double>(TotalPhysicalMemory());
    // Allows one percent: 16,000,000 kB are 16,384,000,000 bytes, give or take 163,840,000.
    EXPECT_NEAR(reported, expected, expected * 0.01);
}

TEST(HighPrecisionTime, MonotonicAndInSeconds) {
    const double start = HighPrecisionTime::GetCurrentTime();
    const std::uint64_t startNanoseconds = HighPrecisionTime::GetCurrentNanoseconds();
    double previous = start;
    for (int i = 0; i < 1000; ++i) {
        const double now = HighPrecisionTime::GetCurrentTime();
        // Two readings may be equal, but none may go back.
        ASSERT_GE(now, previous);
        previous = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double elapsed = HighPrecisionTime::GetCurrentTime() - start;
    const double elapsedFromNanoseconds =
        static_cast<double>(HighPrecisionTime::GetCurrentNanoseconds() - startNanoseconds) * 1e-9;
    // A sleep lasts at least as long as asked, so the lower limit is firm. The upper one leaves
    // room for a busy machine, yet milliseconds in place of seconds, about 30, would exceed it.
    EXPECT_GE(elapsed, 0.030);
    EXPECT_LT(elapsed, 5.0);
    // The two clocks are read one after the other, so 10 ms of difference is tolerated.
    EXPECT_NEAR(elapsedFromNanoseconds, elapsed, 0.01);
}
