// What the Status page shows, decided from the fixes the engine link hands
// it, apart from how anything is drawn.
//
// The page feeds every fix through ApplyFix and then redraws only the parts
// that TakeChanged names: a fix that changed nothing repaints nothing. The
// rules that matter to a user live here:
//  - values stay on screen through 16 fixes without a position and are
//    cleared by the 17th, so a short loss of reception does not blank them;
//  - the activity animation runs while the receiver's clock advances and
//    stops once the same second came back on two further fixes;
//  - speed is shown in the sheet's unit, truncated;
//  - a fix that says the receiver was switched off zeroes and greys it all.
#ifndef KVGPS_APPLET_STATUS_LOGIC_H_
#define KVGPS_APPLET_STATUS_LOGIC_H_

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "contract/gps_fix.h"

namespace kvgps {

// The parts of the page one change can touch; each is redrawn on its own.
enum StatusPart : uint32_t {
  kPartPosition = 1u << 0,   // coordinate display
  kPartCourse = 1u << 1,     // compass rose and course digits
  kPartSpeed = 1u << 2,      // speed digits and their unit
  kPartSatsInUse = 1u << 3,  // satellites-in-use digits
  kPartSignalBars = 1u << 4,
  kPartSkyView = 1u << 5,
  kPartFixIcon = 1u << 6,
  kPartClock = 1u << 7,
  kPartAnimation = 1u << 8,
  kPartMap = 1u << 9,             // this page's map picture
  kPartGpsPageMarker = 1u << 10,  // the marker on the GPS page's map
  kPartLayout = 1u << 11,         // which of the two layouts shows
  kAllStatusParts = (1u << 12) - 1,
};

struct MapPosition {
  int32_t lat = 0;  // units of GPSFix::lat and lon
  int32_t lon = 0;
  bool operator==(const MapPosition&) const = default;
};

// One receiver channel as the signal bars show it.
struct SignalBar {
  int32_t prn = 0;
  int32_t snr = 0;
  int32_t used = 0;
  bool operator==(const SignalBar&) const = default;
};

// One dot of the sky view.
struct SkyPoint {
  int32_t prn = 0;
  int32_t azimuth = 0;
  int32_t elevation = 0;
  bool operator==(const SkyPoint&) const = default;
};

struct StatusDisplay {
  // The map and satellites in use instead of bars, sky view, fix icon,
  // model name and clock: for receivers that give no satellite details.
  bool alternative_layout = false;

  MapPosition position;
  int32_t coordinate_format = 0;  // the sheet's FormatDMS
  bool position_enabled = false;
  int32_t speed = 0;  // in speed_unit
  int32_t speed_unit = 0;
  bool speed_enabled = false;
  int32_t course = 0;  // degrees, the rose and the digits alike
  bool course_enabled = false;
  int32_t sats_in_use = 0;
  bool sats_in_use_enabled = false;

  std::array<SignalBar, kMaxSatellites> bars{};
  std::array<SkyPoint, kMaxSatellites> sky{};
  int sky_count = 0;  // the first sky_count entries of sky are plotted
  int32_t fix_mode = 0;
  SYSTEMTIME utc{};
  bool clock_blank = true;
  bool animating = false;
  // Signal bars, sky view, fix icon, animation and clock.
  bool receiver_parts_enabled = false;

  std::optional<MapPosition> map_marker;       // this page's map
  std::optional<MapPosition> gps_page_marker;  // the GPS page's map
};

// Conversions of a speed in whole km/h into the sheet's unit, truncated.
int32_t ConvertSpeed(int32_t kmh, int32_t unit);
// The bitmap that names the unit beside the speed digits.
int SpeedUnitBitmap(int32_t unit);

class StatusLogic {
 public:
  // Fixes without a position that leave the values on screen.
  static constexpr int kNoPositionFixesKept = 16;

  const StatusDisplay& display() const { return display_; }
  // The parts changed since the last call.
  uint32_t TakeChanged() { return std::exchange(changed_, 0u); }
  // Marks every part for redrawing.
  void InvalidateAll() { changed_ = kAllStatusParts; }

  // The unit the speed digits name, from the sheet's FormatDist, and the
  // format of the coordinates, from its FormatDMS.
  void SetSpeedUnit(int32_t unit);
  void SetCoordinateFormat(int32_t format);
  // The receiver runs with these MODEL_* capabilities: enables what shows
  // live data and picks the layout.
  void ReceiverOn(uint32_t capabilities);
  // The receiver is off: normal layout, values zeroed, all greyed.
  void ReceiverOff();
  // The page is no longer shown: the animation rests until the next fix.
  void PageLeft();

  // Applies one fix, `forced` on a refresh (every valid field is shown, not
  // only the changed ones; the position still only when it changed), with
  // speeds shown in `unit`. True when the fix reports that the receiver was
  // switched off: the caller stops asking for fixes.
  bool ApplyFix(const GPSFix& fix, bool forced, int32_t unit);

 private:
  template <typename T>
  void Set(T* field, const T& value, uint32_t part) {
    if (*field == value) return;
    *field = value;
    changed_ |= part;
  }
  void UpdateAnimation(const SYSTEMTIME& utc);
  void ApplyPosition(const GPSFix& fix);
  void ApplySatellites(const GPSFix& fix, bool due);
  // Zeroes the position, speed, course and satellites in use.
  void ZeroValues();
  void EnableAll(bool enabled);

  StatusDisplay display_;
  uint32_t changed_ = kAllStatusParts;
  uint16_t last_second_ = 0;
  int repeated_seconds_ = 0;
  int fixes_without_position_ = 0;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_STATUS_LOGIC_H_
