// What the media values need of the system's clock and calendar: the wall
// clock, and the local calendar day of a time.
#pragma once

#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// Microseconds since the system epoch: seconds x 1000000 + microseconds of the time of day.
Answer<double> WallClockMicroseconds();
// Now, in whole seconds since 1 January 1970 UTC.
Answer<SInt64> WallClockSeconds();

struct CalendarDay {
    SInt64 mYear = 0; // wide enough for every year a time or a caller's int can name
    int mMonth = 0;   // 1-12
    int mDay = 0;     // 1-31
};
// The local-time calendar day of inUnixSeconds.
Answer<CalendarDay> LocalCalendarDay(SInt64 inUnixSeconds);
// The time of noon, local time, of inDay (fields out of range carry over, as
// the C calendar does); a failure when a field does not fit the calendar's own.
Answer<SInt64> LocalNoon(const CalendarDay& inDay);

}} // namespace Tesk::Platform
