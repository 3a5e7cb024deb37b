// TimeStamp: wall-clock time in microseconds, read as the time elapsed since
// the library was loaded; Date: a calendar day in local time.
#pragma once

#include "TeskTypes.h"

namespace Tesk {

// Wall-clock time in microseconds; see TeskTimeStamp.h.
class TESK_API TimeStamp {
public:
    // Now: microseconds since the system epoch (seconds x 1000000 + microseconds
    // of the time of day), or 0.0 when the system time cannot be read.
    TimeStamp();
    // The given value, in microseconds since the system epoch.
    explicit TimeStamp(double inMicroseconds);
    //@{
    // Copies the value.
    TimeStamp(const TimeStamp&) = default;
    TimeStamp& operator=(const TimeStamp&) = default;
    //@}
    // Exchanges the values.
    void Swap(TimeStamp& ioOther);

    // The value, in microseconds since the system epoch.
    double GetValue() const { return mValue; }
    // The time stamp taken when the library was loaded.
    static double GetStartTime();

    //@{
    // Value - start time, in microseconds.
    double GetElapsedValue() const;
    double GetMicroSeconds() const;
    //@}
    //@{
    // (value - start) / 1000.0 and / 1000000.0.
    double GetMilliSeconds() const;
    double GetSeconds() const;
    //@}
    //@{
    // With e = value - start truncated toward zero: e / 1000000, (e mod 1000000) / 1000
    // and (e mod 1000000) mod 1000; remainders take the sign of e.
    SInt32 GetSecondsPart() const;
    SInt32 GetMilliSecondsPart() const;
    SInt32 GetMicroSecondsPart() const;
    //@}

private:
    double mValue;
};

// A calendar day in local time; see TeskTimeStamp.h.
class TESK_API Date {
public:
    // Now.
    Date();
    // inUnixSeconds seconds after 1 January 1970, 00:00:00 UTC.
    explicit Date(SInt64 inUnixSeconds);
    // Noon, local time, of the given day (month 1-12, day 1-31). A day whose
    // fields the calendar cannot take reads as day and month 0.
    Date(int inYear, int inMonth, int inDay);

    // The time as seconds since 1 January 1970, 00:00:00 UTC.
    SInt64 GetUnixSeconds() const { return mUnixSeconds; }
    //@{
    // The day of the month (1-31) and the month (1-12) in local time; 0 when
    // the system cannot place the time in its calendar.
    UInt16 GetDay() const;
    UInt16 GetMonth() const;
    //@}

private:
    SInt64 mUnixSeconds;
};

} // namespace Tesk
