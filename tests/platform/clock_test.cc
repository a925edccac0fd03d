/*
 * ScopedClock swaps in a fake tick or wall-clock source for its scope, and the real clocks return
 * once it ends. The tests also check how Unix milliseconds turn into SYSTEMTIME fields in UTC and
 * local time, that the real tick count advances, and that negative times round down.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "tests/common/scoped_clock.h"

namespace kvgps {
namespace {

// Read by FakeTick; each test sets it to the tick value it wants.
DWORD g_fake_tick;
DWORD FakeTick() { return g_fake_tick; }
int64_t FakeWall() { return 1700000000123; }  // 2023-11-14 22:13:20.123 UTC, a Tuesday

TEST(Clock, InjectedSourcesReplaceTheRealClocks) {
  {
    testing::ScopedClock clock(FakeTick);
    // 16 below the 32-bit limit, so adding 0x20 wraps to 0x10, and the unsigned 0x10 - 0xFFFFFFF0
    // still comes to 0x20.
    g_fake_tick = 0xFFFFFFF0u;
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    g_fake_tick += 0x20;  // wraps like the real counter; differences stay right
    EXPECT_EQ(GetTickCount() - 0xFFFFFFF0u, 0x20u);
  }
  EXPECT_NE(GetTickCount(), g_fake_tick) << "the real tick count is back";

  SYSTEMTIME st;
  {
    testing::ScopedClock clock(FakeWall);
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2023);
    EXPECT_EQ(st.wMonth, 11);
    EXPECT_EQ(st.wDay, 14);
    EXPECT_EQ(st.wDayOfWeek, 2);
    EXPECT_EQ(st.wHour, 22);
    EXPECT_EQ(st.wMinute, 13);
    EXPECT_EQ(st.wSecond, 20);
    EXPECT_EQ(st.wMilliseconds, 123);
    EXPECT_EQ(SystemTimeToUnixMs(st), FakeWall());

    // Berlin is on UTC+1 in November, so 22:13 UTC reads as hour 23; TZ is unset and tzset run
    // again so later tests use the default zone.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 23);
    unsetenv("TZ");
    tzset();
  }
  GetSystemTime(&st);
  EXPECT_NE(SystemTimeToUnixMs(st), FakeWall()) << "the real wall clock is back";
}

TEST(Clock, RealTickCountAdvances) {
  DWORD a = GetTickCount();
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  DWORD elapsed = GetTickCount() - a;
  // After a 20 ms sleep, elapsed must be at least 20; 5000 is a loose ceiling for slow machines.
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Clock, TimesBefore1970RoundDown) {
  // -1 ms is 1969-12-31 23:59:59.999; rounding toward zero would give second 0 of 1970 instead.
  SYSTEMTIME st = UnixMsToSystemTime(-1);
  EXPECT_EQ(st.wYear, 1969);
  EXPECT_EQ(st.wSecond, 59);
  EXPECT_EQ(st.wMilliseconds, 999);
}

}  // namespace
}  // namespace kvgps
