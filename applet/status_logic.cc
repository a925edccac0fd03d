/*
 * Turns engine fixes into a StatusDisplay plus a mask of changed parts. Every field is written
 * through Set, which marks its part only when the value really differs, so repeated identical
 * fixes leave the mask empty. ApplyFix runs the animation, position, speed, course, satellite,
 * fix-mode and clock steps in that order, and finally, if the fix reports the receiver switched
 * off, clears and greys everything and marks all parts. ReceiverOn, ReceiverOff and PageLeft
 * change enable flags and the animation between fixes.
 */
#include "applet/status_logic.h"

#include <cstring>

#include "applet/sheet_settings.h"
#include "contract/engine_messages.h"

namespace kvgps {

namespace {

// Miles and nautical miles per kilometre as the speed display has always
// converted them; the truncation that follows makes their last digits count.
constexpr double kMphPerKmh = 0.6215040397762586;
constexpr double kKnotsPerKmh = 0.5396654074473827;

// Unit pictures beside the speed digits.
constexpr int kKmhBitmap = 177;
constexpr int kMphBitmap = 178;
constexpr int kKnotsBitmap = 179;

// A time whose fields are all zero counts as no time at all.
bool AllZero(const SYSTEMTIME& utc) {
  static constexpr SYSTEMTIME kZero{};
  return memcmp(&utc, &kZero, sizeof utc) == 0;
}

}  // namespace

// Truncation example: 100 km/h gives 62.15, so 62 mph, or 53.97, so 53 knots. Any unit other than
// mph or knots, an out-of-range one included, returns km/h unchanged.
int32_t ConvertSpeed(int32_t kmh, int32_t unit) {
  switch (unit) {
    case kMph:
      return static_cast<int32_t>(kmh * kMphPerKmh);
    case kKnots:
      return static_cast<int32_t>(kmh * kKnotsPerKmh);
    default:
      return kmh;
  }
}

// The default matches ConvertSpeed, so the unit picture always names the unit the digits are in.
int SpeedUnitBitmap(int32_t unit) {
  switch (unit) {
    case kMph:
      return kMphBitmap;
    case kKnots:
      return kKnotsBitmap;
    default:
      return kKmhBitmap;
  }
}

void StatusLogic::SetSpeedUnit(int32_t unit) { Set(&display_.speed_unit, unit, kPartSpeed); }

void StatusLogic::SetCoordinateFormat(int32_t format) {
  Set(&display_.coordinate_format, format, kPartPosition);
}

// Only the enable flags and the layout change here; the values stay as they were until a fix
// arrives.
void StatusLogic::ReceiverOn(uint32_t capabilities) {
  Set(&display_.position_enabled, true, kPartPosition);
  Set(&display_.course_enabled, true, kPartCourse);
  Set(&display_.speed_enabled, true, kPartSpeed);
  Set(&display_.sats_in_use_enabled, true, kPartSatsInUse);
  Set(&display_.alternative_layout, (capabilities & MODEL_NO_SAT_VIEW) != 0, kPartLayout);
  Set(&display_.receiver_parts_enabled, true,
      kPartSignalBars | kPartSkyView | kPartFixIcon | kPartAnimation | kPartClock);
}

void StatusLogic::ReceiverOff() {
  Set(&display_.alternative_layout, false, kPartLayout);
  ZeroValues();
  EnableAll(false);
}

// last_second_ is kept, so after returning the animation starts again only once a second different
// from the last one arrives.
void StatusLogic::PageLeft() {
  Set(&display_.animating, false, kPartAnimation);
  repeated_seconds_ = 0;
}

bool StatusLogic::ApplyFix(const GPSFix& fix, bool forced, int32_t unit) {
  const uint32_t valid = fix.validFlags;
  // Example: speed valid but not in changedFlags and not forced: the old speed value stays, yet
  // speed_enabled is still set from validity below.
  auto due = [&](uint32_t bit) { return (valid & bit) && (forced || (fix.changedFlags & bit)); };

  UpdateAnimation(fix.utc);
  ApplyPosition(fix);

  if (due(GPSFIX_SPEED)) Set(&display_.speed, ConvertSpeed(fix.velKmh, unit), kPartSpeed);
  Set(&display_.speed_enabled, (valid & GPSFIX_SPEED) != 0, kPartSpeed);

  if (due(GPSFIX_COURSE)) Set(&display_.course, fix.course, kPartCourse);
  Set(&display_.course_enabled, (valid & GPSFIX_COURSE) != 0, kPartCourse);

  if (due(GPSFIX_NRSATS)) Set(&display_.sats_in_use, fix.nrSats, kPartSatsInUse);
  Set(&display_.sats_in_use_enabled, (valid & GPSFIX_NRSATS) != 0, kPartSatsInUse);

  ApplySatellites(fix, due(GPSFIX_SATS));
  if (due(GPSFIX_MODE)) Set(&display_.fix_mode, fix.fixMode, kPartFixIcon);
  if (due(GPSFIX_UTC)) {
    // SYSTEMTIME has no operator==, so the clock part is marked by comparing bytes rather than
    // through Set.
    if (memcmp(&display_.utc, &fix.utc, sizeof fix.utc) != 0) changed_ |= kPartClock;
    display_.utc = fix.utc;
    Set(&display_.clock_blank, false, kPartClock);
  }

  // Bars, sky count, fix mode and the clock are written directly, bypassing Set, so InvalidateAll
  // marks every part afterwards.
  if (!due(GPSFIX_ACTIVE) || fix.active != 0) return false;
  ZeroValues();
  display_.bars = {};
  display_.sky_count = 0;
  display_.fix_mode = 0;
  display_.clock_blank = true;
  EnableAll(false);
  InvalidateAll();
  return true;
}

// Trace of seconds 5, 5, 5: the first starts the animation with the repeat count at 0, the second
// raises it to 1, and the third raises it to 2 and stops the animation.
void StatusLogic::UpdateAnimation(const SYSTEMTIME& utc) {
  if (AllZero(utc)) {
    Set(&display_.animating, false, kPartAnimation);
    repeated_seconds_ = 0;
  } else if (utc.wSecond == last_second_) {
    // The same second twice more: the receiver's clock stands still.
    if (++repeated_seconds_ > 1) Set(&display_.animating, false, kPartAnimation);
  } else {
    Set(&display_.animating, true, kPartAnimation);
    last_second_ = utc.wSecond;
    repeated_seconds_ = 0;
  }
}

// Any valid position resets the count. Fixes 1 to 16 without one only increment it; the 17th finds
// 16, zeroes the values, hides the GPS page's marker and restarts the count. The Status page's own
// map marker is left as it was. position_enabled follows each fix, so the coordinates grey at once
// while still showing their numbers.
void StatusLogic::ApplyPosition(const GPSFix& fix) {
  const bool valid = (fix.validFlags & GPSFIX_POS) != 0;
  if (valid) {
    fixes_without_position_ = 0;
    // Only a moved position is written, forced or not: the displays keep
    // drawing the last one.
    if (fix.changedFlags & GPSFIX_POS) {
      const MapPosition at{fix.lat, fix.lon};
      Set(&display_.position, at, kPartPosition);
      Set(&display_.map_marker, std::optional(at), kPartMap);
      Set(&display_.gps_page_marker, std::optional(at), kPartGpsPageMarker);
    }
  } else if (fixes_without_position_ < kNoPositionFixesKept) {
    ++fixes_without_position_;
  } else {
    ZeroValues();
    Set(&display_.gps_page_marker, std::optional<MapPosition>(), kPartGpsPageMarker);
    fixes_without_position_ = 0;
  }
  Set(&display_.position_enabled, valid, kPartPosition);
}

// Example: channels (prn 5, snr 0) and (prn 12, snr 40) both get bars, but only prn 12 is plotted,
// as sky[0], with a count of 1.
void StatusLogic::ApplySatellites(const GPSFix& fix, bool due) {
  const bool valid = (fix.validFlags & GPSFIX_SATS) != 0;
  if (valid && !due) return;
  // Every update of the table replaces the whole plot; a fix without a
  // table empties the sky but leaves the bars as they were.
  std::array<SkyPoint, kMaxSatellites> sky{};
  int count = 0;
  if (valid) {
    std::array<SignalBar, kMaxSatellites> bars{};
    for (int i = 0; i < kMaxSatellites; ++i) {
      const GPSSatellite& s = fix.sat[i];
      bars[i] = {s.prn, s.snr, s.used};
      // A channel that tracks nothing has a bar but no place in the sky.
      if (s.prn != 0 && s.snr != 0) sky[count++] = {s.prn, s.azimuth, s.elevation};
    }
    Set(&display_.bars, bars, kPartSignalBars);
  }
  Set(&display_.sky, sky, kPartSkyView);
  Set(&display_.sky_count, count, kPartSkyView);
}

// Enable flags and both map markers are not touched.
void StatusLogic::ZeroValues() {
  Set(&display_.position, MapPosition{}, kPartPosition);
  Set(&display_.speed, 0, kPartSpeed);
  Set(&display_.course, 0, kPartCourse);
  Set(&display_.sats_in_use, 0, kPartSatsInUse);
}

void StatusLogic::EnableAll(bool enabled) {
  Set(&display_.position_enabled, enabled, kPartPosition);
  Set(&display_.course_enabled, enabled, kPartCourse);
  Set(&display_.speed_enabled, enabled, kPartSpeed);
  Set(&display_.sats_in_use_enabled, enabled, kPartSatsInUse);
  Set(&display_.receiver_parts_enabled, enabled,
      kPartSignalBars | kPartSkyView | kPartFixIcon | kPartAnimation | kPartClock);
  // Greyed, the animation stands still: no fix comes to stop it later.
  if (!enabled) Set(&display_.animating, false, kPartAnimation);
}

}  // namespace kvgps
