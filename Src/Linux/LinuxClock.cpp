// The clock and calendar of the platform contract on Linux: gettimeofday,
// time, localtime_r and mktime.
#include "Platform/Clock.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>
#include <limits>

namespace Tesk { namespace Platform {

Answer<double> WallClockMicroseconds() {
    struct timeval now {};
    if (::gettimeofday(&now, nullptr) != 0) return Answer<double>{0.0, SystemError::FromErrno()};
    // The sum is done in double, which holds whole microseconds exactly up to 2^53, about the year
    // 2255.
    return Success(static_cast<double>(now.tv_sec) * 1000000.0 + static_cast<double>(now.tv_usec));
}

Answer<SInt64> WallClockSeconds() {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return Answer<SInt64>{0, SystemError::FromErrno()};
    return Success(static_cast<SInt64>(now));
}

Answer<CalendarDay> LocalCalendarDay(SInt64 inUnixSeconds) {
    // Where time_t is 32 bits wide, this keeps the cast below from turning a far date into a wrong
    // one.
    if (inUnixSeconds < std::numeric_limits<std::time_t>::min() || inUnixSeconds > std::numeric_limits<std::time_t>::max())
        return Answer<CalendarDay>{CalendarDay(), SystemError::FromCode(EOVERFLOW)};
    const std::time_t time = static_cast<std::time_t>(inUnixSeconds);
    struct tm fields {};
    errno = 0;
    if (::localtime_r(&time, &fields) == nullptr) return Answer<CalendarDay>{CalendarDay(), SystemError::FromErrno()};
    // tm_year 124 and tm_mon 0 become year 2024, month 1; widening first keeps the addition from
    // overflowing int.
    return Success(CalendarDay{SInt64(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday});
}

// Lets mktime normalise fields outside their usual range, so month 13 of 2024 gives noon on a day
// in January 2025 rather than an error.
Answer<SInt64> LocalNoon(const CalendarDay& inDay) {
    // tm_year and tm_mon are ints counted from 1900 and from 0.
    constexpr SInt64 kIntMin = std::numeric_limits<int>::min(), kIntMax = std::numeric_limits<int>::max();
    // The smallest int is refused as a month because one less would not fit tm_mon.
    if (inDay.mYear < kIntMin + 1900 || inDay.mYear > kIntMax + 1900 || inDay.mMonth == std::numeric_limits<int>::min())
        return Answer<SInt64>{0, SystemError::FromCode(EOVERFLOW)};
    const SInt64 year = inDay.mYear - 1900;
    const SInt64 month = SInt64(inDay.mMonth) - 1;
    struct tm fields {};
    fields.tm_year = static_cast<int>(year);
    fields.tm_mon = static_cast<int>(month);
    fields.tm_mday = inDay.mDay;
    fields.tm_hour = 12;
    // A negative value makes mktime work out whether daylight saving time applies on that day.
    fields.tm_isdst = -1;
    // A successful mktime need not reset errno, so a stale value would make a valid -1 look like a
    // failure.
    errno = 0;
    const std::time_t time = std::mktime(&fields);
    // -1 is also one second before 1970; only errno tells the two apart.
    if (time == static_cast<std::time_t>(-1) && errno != 0) return Answer<SInt64>{0, SystemError::FromErrno()};
    return Success(static_cast<SInt64>(time));
}

}} // namespace Tesk::Platform
