// The Status page's rules for applying fixes: what shows, what greys, what
// is kept through a loss of position, when the animation runs, and which
// parts a fix marks for redrawing.
#include "applet/status_logic.h"

#include <gtest/gtest.h>

#include "applet/sheet_settings.h"
#include "contract/engine_messages.h"

namespace kvgps {
namespace {

// A fix with every field the page reads valid and changed.
GPSFix FullFix() {
  GPSFix fix{};
  fix.lat = 5251667;
  fix.lon = 1340000;
  fix.velKmh = 100;
  fix.course = 270;
  fix.nrSats = 7;
  fix.active = 1;
  fix.fixMode = 3;
  fix.utc = {2026, 12, 0, 13, 9, 30, 10, 0};
  fix.sat[0] = {5, 40, 120, 33, 1};
  fix.sat[1] = {12, 10, 300, 0, 0};  // tracked by no channel: a bar, no dot
  fix.validFlags = GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_NRSATS | GPSFIX_ACTIVE |
                   GPSFIX_MODE | GPSFIX_UTC | GPSFIX_SATS;
  fix.changedFlags = fix.validFlags;
  return fix;
}

TEST(StatusLogicTest, SpeedIsTruncatedInTheSheetsUnit) {
  struct {
    int32_t kmh, unit, shown;
    int bitmap;
  } const cases[] = {
      {100, kKmh, 100, 177}, {100, kMph, 62, 178},   {100, kKnots, 53, 179},
      {1, kMph, 0, 178},     {-100, kMph, -62, 178}, {100, 7, 100, 177},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kmh << " km/h in unit " << c.unit);
    EXPECT_EQ(ConvertSpeed(c.kmh, c.unit), c.shown);
    EXPECT_EQ(SpeedUnitBitmap(c.unit), c.bitmap);
    StatusLogic logic;
    GPSFix fix = FullFix();
    fix.velKmh = c.kmh;
    logic.ApplyFix(fix, false, c.unit);
    EXPECT_EQ(logic.display().speed, c.shown);
  }
}

TEST(StatusLogicTest, AFullFixShowsEverythingAndSatellitesWithoutSignalHaveNoDot) {
  StatusLogic logic;
  EXPECT_FALSE(logic.ApplyFix(FullFix(), false, kKmh));
  const StatusDisplay& d = logic.display();
  EXPECT_EQ(d.position, (MapPosition{5251667, 1340000}));
  EXPECT_EQ(d.map_marker, d.position);
  EXPECT_EQ(d.gps_page_marker, d.position);
  EXPECT_TRUE(d.position_enabled && d.speed_enabled && d.course_enabled && d.sats_in_use_enabled);
  EXPECT_EQ(d.course, 270);
  EXPECT_EQ(d.sats_in_use, 7);
  EXPECT_EQ(d.fix_mode, 3);
  EXPECT_FALSE(d.clock_blank);
  EXPECT_EQ(d.utc.wSecond, 10);
  EXPECT_TRUE(d.animating);
  EXPECT_EQ(d.bars[0], (SignalBar{5, 33, 1}));
  EXPECT_EQ(d.bars[1], (SignalBar{12, 0, 0}));
  ASSERT_EQ(d.sky_count, 1);
  EXPECT_EQ(d.sky[0], (SkyPoint{5, 120, 40}));
}

TEST(StatusLogicTest, OnlyChangedOrForcedFieldsAreWrittenAndOnlyTheirPartsRedrawn) {
  StatusLogic logic;
  logic.ApplyFix(FullFix(), false, kKmh);
  logic.TakeChanged();

  // Valid but unchanged: nothing is written, nothing redrawn.
  GPSFix same = FullFix();
  same.velKmh = 55;
  same.lat = 1;
  same.utc.wSecond = 11;
  same.changedFlags = 0;
  logic.ApplyFix(same, false, kKmh);
  EXPECT_EQ(logic.display().speed, 100);
  EXPECT_EQ(logic.TakeChanged(), 0u) << "nothing shown changed, nothing is redrawn";

  // Forced, every valid field is shown again, the position excepted: it is
  // written only when it changed, yet the display is enabled.
  logic.ApplyFix(same, true, kKmh);
  EXPECT_EQ(logic.display().speed, 55);
  EXPECT_EQ(logic.display().utc.wSecond, 11);
  EXPECT_EQ(logic.display().position.lat, 5251667);
  EXPECT_TRUE(logic.display().position_enabled);
  EXPECT_EQ(logic.TakeChanged(), kPartSpeed | kPartClock);

  // A changed field that is not valid is not shown, and greys its display.
  GPSFix no_speed = FullFix();
  no_speed.validFlags &= ~GPSFIX_SPEED;
  no_speed.velKmh = 0;
  logic.ApplyFix(no_speed, false, kKmh);
  EXPECT_EQ(logic.display().speed, 55);
  EXPECT_FALSE(logic.display().speed_enabled);
}

TEST(StatusLogicTest, ValuesLastThroughSixteenFixesWithoutPositionAndGoOnTheSeventeenth) {
  StatusLogic logic;
  logic.ApplyFix(FullFix(), false, kKmh);
  GPSFix lost = FullFix();
  lost.validFlags &= ~(GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_NRSATS);
  lost.changedFlags = 0;
  for (int i = 1; i <= 16; ++i) {
    logic.ApplyFix(lost, false, kKmh);
    ASSERT_EQ(logic.display().speed, 100) << "fix " << i;
    ASSERT_EQ(logic.display().position.lat, 5251667) << "fix " << i;
    ASSERT_FALSE(logic.display().position_enabled);
  }
  logic.ApplyFix(lost, false, kKmh);
  const StatusDisplay& d = logic.display();
  EXPECT_EQ(d.position, MapPosition{});
  EXPECT_EQ(d.speed, 0);
  EXPECT_EQ(d.course, 0);
  EXPECT_EQ(d.sats_in_use, 0);
  EXPECT_FALSE(d.gps_page_marker.has_value()) << "the GPS page's marker goes";
  EXPECT_TRUE(d.map_marker.has_value()) << "this page's map keeps its marker";

  // The count starts again: a position in between resets it too.
  logic.ApplyFix(FullFix(), false, kKmh);
  for (int i = 0; i < 16; ++i) logic.ApplyFix(lost, false, kKmh);
  EXPECT_EQ(logic.display().speed, 100);
}

TEST(StatusLogicTest, TheAnimationRunsWhileTheClockAdvances) {
  struct Step {
    SYSTEMTIME utc;
    bool animating;
  };
  const SYSTEMTIME at10{2026, 12, 0, 13, 9, 30, 10, 0};
  const SYSTEMTIME at11{2026, 12, 0, 13, 9, 30, 11, 0};
  const SYSTEMTIME zero{};
  const Step steps[] = {
      {at10, true},  {at11, true},  {at11, true}, {at11, false},  // two repeats stop it
      {at10, true},  {zero, false},                               // a zero clock stops it at once
      {at10, false},                                              // the second seen last: no start
      {at11, true},
  };
  StatusLogic logic;
  GPSFix fix = FullFix();
  fix.validFlags &= ~GPSFIX_UTC;  // the rule reads the clock whatever the flags say
  int n = 0;
  for (const Step& s : steps) {
    fix.utc = s.utc;
    logic.ApplyFix(fix, false, kKmh);
    EXPECT_EQ(logic.display().animating, s.animating) << "step " << n++;
  }
  // Leaving the page rests the animation and forgets the repeats.
  logic.PageLeft();
  EXPECT_FALSE(logic.display().animating);
  logic.ApplyFix(fix, false, kKmh);
  EXPECT_FALSE(logic.display().animating) << "the same second: a repeat, not a start";
  logic.ApplyFix(fix, false, kKmh);
  EXPECT_FALSE(logic.display().animating);
}

TEST(StatusLogicTest, ASatelliteTableReplacesThePlotAndNoTableEmptiesTheSky) {
  StatusLogic logic;
  logic.ApplyFix(FullFix(), false, kKmh);
  GPSFix next = FullFix();
  next.sat[0] = {7, 60, 10, 40, 1};
  next.sat[1] = {};
  logic.ApplyFix(next, false, kKmh);
  ASSERT_EQ(logic.display().sky_count, 1);
  EXPECT_EQ(logic.display().sky[0].prn, 7);
  EXPECT_EQ(logic.display().bars[1], SignalBar{});

  GPSFix no_table = FullFix();
  no_table.validFlags &= ~GPSFIX_SATS;
  logic.ApplyFix(no_table, false, kKmh);
  EXPECT_EQ(logic.display().sky_count, 0);
  EXPECT_EQ(logic.display().bars[0], (SignalBar{7, 40, 1})) << "bars keep their last values";
}

TEST(StatusLogicTest, ReceiverSwitchedOffZeroesAndGreysEverything) {
  StatusLogic logic;
  logic.ReceiverOn(0);
  logic.ApplyFix(FullFix(), false, kKmh);
  logic.TakeChanged();
  GPSFix off = FullFix();
  off.active = 0;
  off.changedFlags = GPSFIX_ACTIVE;
  EXPECT_TRUE(logic.ApplyFix(off, false, kKmh)) << "the caller stops the notification";
  const StatusDisplay& d = logic.display();
  EXPECT_EQ(d.position, MapPosition{});
  EXPECT_EQ(d.speed, 0);
  EXPECT_EQ(d.course, 0);
  EXPECT_EQ(d.sats_in_use, 0);
  EXPECT_EQ(d.fix_mode, 0);
  EXPECT_EQ(d.sky_count, 0);
  EXPECT_EQ(d.bars[0], SignalBar{});
  EXPECT_TRUE(d.clock_blank);
  EXPECT_FALSE(d.animating);
  EXPECT_FALSE(d.position_enabled || d.speed_enabled || d.course_enabled || d.sats_in_use_enabled ||
               d.receiver_parts_enabled);
  EXPECT_EQ(logic.TakeChanged(), kAllStatusParts);

  // Not when the flag is unchanged and not forced, nor when it is not valid.
  StatusLogic other;
  off.changedFlags = 0;
  EXPECT_FALSE(other.ApplyFix(off, false, kKmh));
  off.validFlags &= ~GPSFIX_ACTIVE;
  EXPECT_FALSE(other.ApplyFix(off, true, kKmh));
  off.validFlags |= GPSFIX_ACTIVE;
  EXPECT_TRUE(other.ApplyFix(off, true, kKmh));
}

TEST(StatusLogicTest, TheLayoutFollowsTheReceiversSatelliteView) {
  StatusLogic logic;
  logic.ReceiverOn(MODEL_NO_SAT_VIEW | MODEL_LOGGABLE);
  EXPECT_TRUE(logic.display().alternative_layout);
  EXPECT_TRUE(logic.display().receiver_parts_enabled);
  logic.ReceiverOn(MODEL_LOGGABLE);
  EXPECT_FALSE(logic.display().alternative_layout);
  logic.ReceiverOn(MODEL_NO_SAT_VIEW);
  logic.ApplyFix(FullFix(), false, kKmh);
  logic.ReceiverOff();
  const StatusDisplay& d = logic.display();
  EXPECT_FALSE(d.alternative_layout);
  EXPECT_EQ(d.speed, 0);
  EXPECT_EQ(d.position, MapPosition{});
  EXPECT_FALSE(d.position_enabled || d.receiver_parts_enabled);
}

}  // namespace
}  // namespace kvgps
