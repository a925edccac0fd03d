/*
 * Checks the date, GPS time, coordinate and clamping conversions against fixed cases. Day numbers
 * must invert exactly, and seconds must split into days, hours, minutes and seconds. GPS weeks
 * must map to and from UTC, with the wall clock pinned through a fake time source. ECEF position
 * and velocity must turn into fix fields. Doubles must clamp to int32.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "engine/protocol/ecef.h"
#include "engine/protocol/gps_time.h"
#include "engine/protocol/truncate.h"
#include "platform/clock.h"
#include "tests/common/scoped_clock.h"

namespace kvgps {
namespace {

TEST(GpsTime, DayNumbers) {
  struct Case {
    int y, m, d, n;
  } cases[] = {{1980, 1, 6, 2444245},  {2019, 5, 25, 2458629}, {2000, 3, 1, 2451605},
               {2000, 2, 29, 2451604}, {1999, 8, 22, 2451413}, {2038, 11, 20, 2465748}};
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.n);
    int y, m, d;
    DateFromDayNumber(c.n, &y, &m, &d);
    EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(c.y, c.m, c.d));
  }
  // The inverse holds over the whole range the receivers can report.
  for (int n = 2444245; n < 2466200; n += 13) {
    int y, m, d;
    DateFromDayNumber(n, &y, &m, &d);
    ASSERT_EQ(DayNumber(y, m, d), n);
  }
}

TEST(GpsTime, SplitSeconds) {
  int d, h, m, s;
  // 2 × 86400 + 3 × 3600 + 4 × 60 + 5 = 183845 seconds, which must split back into 2, 3, 4 and 5.
  SplitSeconds(2 * 86400 + 3 * 3600 + 4 * 60 + 5, &d, &h, &m, &s);
  EXPECT_EQ(std::make_tuple(d, h, m, s), std::make_tuple(2, 3, 4, 5));
}

// Fake wall time in Unix milliseconds; ClockedTest builds its clock from Wall, so tests there pick
// the date with SetDate before each call.
int64_t g_wall;
int64_t Wall() { return g_wall; }

class ClockedTest : public ::testing::Test {
 protected:
  static void SetDate(int64_t unix_ms) { g_wall = unix_ms; }
  testing::ScopedClock clock_{Wall};
};

// Noon on 2019-05-25 and one day later: week 0 resolves to 1999-08-22 on the first and to
// 2019-04-07 on the second, while week 1100 resolves the same on both.
constexpr int64_t k2019May25Noon = 1558785600000;
constexpr int64_t k2019May26Noon = 1558872000000;

TEST_F(ClockedTest, TenBitWeeksFollowTheSystemClock) {
  struct Case {
    int64_t clock;
    int week, tow;
    int y, mo, d, h, mi, s;
  } cases[] = {
      {k2019May25Noon, 0, 0, 1999, 8, 22, 0, 0, 0},
      {k2019May26Noon, 0, 0, 2019, 4, 7, 0, 0, 0},
      {k2019May25Noon, 1100, 86399, 2001, 2, 4, 23, 59, 59},
      {k2019May26Noon, 1100, 86399, 2001, 2, 4, 23, 59, 59},
  };
  for (const Case& c : cases) {
    SetDate(c.clock);
    SYSTEMTIME t = GpsToUtc(c.week, c.tow);
    EXPECT_EQ(std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond),
              std::make_tuple(c.y, c.mo, c.d, c.h, c.mi, c.s))
        << c.week << " at " << c.clock;
    // Each case's time of week is below 86400, so it falls on the week's first day, a Sunday.
    EXPECT_EQ(t.wDayOfWeek, 0);
    EXPECT_EQ(t.wMilliseconds, 0);
  }
}

// For example, Friday 2010-01-01 00:00:10 is day 5 of week 1564, so its time of week is 5 × 86400
// + 10 = 432010.
TEST(GpsTime, UtcToGpsWeeks) {
  struct Case {
    SYSTEMTIME t;  // year, month, day of week, day, ...
    int week, tow;
  } cases[] = {
      {{2010, 1, 5, 1, 0, 0, 10, 0}, 1564, 432010},
      {{2019, 4, 3, 10, 0, 0, 0, 0}, 1024, 259200},  // after the rollover: 1024 low
      {{2019, 5, 6, 25, 0, 0, 0, 0}, 1030, 518400},  // still 1024 low on 25 May
      {{2019, 5, 0, 26, 0, 0, 0, 0}, 2055, 0},       // after 25 May: the full week
      {{2038, 11, 6, 20, 0, 0, 0, 0}, 3071, 518400},
  };
  for (const Case& c : cases) {
    int week, tow;
    UtcToGps(c.t, &week, &tow);
    EXPECT_EQ(std::make_pair(week, tow), std::make_pair(c.week, c.tow)) << c.t.wYear;
  }
}

// At (6378137, 0, 0), on the equator and the prime meridian, +y points east, so vy = 1 gives
// course 90 and vy = −1 gives course 270.
TEST(Ecef, Conversions) {
  struct Case {
    int x, y, z;
    double vx, vy, vz;
    int32_t lat, lon, alt, speed, course;
  } cases[] = {
      {0, 0, 0, 5, 5, 5, 0, 0, 0, 0, 0},
      {6378137, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {6378137, 0, 0, 0, 1, 0, 0, 0, 0, 3, 90},
      {6378137, 0, 0, 0, -1, 0, 0, 0, 0, 3, 270},
      {4360953, 579351, 4604558, -10, 3, 5, 4649828, 756741, 1390, 40, 22},
      {-2694045, -4293642, 3857878, 1, 2, 3, 3746023, -12210620, -302, 13, 356},
  };
  for (const Case& c : cases) {
    int32_t lat, lon, alt, speed, course;
    EcefToFix(c.x, c.y, c.z, c.vx, c.vy, c.vz, &lat, &lon, &alt, &speed, &course);
    EXPECT_EQ(std::make_tuple(lat, lon, alt, speed, course),
              std::make_tuple(c.lat, c.lon, c.alt, c.speed, c.course))
        << c.x << "," << c.y << "," << c.z;
  }
  // Far outside the earth every result still fits its field.
  int32_t lat, lon, alt, speed, course;
  EcefToFix(2147483647, 2147483647, 0, 1e300, 0, 0, &lat, &lon, &alt, &speed, &course);
  EXPECT_EQ(alt, 2147483647);
  EXPECT_EQ(speed, 2147483647);
}

// Truncation goes toward zero, so −1.9 gives −1; out-of-range values clamp to the int32 limits,
// and NaN (0.0 / 0.0) gives 0.
TEST(Truncate, ClampsToInt32) {
  EXPECT_EQ(TruncToInt32(-1.9), -1);
  EXPECT_EQ(TruncToInt32(1e12), 2147483647);
  EXPECT_EQ(TruncToInt32(-1e12), -2147483647 - 1);
  EXPECT_EQ(TruncToInt32(0.0 / 0.0), 0);
}

}  // namespace
}  // namespace kvgps
