// TimeStamp, measured from the time stamp taken when the library is loaded,
// and Date, a calendar day read in local time.
#include "TeskTimeStamp.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "Platform/Clock.h"

namespace Tesk {

namespace {

double Now() {
    const Platform::Answer<double> now = Platform::WallClockMicroseconds();
    return now.Failed() ? 0.0 : now.mValue;
}

const double sStartTime = Now();

} // namespace

TimeStamp::TimeStamp() : mValue(Now()) {}

TimeStamp::TimeStamp(double inMicroseconds) : mValue(inMicroseconds) {}

void TimeStamp::Swap(TimeStamp& ioOther) { std::swap(mValue, ioOther.mValue); }

double TimeStamp::GetStartTime() { return sStartTime; }

double TimeStamp::GetElapsedValue() const { return mValue - sStartTime; }

double TimeStamp::GetMicroSeconds() const { return GetElapsedValue(); }

double TimeStamp::GetMilliSeconds() const { return GetElapsedValue() / 1000.0; }

double TimeStamp::GetSeconds() const { return GetElapsedValue() / 1000000.0; }

namespace {

// The elapsed microseconds truncated toward zero (0 for a value that is not a number).
std::int64_t WholeMicroseconds(double inElapsed) {
    if (!(std::fabs(inElapsed) < 9.2e18)) return 0;
    return static_cast<std::int64_t>(inElapsed);
}

} // namespace

SInt32 TimeStamp::GetSecondsPart() const {
    return static_cast<SInt32>(WholeMicroseconds(GetElapsedValue()) / 1000000);
}

SInt32 TimeStamp::GetMilliSecondsPart() const {
    return static_cast<SInt32>(WholeMicroseconds(GetElapsedValue()) % 1000000 / 1000);
}

SInt32 TimeStamp::GetMicroSecondsPart() const {
    return static_cast<SInt32>(WholeMicroseconds(GetElapsedValue()) % 1000000 % 1000);
}

Date::Date() {
    const Platform::Answer<SInt64> now = Platform::WallClockSeconds();
    mUnixSeconds = now.mValue;
}

Date::Date(SInt64 inUnixSeconds) : mUnixSeconds(inUnixSeconds) {}

namespace {

// A day the calendar cannot take is kept as a time it cannot hold either, so
// that it reads as day and month 0.
SInt64 NoonOf(int inYear, int inMonth, int inDay) {
    const Platform::Answer<SInt64> noon = Platform::LocalNoon(Platform::CalendarDay{inYear, inMonth, inDay});
    return noon.Failed() ? std::numeric_limits<SInt64>::max() : noon.mValue;
}

} // namespace

Date::Date(int inYear, int inMonth, int inDay) : mUnixSeconds(NoonOf(inYear, inMonth, inDay)) {}

UInt16 Date::GetDay() const {
    const Platform::Answer<Platform::CalendarDay> day = Platform::LocalCalendarDay(mUnixSeconds);
    return day.Failed() ? 0 : static_cast<UInt16>(day.mValue.mDay);
}

UInt16 Date::GetMonth() const {
    const Platform::Answer<Platform::CalendarDay> day = Platform::LocalCalendarDay(mUnixSeconds);
    return day.Failed() ? 0 : static_cast<UInt16>(day.mValue.mMonth);
}

} // namespace Tesk
