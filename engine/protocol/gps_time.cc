/*
 * Converts among calendar dates, Julian day numbers, GPS week and time of week, and GPS versus UTC
 * time, all in integer arithmetic. DayNumber and DateFromDayNumber are the base the other
 * functions go through, and CalendarTime joins a day number and a second count into a SYSTEMTIME.
 * GpsToUtc reads the system clock to place weeks below 1024, so the same input gives a later date
 * once that clock passes the switch day.
 */
#include "engine/protocol/gps_time.h"

#include <cstdint>

namespace kvgps {

namespace {

constexpr int kRolloverDays = 7168;  // 1024 weeks

// True when the system clock's UTC date lies in the second ten-bit epoch.
bool ClockInSecondEpoch() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return now.wYear >= 2019 && DayNumber(now.wYear, now.wMonth, now.wDay) > kSecondEpochSwitchDay;
}

// The UTC dates from which GPS time runs `count` seconds ahead of UTC.
struct LeapSecond {
  int year, month, day, count;
};
constexpr LeapSecond kLeapSeconds[] = {
    {1981, 7, 1, 1},  {1982, 7, 1, 2},  {1983, 7, 1, 3},  {1985, 7, 1, 4},  {1988, 1, 1, 5},
    {1990, 1, 1, 6},  {1991, 1, 1, 7},  {1992, 7, 1, 8},  {1993, 7, 1, 9},  {1994, 7, 1, 10},
    {1996, 1, 1, 11}, {1997, 7, 1, 12}, {1999, 1, 1, 13}, {2006, 1, 1, 14}, {2009, 1, 1, 15},
    {2012, 7, 1, 16}, {2015, 7, 1, 17}, {2017, 1, 1, 18},
};

// The calendar time `s` (>= 0) seconds after the start of day number `n`.
SYSTEMTIME CalendarTime(int n, int s) {
  int days, hours, minutes, seconds;
  SplitSeconds(s, &days, &hours, &minutes, &seconds);
  int year, month, day;
  DateFromDayNumber(n + days, &year, &month, &day);
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hours);
  t.wMinute = static_cast<uint16_t>(minutes);
  t.wSecond = static_cast<uint16_t>(seconds);
  return t;
}

}  // namespace

int DayNumber(int year, int month, int day) {
  // Counting months from March puts 29 February at the end of a year, so leap days need no table:
  // 6 January 1980 becomes month 10 of 1979, c=19 and ya=79, and 693960+28854+306+6+1721119 gives
  // kGpsEpochDay, 2444245.
  if (month > 2) {
    month -= 3;
  } else {
    month += 9;
    year -= 1;
  }
  int c = year / 100;
  int ya = year - 100 * c;
  return (146097 * c) / 4 + (1461 * ya) / 4 + (153 * month + 2) / 5 + day + 1721119;
}

void DateFromDayNumber(int n, int* year, int* month, int* day) {
  int j = 4 * (n - 1721119) - 1;
  int y = j / 146097;
  j = j - 146097 * y;
  int d = j / 4;
  j = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * j;
  d = (d + 4) / 4;
  int m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  y = 100 * y + j;
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  *year = y;
  *month = m;
  *day = d;
}

// 90061 seconds splits into 1 day, 1 hour, 1 minute and 1 second.
void SplitSeconds(int s, int* days, int* hours, int* minutes, int* seconds) {
  *days = s / 86400;
  int r = s - *days * 86400;
  *hours = r / 3600;
  *minutes = (r % 3600) / 60;
  *seconds = r % 60;
}

SYSTEMTIME GpsToUtc(int week, int tow) {
  int rollover = ClockInSecondEpoch() ? 2 * kRolloverDays : kRolloverDays;
  // Week 100 with the clock past the switch day gains 14336 days and lands in week 2148; weeks
  // from 1024 on are taken as full counts.
  return CalendarTime(kGpsEpochDay + 7 * week + (week < 1024 ? rollover : 0), tow);
}

void UtcToGps(const SYSTEMTIME& t, int* week, int* tow) {
  int n = DayNumber(t.wYear, t.wMonth, t.wDay);
  int d = n - kGpsEpochDay;
  int w = d / 7;
  *week = w % 1024 + 1024;
  // For dates from the epoch on, weeks land in 1024..2047, and in 2048..3071 after the switch day,
  // the same epochs GpsToUtc reads.
  if (t.wYear > 2018 && n > kSecondEpochSwitchDay) *week += 1024;
  *tow = (d - 7 * w) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

int64_t SecondsSinceGpsEpoch(const SYSTEMTIME& t) {
  return int64_t{DayNumber(t.wYear, t.wMonth, t.wDay) - kGpsEpochDay} * 86400 + t.wHour * 3600 +
         t.wMinute * 60 + t.wSecond;
}

int LeapSeconds(const SYSTEMTIME& gps_time) {
  const int64_t s = SecondsSinceGpsEpoch(gps_time);
  if (s < 0) return -1;
  int count = 0;
  // GPS time reaches a leap second's UTC midnight `count` seconds late.
  for (const LeapSecond& l : kLeapSeconds) {
    // The 2017 row, count 18, applies from 00:00:18 GPS time on 1 January 2017, when UTC reaches
    // that midnight.
    if (s >= int64_t{DayNumber(l.year, l.month, l.day) - kGpsEpochDay} * 86400 + l.count) {
      count = l.count;
    }
  }
  return count;
}

SYSTEMTIME WithoutLeapSeconds(const SYSTEMTIME& t, int seconds) {
  int n = DayNumber(t.wYear, t.wMonth, t.wDay);
  int s = t.wHour * 3600 + t.wMinute * 60 + t.wSecond - seconds;
  // Borrows whole days: 00:00:10 less 18 seconds gives -8, then 86392 on the previous day, which
  // is 23:59:52.
  while (s < 0) {
    s += 86400;
    --n;
  }
  SYSTEMTIME u = CalendarTime(n, s);
  u.wMilliseconds = t.wMilliseconds;
  return u;
}

}  // namespace kvgps
