/*
 * Tests GPSFixStore with the tick clock replaced by `g_tick` and a FixStoreState the tests can set
 * and inspect. Each test writes records with Write and reads them back through Read, checking that
 * fields without their bits are zeroed, that course is reduced, that a zero position is hidden,
 * how records are stamped with the tick, which records beep as a fix is gained or lost, and which
 * window messages are posted. Beeps collect until TakeRecordedBeeps drains them, and posted
 * messages reach RecordProc only when PumpMessages runs.
 */
#include "engine/protocol/fix_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "tests/common/scoped_clock.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// The store reads this through FakeTick, so tests move time by adding milliseconds to it.
DWORD g_tick;
DWORD FakeTick() { return g_tick; }

class FixStoreTest : public ::testing::Test {
 protected:
  FixStoreTest() {
    // Starting well past 0 makes the first fix come long after tick 0. Draining the beeps means
    // each test sees only its own.
    g_tick = 100000;
    TakeRecordedBeeps();
  }

  GPSFix Stored() {
    GPSFix f;
    store.Read(&f);
    return f;
  }

  // Members are built in declaration order, so the fake clock is in place before the store is
  // built.
  testing::ScopedClock clock_{FakeTick};
  FixStoreState state;
  GPSFixStore store{&state};
};

// Every field whose bit is clear reads 0 after Write, whatever the parser
// passed; utc is the one exception.
TEST_F(FixStoreTest, WriteZeroesEveryFieldWithoutItsBit) {
  GPSFix f;
  // Every byte starts as 0x5A, so any field Write fails to zero reads back as nonzero.
  std::memset(&f, 0x5A, sizeof(f));
  f.validFlags = GPSFIX_ACTIVE;
  f.active = 1;
  store.Write(f);
  GPSFix s = Stored();
  EXPECT_EQ(std::make_tuple(s.lat, s.lon, s.velKmh, s.course, s.nrSats, s.fixMode, s.altMtr,
                            s.hdop100, s.accelX, s.accelY, s.tick),
            std::make_tuple(0, 0, 0, 0, 0, 0, 0, 0, int16_t{0}, int16_t{0}, 0u));
  GPSSatellite zero[kMaxSatellites] = {};
  EXPECT_EQ(std::memcmp(s.sat, zero, sizeof(zero)), 0);
  EXPECT_EQ(s.utc.wYear, 0x5A5A);  // readers test GPSFIX_UTC
  EXPECT_EQ(s.sentenceCount, 0x5A5A5A5A);

  // With ACTIVE cleared, `active` must read 0 even though the record still holds 1.
  f.validFlags = 0;
  store.Write(f);
  EXPECT_EQ(Stored().active, 0);
}

TEST_F(FixStoreTest, CourseIsReducedIntoADay) {
  // The course is reduced into 0..359 from either side: 725 is 720 + 5 and gives 5, and -10 + 360
  // gives 350.
  struct Case {
    int32_t in, out;
  } cases[] = {{370, 10}, {359, 359}, {360, 0}, {-10, 350}, {-360, 0}, {725, 5}};
  for (const Case& c : cases) {
    GPSFix f{};
    f.validFlags = GPSFIX_COURSE;
    f.course = c.in;
    store.Write(f);
    EXPECT_EQ(Stored().course, c.out) << c.in;
  }
}

TEST_F(FixStoreTest, ReadHidesAZeroPositionWithoutSpeed) {
  GPSFix f{};
  f.validFlags = GPSFIX_POS | GPSFIX_SPEED | GPSFIX_ACTIVE;
  f.active = 1;
  store.Write(f);
  // A position of 0, 0 with speed 0 loses both POS and SPEED on Read. A speed of 3 keeps them.
  EXPECT_EQ(Stored().validFlags, GPSFIX_ACTIVE);
  f.velKmh = 3;
  store.Write(f);
  EXPECT_EQ(Stored().validFlags, GPSFIX_POS | GPSFIX_SPEED | GPSFIX_ACTIVE);
  store.Clear();
  GPSFix zero{};
  GPSFix s = Stored();
  EXPECT_EQ(std::memcmp(&s, &zero, sizeof(s)), 0);
}

TEST_F(FixStoreTest, TickMarksOnlyRecordsWithAPosition) {
  GPSFix f{};
  f.validFlags = GPSFIX_POS;
  f.lat = 1;
  f.tick = 7;
  store.Write(f);
  // The store's clock, 100000, replaces the 7 the record carried. A record without POS keeps tick
  // 0.
  EXPECT_EQ(Stored().tick, 100000u);
  f.validFlags = 0;
  store.Write(f);
  EXPECT_EQ(Stored().tick, 0u);
}

// One record a second: which records beep, with sound on, across fix gaps.
TEST_F(FixStoreTest, FixGainedAndLostCues) {
  state.beepOnFix = true;
  struct Step {
    DWORD advance_ms;
    bool fix;
    std::vector<UINT> beeps;
  } steps[] = {
      {0, false, {}},                      // no loss cue before a first fix
      {1000, true, {MB_ICONEXCLAMATION}},  // first fix, long after tick 0
      {1000, true, {}},
      {4000, false, {}},  // 4 s gap ...
      {0, true, {}},      // ... regained silently
      {1000, false, {}},
      {4000, false, {}},    // 5 s since the last fix: not more
      {1, false, {MB_OK}},  // lost: once
      {1000, false, {}},
      {1000, true, {MB_ICONEXCLAMATION}},  // regained: once
      {1000, true, {}},
  };
  // Tracing the steps: fixes come at 101000 and 106000, so 111000 is exactly 5000 ms after the
  // last one and stays silent. Loss beeps one millisecond later, at 111001, and the fix at 113001
  // beeps as regained.
  for (const Step& s : steps) {
    g_tick += s.advance_ms;
    GPSFix f{};
    if (s.fix) {
      f.validFlags = GPSFIX_POS;
      f.lat = 4811730;
      f.lon = 1151666;
    }
    store.Write(f);
    EXPECT_EQ(TakeRecordedBeeps(), s.beeps) << "at tick " << g_tick;
  }
  int32_t lat, lon;
  store.LastValidPosition(&lat, &lon);
  EXPECT_EQ(lat, 4811730);
  EXPECT_EQ(lon, 1151666);
}

TEST_F(FixStoreTest, CuesNeedSoundOnAndAPositionOtherThanZero) {
  GPSFix fix{};
  fix.validFlags = GPSFIX_POS;
  fix.lat = 100;
  fix.lon = 200;
  store.Write(fix);  // sound off: state moves, no beep
  g_tick += 6000;
  store.Write(GPSFix{});
  EXPECT_TRUE(TakeRecordedBeeps().empty());
  // The loss is recorded in the state even though no beep sounds.
  EXPECT_TRUE(state.lossReported);

  state.beepOnFix = true;
  g_tick += 6000;
  GPSFix origin{};
  origin.validFlags = GPSFIX_POS;  // valid flag, but exactly 0, 0
  store.Write(origin);
  EXPECT_TRUE(TakeRecordedBeeps().empty());
  // A POS record at exactly 0, 0 is not a fix, and the last valid position stays 100, 200.
  EXPECT_FALSE(state.haveFix);
  int32_t lat, lon;
  store.LastValidPosition(&lat, &lon);
  EXPECT_EQ(std::make_pair(lat, lon), std::make_pair(100, 200));
}

TEST_F(FixStoreTest, FixCueSurvivesTheTickWrap) {
  state.beepOnFix = true;
  g_tick = 0xFFFFF000u;
  GPSFix fix{};
  fix.validFlags = GPSFIX_POS;
  fix.lat = fix.lon = 1;
  store.Write(fix);
  TakeRecordedBeeps();
  // The unsigned difference 0x100 - 0xFFFFF000 is 4096 + 256 = 4352 ms. At 0x200 it is 4608 ms,
  // under 5 s, so the fix comes back silently.
  g_tick = 0x100;  // 4352 ms later, across the wrap
  store.Write(GPSFix{});
  g_tick = 0x200;
  store.Write(fix);
  EXPECT_TRUE(TakeRecordedBeeps().empty());
}

// Notifications are posted to real windows and arrive through the loop.
std::vector<std::tuple<UINT, WPARAM, LPARAM>> g_received;
LRESULT RecordProc(HWND, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages below WM_USER, such as those window creation sends, are ignored.
  if (msg >= WM_USER) g_received.emplace_back(msg, wp, lp);
  return 0;
}

TEST_F(FixStoreTest, PostsPositionAndMotionToEveryTarget) {
  testing::TestHome home;
  WNDCLASSW wc{RecordProc, u"KvFixStoreClient"};
  ASSERT_TRUE(RegisterClassW(&wc));
  HWND a =
      CreateWindowExW(0, u"KvFixStoreClient", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  HWND b =
      CreateWindowExW(0, u"KvFixStoreClient", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a && b);
  state.notify[3].window = a;
  state.notify[3].message = WM_USER + 7;
  state.notify[9].window = b;
  state.notify[9].message = WM_USER + 8;
  // This slot has a window but message 0, so the expected list holds nothing for it.
  state.notify[12].window = b;  // no message number: not a target

  GPSFix f{};
  f.validFlags = GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE;
  f.lat = -3386785;
  f.lon = -15120929;
  f.velKmh = 7;
  f.course = 370;
  store.Write(f);
  f.validFlags = GPSFIX_COURSE;  // course only: wParam 0
  f.course = 45;
  store.Write(f);
  f.validFlags = 0;  // nothing to tell
  store.Write(f);

  // Posted messages wait in the queue until pumped. Clearing first keeps only this test's
  // messages.
  g_received.clear();
  ASSERT_TRUE(PumpMessages());
  using Msg = std::tuple<UINT, WPARAM, LPARAM>;
  // A negative latitude goes into the unsigned wParam by way of intptr_t.
  const WPARAM south = static_cast<WPARAM>(intptr_t{-3386785});
  // The motion message carries speed 7 as 0x40000007 and the course 370 reduced to 10. The
  // course-only record gives wParam 0, and the record with no bits posts nothing. Within each
  // record, slot 3 is told before slot 9.
  std::vector<Msg> expected = {
      {WM_USER + 7, south, -15120929},
      {WM_USER + 8, south, -15120929},
      {WM_USER + 7, 0x40000007, 10},
      {WM_USER + 8, 0x40000007, 10},
      {WM_USER + 7, 0, 45},
      {WM_USER + 8, 0, 45},
  };
  EXPECT_EQ(g_received, expected);
  EXPECT_LT(static_cast<LPARAM>(std::get<1>(g_received[0])), 0);  // southern: negative wParam
  DestroyWindow(a);
  DestroyWindow(b);
}

}  // namespace
}  // namespace kvgps
