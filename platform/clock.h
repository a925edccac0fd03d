// Tick count and wall-clock time.
//
// Both clocks can be replaced for tests: the fix store's 5-second loss rule,
// the simulator's motion and the log names all depend on time, and a test
// must be able to step it by hand.
#ifndef KVGPS_PLATFORM_CLOCK_H_
#define KVGPS_PLATFORM_CLOCK_H_

#include <cstdint>

#include "platform/types.h"

namespace kvgps {

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;      // 1..12
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;        // 1..31
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// Milliseconds since an arbitrary start, from CLOCK_MONOTONIC; wraps at 2^32
// like the platform's counter, so users compare ticks by subtraction.
DWORD GetTickCount();

// Current time in UTC and in the local time zone.
void GetSystemTime(SYSTEMTIME* out);
void GetLocalTime(SYSTEMTIME* out);

// Test hooks. A null function restores the real clock. The wall-clock hook
// returns milliseconds since 1970-01-01 UTC; local time is derived from it
// with the process's time zone.
using TickSource = DWORD (*)();
using WallSource = int64_t (*)();
void SetTickSource(TickSource source);
void SetWallSource(WallSource source);

// Conversions between SYSTEMTIME (UTC) and milliseconds since 1970.
int64_t SystemTimeToUnixMs(const SYSTEMTIME& st);
SYSTEMTIME UnixMsToSystemTime(int64_t ms);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_CLOCK_H_
