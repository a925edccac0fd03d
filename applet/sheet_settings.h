// The three settings the applet's sheet keeps between runs: coordinate
// format, speed unit and the page it opens on.
//
// They live beside the engine's own values in its settings key. The speed
// unit has two outside sources that take precedence in a fixed order: the
// distance unit the user chose in the maker's navigation application, then
// the applet's own stored value, and only when neither exists the user's
// locale. Whatever is read, the fields come out inside their ranges, since
// another program may have written anything there.
#ifndef KVGPS_APPLET_SHEET_SETTINGS_H_
#define KVGPS_APPLET_SHEET_SETTINGS_H_

#include <cstdint>

namespace kvgps {

// Coordinate formats (FormatDMS).
constexpr int32_t kDecimalDegrees = 0;
constexpr int32_t kDegreesMinutes = 1;
constexpr int32_t kDegreesMinutesSeconds = 2;

// Speed units (FormatDist).
constexpr int32_t kKmh = 0;
constexpr int32_t kMph = 1;
constexpr int32_t kKnots = 2;

// Page indices, in the order the sheet adds its pages (LastPage).
constexpr int32_t kStatusPage = 0;
constexpr int32_t kGpsPage = 1;
constexpr int32_t kLogPage = 2;
constexpr int32_t kPageCount = 3;

struct SheetSettings {
  int32_t format_dms = kDegreesMinutes;
  int32_t format_dist = kKmh;
  int32_t last_page = kGpsPage;
};

// Where the navigation application keeps its distance unit, under
// HKEY_CURRENT_USER: a REG_DWORD whose 0 means miles.
inline constexpr const char16_t* kNavigationKey =
    u"Software\\Kavrin\\Kavrin Norrel\\GlobalSettings";
inline constexpr const char16_t* kNavigationUnitValue = u"2";

inline constexpr const char16_t* kFormatDmsValue = u"FormatDMS";
inline constexpr const char16_t* kFormatDistValue = u"FormatDist";

// Answers whether the user's locale measures in U.S. units. Asked only when
// nothing stored decides the speed unit.
using UsesUsUnits = bool (*)();

// Fills `settings` from the registry. Without the engine key the fields keep
// what they held (the sheet's defaults): the navigation application and the
// locale are then not consulted either.
void LoadSheetSettings(SheetSettings* settings, UsesUsUnits uses_us_units);

// Stores the three fields, creating the engine key when missing. False when
// the key cannot be had or a value could not be written: the run's settings
// are then lost, which never stops the applet.
bool SaveSheetSettings(const SheetSettings& settings);

// Stores the running program's own path as "FilePathApplet", so that the
// engine and the control panel start this very program next time. False
// when the path or the key cannot be had; the applet runs on regardless.
bool StoreAppletPath();

}  // namespace kvgps

#endif  // KVGPS_APPLET_SHEET_SETTINGS_H_
