#include "applet/sheet_settings.h"

#include <utility>

#include "contract/engine_registry.h"
#include "platform/process.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"

namespace kvgps {

namespace {

// A stored number as the signed field it fills: a value written as -3
// reads as -3, so that clamping sees it for what it is.
bool ReadField(HKEY key, const char16_t* name, int32_t* field) {
  DWORD value = 0;
  if (!ReadRegDword(key, name, &value)) return false;
  *field = static_cast<int32_t>(value);
  return true;
}

// The navigation application's choice: mph for its "miles" (0), km/h for
// anything else; false when it has none.
bool NavigationUnit(int32_t* unit) {
  RegKey key;
  if (!key.Open(HKEY_CURRENT_USER, kNavigationKey)) return false;
  int32_t value = 0;
  if (!ReadField(key.get(), kNavigationUnitValue, &value)) return false;
  *unit = value == 0 ? kMph : kKmh;
  return true;
}

// The two unit and format fields know three values; anything else stored
// there means the last one, as the readers of these values always took it.
int32_t ClampFormat(int32_t value) { return value == 0 || value == 1 ? value : 2; }

}  // namespace

void LoadSheetSettings(SheetSettings* settings, UsesUsUnits uses_us_units) {
  RegKey engine = OpenEngineKey();
  if (engine) {
    if (!ReadField(engine.get(), kFormatDmsValue, &settings->format_dms)) {
      settings->format_dms = kDegreesMinutes;
    }
    int32_t unit = -1;  // not decided
    if (!NavigationUnit(&unit) && !ReadField(engine.get(), kFormatDistValue, &unit) &&
        uses_us_units != nullptr && uses_us_units()) {
      unit = kMph;
    }
    settings->format_dist = unit == -1 ? kKmh : unit;
    if (!ReadField(engine.get(), kLastPageValue, &settings->last_page)) {
      settings->last_page = kStatusPage;
    }
  }
  settings->format_dms = ClampFormat(settings->format_dms);
  settings->format_dist = ClampFormat(settings->format_dist);
  if (settings->last_page < 0 || settings->last_page >= kPageCount) {
    settings->last_page = kStatusPage;
  }
}

bool SaveSheetSettings(const SheetSettings& settings) {
  RegKey engine = CreateEngineKey();
  if (!engine) return false;
  bool stored = true;
  for (auto [name, value] : {std::pair{kFormatDmsValue, settings.format_dms},
                             std::pair{kFormatDistValue, settings.format_dist},
                             std::pair{kLastPageValue, settings.last_page}}) {
    stored =
        WriteRegDword(engine.get(), name, static_cast<DWORD>(value)) == ERROR_SUCCESS && stored;
  }
  return stored;
}

bool StoreAppletPath() {
  char16_t path[kPathChars];
  const DWORD length = GetModuleFileNameW(path, kPathChars);
  if (length == 0) return false;
  RegKey engine = CreateEngineKey();
  return engine && WriteRegText(engine.get(), kAppletPathValue.name,
                                std::u16string_view(path, length)) == ERROR_SUCCESS;
}

}  // namespace kvgps
