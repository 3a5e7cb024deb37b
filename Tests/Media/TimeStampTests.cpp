#include "TeskTimeStamp.h"

#include <climits>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

using namespace Tesk;

TEST(TimeStamp, ElapsedSinceTheLibraryWasLoaded) {
    const double start = TimeStamp::GetStartTime();
    EXPECT_GT(start, 1.6e15); // after 2020, in microseconds
    const TimeStamp now;
    EXPECT_GE(now.GetValue(), start);
    EXPECT_GE(now.GetElapsedValue(), 0.0);
    EXPECT_LT(now.GetSeconds(), 3600.0);
    const TimeStamp later;
    EXPECT_GE(later.GetValue(), now.GetValue());
}

TEST(TimeStamp, PartsOfTheElapsedTime) {
    const TimeStamp stamp(TimeStamp::GetStartTime() + 3723004005.0);
    EXPECT_EQ(stamp.GetSecondsPart(), 3723);
    EXPECT_EQ(stamp.GetMilliSecondsPart(), 4);
    EXPECT_EQ(stamp.GetMicroSecondsPart(), 5);
    EXPECT_DOUBLE_EQ(stamp.GetSeconds(), 3723.004005);
    EXPECT_DOUBLE_EQ(stamp.GetMilliSeconds(), 3723004.005);
    EXPECT_DOUBLE_EQ(stamp.GetMicroSeconds(), 3723004005.0);

    // Before the start: truncated toward zero, remainders with the sign.
    const TimeStamp before(TimeStamp::GetStartTime() - 3723004005.0);
    EXPECT_EQ(before.GetSecondsPart(), -3723);
    EXPECT_EQ(before.GetMilliSecondsPart(), -4);
    EXPECT_EQ(before.GetMicroSecondsPart(), -5);

    TimeStamp a(1.0), b(2.0);
    a.Swap(b);
    EXPECT_EQ(a.GetValue(), 2.0);
    EXPECT_EQ(b.GetValue(), 1.0);
    b = a;
    EXPECT_EQ(b.GetValue(), 2.0);
}

TEST(Date, DayAndMonthInLocalTime) {
    const Date day(2016, 3, 30);
    EXPECT_EQ(day.GetDay(), 30);
    EXPECT_EQ(day.GetMonth(), 3);
    const Date carried(2016, 2, 30); // the C calendar carries into March
    EXPECT_EQ(carried.GetDay(), 1);
    EXPECT_EQ(carried.GetMonth(), 3);

    const Date today;
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    EXPECT_EQ(today.GetMonth(), local.tm_mon + 1);
    EXPECT_GE(today.GetDay(), 1);
    EXPECT_LE(today.GetDay(), 31);
    // A time the calendar cannot hold answers 0.
    EXPECT_EQ(Date(INT64_MAX).GetDay(), 0);
    EXPECT_EQ(Date(INT64_MAX).GetMonth(), 0);
    // So does a day whose fields the calendar cannot take (no overflow on the way).
    for (const Date& beyond : {Date(INT_MIN, 1, 1), Date(2016, INT_MIN, 1)}) {
        EXPECT_EQ(beyond.GetDay(), 0);
        EXPECT_EQ(beyond.GetMonth(), 0);
    }
    // A time in a year just short of the calendar's end still has its day.
    const Date farFuture(SInt64(67768018898524560));
    EXPECT_GE(farFuture.GetDay(), 1);
    EXPECT_GE(farFuture.GetMonth(), 1);
}
