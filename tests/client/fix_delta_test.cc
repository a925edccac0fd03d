// What a client works out between two fixes: the change mask and the
// speed and course derived from positions alone.
#include "client/fix_delta.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace kvgps {
namespace {

// Builds an otherwise zeroed fix at the given position and tick, with GPSFIX_POS as its only valid
// bit, so each motion case differs only in where and when it was taken.
GPSFix At(int32_t lat, int32_t lon, uint32_t tick) {
  GPSFix f{};
  f.lat = lat;
  f.lon = lon;
  f.tick = tick;
  f.validFlags = GPSFIX_POS;
  return f;
}

// Each case changes one field of a zeroed fix, and the mask must carry exactly that field's bit;
// the cases with 0 show that the satellites' used flags, the tick, sentenceCount and the validity
// bits are left out of the comparison.
TEST(ChangedFlags, EachComparedFieldSetsItsOwnBit) {
  struct Case {
    const char* what;
    void (*change)(GPSFix*);
    uint32_t bits;
  } cases[] = {
      {"lat", [](GPSFix* f) { f->lat = -1; }, GPSFIX_POS},
      {"lon", [](GPSFix* f) { f->lon = 1; }, GPSFIX_POS},
      {"velKmh", [](GPSFix* f) { f->velKmh = 3; }, GPSFIX_SPEED},
      {"course", [](GPSFix* f) { f->course = 359; }, GPSFIX_COURSE},
      {"altMtr", [](GPSFix* f) { f->altMtr = -4; }, GPSFIX_ALT},
      {"nrSats", [](GPSFix* f) { f->nrSats = 7; }, GPSFIX_NRSATS},
      {"active", [](GPSFix* f) { f->active = 1; }, GPSFIX_ACTIVE},
      {"fixMode", [](GPSFix* f) { f->fixMode = 3; }, GPSFIX_MODE},
      {"utc milliseconds", [](GPSFix* f) { f->utc.wMilliseconds = 1; }, GPSFIX_UTC},
      {"hdop100", [](GPSFix* f) { f->hdop100 = 90; }, GPSFIX_HDOP},
      {"accelY", [](GPSFix* f) { f->accelY = -2; }, GPSFIX_ACCEL},
      {"snr of the last satellite", [](GPSFix* f) { f->sat[11].snr = 40; }, GPSFIX_SATS},
      {"prn of the first satellite", [](GPSFix* f) { f->sat[0].prn = 5; }, GPSFIX_SATS},
      // Not shown, so not compared.
      {"used flag of a satellite", [](GPSFix* f) { f->sat[3].used = 1; }, 0},
      {"tick", [](GPSFix* f) { f->tick = 99; }, 0},
      {"sentenceCount", [](GPSFix* f) { f->sentenceCount = 12; }, 0},
      {"validity bits", [](GPSFix* f) { f->validFlags = GPSFIX_ALL; }, 0},
      {"speed and course together",
       [](GPSFix* f) {
         // Two fields changed at once give the union of their two bits.
         f->velKmh = 1;
         f->course = 1;
       },
       GPSFIX_SPEED | GPSFIX_COURSE},
  };
  // All of base's validity bits are clear, yet a changed lat still sets GPSFIX_POS, so the
  // comparison does not depend on validFlags.
  const GPSFix base{};
  for (const Case& c : cases) {
    GPSFix next = base;
    c.change(&next);
    EXPECT_EQ(ChangedFlags(base, next), c.bits) << c.what;
    // Swapping the arguments must give the same mask: it records which fields differ, not in which
    // direction.
    EXPECT_EQ(ChangedFlags(next, base), c.bits) << c.what << ", the other way";
  }
  EXPECT_EQ(ChangedFlags(base, base), 0u);
}

// Clears only the position bit and keeps everything else, so a case can take away the position on
// either side of a move.
GPSFix Unplaced(GPSFix f) {
  f.validFlags &= ~GPSFIX_POS;
  return f;
}

// course and speed are checked only when derived is true; otherwise only the cleared bits and the
// untouched last_speed are checked.
struct MotionCase {
  const char* what;
  GPSFix previous;
  GPSFix next;
  bool derived;
  int32_t course;
  int32_t speed;
};

TEST(DeriveMotion, CoursesAndSpeedsOfSingleMoves) {
  // kWrap + 1000 wraps to 744 in uint32_t, and the case expects the same 399 km/h as the plain
  // east move, so the interval still counts as 1000 ms.
  constexpr uint32_t kWrap = 0xFFFFFF00u;  // 1000 ms later the tick count has wrapped
  const MotionCase cases[] = {
      // Both truncations take a due-east heading just below 90. 100 units
      // in 1000 ms is 111 m: 399 km/h, while 110 m would give 396 and
      // 112 m 403.
      {"east", At(0, 0, 5000), At(0, 100, 6000), true, 89, 399},
      {"south", At(0, 0, 5000), At(-100, 0, 6000), true, 180, 399},
      {"west", At(0, 0, 5000), At(0, -100, 6000), true, 270, 399},
      {"north", At(0, 0, 5000), At(100, 0, 6000), true, 359, 399},
      {"across the tick wrap", At(0, 0, kWrap), At(0, 100, kWrap + 1000), true, 89, 399},
      {"10 000 ms apart", At(0, 0, 5000), At(0, 100, 15000), true, 89, 39},
      {"10 001 ms apart", At(0, 0, 5000), At(0, 100, 15001), false, 0, 0},
      {"moved within one tick", At(0, 0, 5000), At(0, 100, 5000), false, 0, 0},
      {"no position before", Unplaced(At(0, 0, 5000)), At(0, 100, 6000), false, 0, 0},
      {"no position now", At(0, 0, 5000), Unplaced(At(0, 100, 6000)), false, 0, 0},
      // Rounding carries this unmoved position's cosine just past 1.
      {"not moved", At(-8987653, -8913571, 5000), At(-8987653, -8913571, 6000), true, 359, 0},
      // 10 018 538 m in one second; a 32-bit product would have wrapped.
      {"a quarter of the globe", At(0, 0, 5000), At(0, 9000000, 6000), true, 89, 36066736},
  };
  for (const MotionCase& c : cases) {
    GPSFix next = c.next;
    // Presetting the bits makes a pass show that DeriveMotion clears stale speed and course, not
    // merely that it leaves them unset.
    if (!c.derived) next.validFlags |= GPSFIX_SPEED | GPSFIX_COURSE;  // must be cleared
    int32_t last_speed = 0;
    DeriveMotion(c.previous, &next, &last_speed);
    EXPECT_EQ((next.validFlags & GPSFIX_SPEED) != 0, c.derived) << c.what;
    EXPECT_EQ((next.validFlags & GPSFIX_COURSE) != 0, c.derived) << c.what;
    // Deriving motion must leave the position bit of the new fix as it came.
    EXPECT_EQ(next.validFlags & GPSFIX_POS, c.next.validFlags & GPSFIX_POS) << c.what;
    if (c.derived) {
      EXPECT_EQ(next.course, c.course) << c.what;
      EXPECT_EQ(next.velKmh, c.speed) << c.what;
      EXPECT_EQ(last_speed, c.speed) << c.what;
    } else {
      // A fix with no derived motion leaves the smoothed speed where it was.
      EXPECT_EQ(last_speed, 0) << c.what;
    }
  }
}

// With last_speed at 0, the first speed is stored as measured; each later one is averaged with it
// as (last + new) >> 1.
TEST(DeriveMotion, FirstSpeedIsTakenAsItIsLaterOnesAreMeans) {
  int32_t last_speed = 0;
  GPSFix a = At(0, 0, 1000), b = At(0, 100, 2000), c = At(0, 300, 2500), d = At(0, 300, 3500);
  DeriveMotion(a, &b, &last_speed);
  EXPECT_EQ(b.velKmh, 399);
  DeriveMotion(b, &c, &last_speed);  // 222 m in 500 ms: 1598 km/h
  // (399 + 1598) >> 1 = 998.
  EXPECT_EQ(c.velKmh, (399 + 1598) >> 1);
  DeriveMotion(c, &d, &last_speed);  // standing still
  // A zero speed still enters the mean: (998 + 0) >> 1 = 499.
  EXPECT_EQ(d.velKmh, (998 + 0) >> 1);
  EXPECT_EQ(last_speed, 499);
}

// A move within one tick is rejected, but the same position at the same tick keeps what was
// derived for b, and last_speed is not averaged a second time.
TEST(DeriveMotion, TheSameFixReadAgainKeepsWhatWasDerivedForIt) {
  int32_t last_speed = 0;
  GPSFix a = At(0, 0, 1000), b = At(0, 100, 2000);
  DeriveMotion(a, &b, &last_speed);
  GPSFix again = At(0, 100, 2000);
  DeriveMotion(b, &again, &last_speed);
  EXPECT_EQ(again.validFlags, b.validFlags);
  EXPECT_EQ(again.velKmh, 399);
  EXPECT_EQ(again.course, 89);
  EXPECT_EQ(last_speed, 399) << "no second smoothing step";
  EXPECT_EQ(ChangedFlags(b, again), 0u);
}

}  // namespace
}  // namespace kvgps
