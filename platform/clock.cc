/*
 * Supplies Windows-style tick counts and system times from POSIX clocks, with hooks through which
 * SetTickSource and SetWallSource replace the monotonic and wall clocks. Each reader loads an
 * atomic function pointer and falls back to clock_gettime when it is null. Wall times are split
 * into whole seconds and milliseconds, broken down by gmtime_r or localtime_r, and packed into a
 * SYSTEMTIME.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace kvgps {

namespace {

std::atomic<TickSource> g_tick_source{nullptr};
std::atomic<WallSource> g_wall_source{nullptr};

int64_t RealWallMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t WallMs() {
  WallSource source = g_wall_source.load();
  return source ? source() : RealWallMs();
}

SYSTEMTIME FromTm(const tm& t, int ms) {
  SYSTEMTIME st;
  st.wYear = static_cast<uint16_t>(t.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  st.wDay = static_cast<uint16_t>(t.tm_mday);
  st.wHour = static_cast<uint16_t>(t.tm_hour);
  st.wMinute = static_cast<uint16_t>(t.tm_min);
  st.wSecond = static_cast<uint16_t>(t.tm_sec);
  st.wMilliseconds = static_cast<uint16_t>(ms);
  return st;
}

// Splits milliseconds into whole seconds and the rest, rounding toward
// minus infinity so that times before 1970 stay correct.
void Split(int64_t ms, time_t* secs, int* rest) {
  // For example, -1500 ms gives s = -1 and r = -500, corrected to -2 seconds and 500 ms.
  int64_t s = ms / 1000;
  int64_t r = ms % 1000;
  if (r < 0) {
    r += 1000;
    --s;
  }
  *secs = static_cast<time_t>(s);
  *rest = static_cast<int>(r);
}

}  // namespace

DWORD GetTickCount() {
  // A source set by SetTickSource replaces the monotonic clock entirely.
  if (TickSource source = g_tick_source.load()) return source();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}

void GetSystemTime(SYSTEMTIME* out) { *out = UnixMsToSystemTime(WallMs()); }

void GetLocalTime(SYSTEMTIME* out) {
  time_t secs;
  int rest;
  Split(WallMs(), &secs, &rest);
  tm t{};
  localtime_r(&secs, &t);
  *out = FromTm(t, rest);
}

void SetTickSource(TickSource source) { g_tick_source.store(source); }
void SetWallSource(WallSource source) { g_wall_source.store(source); }

int64_t SystemTimeToUnixMs(const SYSTEMTIME& st) {
  tm t{};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  // timegm reads the fields as UTC, so this is the inverse of UnixMsToSystemTime; wDayOfWeek is
  // not read.
  return static_cast<int64_t>(timegm(&t)) * 1000 + st.wMilliseconds;
}

SYSTEMTIME UnixMsToSystemTime(int64_t ms) {
  time_t secs;
  int rest;
  Split(ms, &secs, &rest);
  tm t{};
  gmtime_r(&secs, &t);
  return FromTm(t, rest);
}

}  // namespace kvgps
