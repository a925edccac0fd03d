// Calendar days, GPS weeks and UTC.
//
// Receivers count time as a GPS week and seconds into it; some messages carry
// only the low ten bits of the week. A week below 1024 is taken as 1024 or
// 2048 weeks late, chosen by the system clock: 2048 once the clock's UTC date
// is after 25 May 2019. GpsToUtc takes GPS time as UTC; a receiver's time
// becomes UTC by LeapSeconds and WithoutLeapSeconds.
#ifndef KVGPS_ENGINE_PROTOCOL_GPS_TIME_H_
#define KVGPS_ENGINE_PROTOCOL_GPS_TIME_H_

#include <cstdint>

#include "platform/clock.h"

namespace kvgps {

// Julian day number of 6 January 1980, the start of GPS week 0.
constexpr int kGpsEpochDay = 2444245;
// 25 May 2019: after this date ten-bit weeks are read in the second epoch.
constexpr int kSecondEpochSwitchDay = 2458629;

// Julian day number of a calendar date (month 1..12), integer arithmetic.
int DayNumber(int year, int month, int day);
// The exact inverse of DayNumber.
void DateFromDayNumber(int n, int* year, int* month, int* day);
// Splits non-negative seconds into days and a time of day.
void SplitSeconds(int s, int* days, int* hours, int* minutes, int* seconds);

// The UTC calendar time of a GPS week and whole seconds into it. Weeks below
// 1024 are moved into the epoch the system clock says; day of week and
// milliseconds are 0.
SYSTEMTIME GpsToUtc(int week, int tow);
// The GPS week and whole seconds into it of a UTC time.
void UtcToGps(const SYSTEMTIME& t, int* week, int* tow);

// Seconds GPS time runs ahead of UTC at a GPS calendar time (as GpsToUtc
// gives it), from the built-in table of leap seconds; -1 before GPS week 0.
// The last entry holds from its date on: leap seconds are announced only
// months ahead, so a new one is a new row in the table in gps_time.cc.
int LeapSeconds(const SYSTEMTIME& gps_time);
// A calendar time `seconds` earlier (seconds >= 0), across days and months.
SYSTEMTIME WithoutLeapSeconds(const SYSTEMTIME& t, int seconds);
// Seconds between 6 January 1980 00:00 and a calendar time; milliseconds
// are left out.
int64_t SecondsSinceGpsEpoch(const SYSTEMTIME& t);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_GPS_TIME_H_
