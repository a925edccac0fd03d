#include "engine/protocol/gps_time.h"

namespace kvgps {

namespace {

constexpr int kRolloverDays = 7168;  // 1024 weeks

// True when the system clock's UTC date lies in the second ten-bit epoch.
bool ClockInSecondEpoch() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return now.wYear >= 2019 && DayNumber(now.wYear, now.wMonth, now.wDay) > kSecondEpochSwitchDay;
}

}  // namespace

int DayNumber(int year, int month, int day) {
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

void SplitSeconds(int s, int* days, int* hours, int* minutes, int* seconds) {
  *days = s / 86400;
  int r = s - *days * 86400;
  *hours = r / 3600;
  *minutes = (r % 3600) / 60;
  *seconds = r % 60;
}

SYSTEMTIME GpsToUtc(int week, int tow) {
  int rollover = ClockInSecondEpoch() ? 2 * kRolloverDays : kRolloverDays;
  int days, hours, minutes, seconds;
  SplitSeconds(tow, &days, &hours, &minutes, &seconds);
  int n = kGpsEpochDay + 7 * week + days + (week < 1024 ? rollover : 0);
  int year, month, day;
  DateFromDayNumber(n, &year, &month, &day);
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hours);
  t.wMinute = static_cast<uint16_t>(minutes);
  t.wSecond = static_cast<uint16_t>(seconds);
  return t;
}

void UtcToGps(const SYSTEMTIME& t, int* week, int* tow) {
  int n = DayNumber(t.wYear, t.wMonth, t.wDay);
  int d = n - kGpsEpochDay;
  int w = d / 7;
  *week = w % 1024 + 1024;
  if (t.wYear > 2018 && n > kSecondEpochSwitchDay) *week += 1024;
  *tow = (d - 7 * w) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

}  // namespace kvgps
