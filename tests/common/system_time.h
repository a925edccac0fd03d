// A SYSTEMTIME of the given date and time, day of week and milliseconds 0.
#ifndef KVGPS_TESTS_COMMON_SYSTEM_TIME_H_
#define KVGPS_TESTS_COMMON_SYSTEM_TIME_H_

#include <cstdint>

#include "platform/clock.h"

namespace kvgps::testing {

inline SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  return t;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_SYSTEM_TIME_H_
