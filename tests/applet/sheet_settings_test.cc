// The sheet's three settings against a real registry: where each comes
// from, in which order the speed unit's sources count, and the clamping of
// whatever another program stored.
#include "applet/sheet_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "contract/engine_registry.h"
#include "platform/process.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// Set by both locale callbacks and cleared before each load, so a row can check whether
// LoadSheetSettings asked the locale at all.
bool g_locale_asked = false;
// Passed as the locale source: true means U.S. units; with an empty engine key it turns
// format_dist from 0 into 1.
bool UsUnits() {
  g_locale_asked = true;
  return true;
}
bool MetricUnits() {
  g_locale_asked = true;
  return false;
}

// One registry setup per row: an empty optional is not written at all, so the key lacks that value
// rather than holding zero; expected lists format_dms, format_dist and last_page in that order.
struct Case {
  const char* what;
  bool engine_key;
  std::optional<DWORD> format_dms, format_dist, last_page, navigation_unit;
  bool us_locale;
  SheetSettings expected;
  bool locale_asked;
};

constexpr auto none = std::nullopt;

// Traced examples: the "out of range" row stores 7, (DWORD)-3 and 5 and expects 2, 2 and 0; the
// "no engine key" row writes navigation unit 0 yet keeps the defaults {1, 0, 1} without asking the
// locale.
const Case kCases[] = {
    // Without the engine key the sheet keeps its defaults, whatever else says.
    {"no engine key", false, none, none, none, 0, true, {1, 0, 1}, false},
    {"empty engine key", true, none, none, none, none, false, {1, 0, 0}, true},
    {"U.S. locale decides last", true, none, none, none, none, true, {1, 1, 0}, true},
    {"stored values", true, 0, 2, 2, none, true, {0, 2, 2}, false},
    {"out of range", true, 7, static_cast<DWORD>(-3), 5, none, false, {2, 2, 0}, false},
    {"negative format and page",
     true,
     static_cast<DWORD>(-1),
     1,
     static_cast<DWORD>(-1),
     none,
     false,
     {2, 1, 0},
     false},
    {"navigation miles beat stored km/h", true, none, 0, 1, 0, false, {1, 1, 1}, false},
    {"navigation km/h beats stored mph", true, none, 1, 1, 1, true, {1, 0, 1}, false},
    {"navigation's other values mean km/h", true, none, 2, none, 7, false, {1, 0, 0}, false},
    {"navigation miles without stored unit", true, none, none, none, 0, false, {1, 1, 0}, false},
};

// Writes nothing for an empty value; otherwise it creates the key first, which is why rows without
// an engine key leave all three engine values empty.
void SetDword(HKEY root, const char16_t* path, const char16_t* name, std::optional<DWORD> value) {
  if (!value) return;
  RegKey key;
  ASSERT_TRUE(key.Create(root, path));
  ASSERT_EQ(WriteRegDword(key.get(), name, *value), ERROR_SUCCESS);
}

TEST(SheetSettingsTest, LoadFollowsTheSourcesInOrderAndClamps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Made inside the loop, so each row starts from a home of its own.
    testing::TestHome home;
    if (c.engine_key) {
      ASSERT_TRUE(CreateEngineKey());
    }
    // Engine values go under HKEY_LOCAL_MACHINE and the navigation unit under HKEY_CURRENT_USER,
    // as the loader reads them.
    SetDword(HKEY_LOCAL_MACHINE, kEngineKey, kFormatDmsValue, c.format_dms);
    SetDword(HKEY_LOCAL_MACHINE, kEngineKey, kFormatDistValue, c.format_dist);
    SetDword(HKEY_LOCAL_MACHINE, kEngineKey, kLastPageValue, c.last_page);
    SetDword(HKEY_CURRENT_USER, kNavigationKey, kNavigationUnitValue, c.navigation_unit);

    SheetSettings settings;
    // Cleared after setup and just before the load, so the flag reflects this row's load only.
    g_locale_asked = false;
    LoadSheetSettings(&settings, c.us_locale ? &UsUnits : &MetricUnits);
    EXPECT_EQ(settings.format_dms, c.expected.format_dms);
    EXPECT_EQ(settings.format_dist, c.expected.format_dist);
    EXPECT_EQ(settings.last_page, c.expected.last_page);
    EXPECT_EQ(g_locale_asked, c.locale_asked);
  }
}

// Text "0" and "2" are four bytes, the size of a DWORD, yet must fall back to the defaults; the
// navigation text is ignored, so the stored DWORD 2 (kKnots) decides and the U.S. locale does not.
TEST(SheetSettingsTest, ValuesOfTheWrongTypeCountAsMissing) {
  testing::TestHome home;
  RegKey engine = CreateEngineKey();
  ASSERT_TRUE(engine);
  // Four bytes of text, which a careless reader would take for a number.
  ASSERT_EQ(WriteRegText(engine.get(), kFormatDmsValue, u"0"), ERROR_SUCCESS);
  ASSERT_EQ(WriteRegText(engine.get(), kLastPageValue, u"2"), ERROR_SUCCESS);
  ASSERT_EQ(WriteRegDword(engine.get(), kFormatDistValue, 2), ERROR_SUCCESS);
  RegKey navigation;
  ASSERT_TRUE(navigation.Create(HKEY_CURRENT_USER, kNavigationKey));
  ASSERT_EQ(WriteRegText(navigation.get(), kNavigationUnitValue, u"0"), ERROR_SUCCESS);

  SheetSettings settings;
  LoadSheetSettings(&settings, &UsUnits);
  EXPECT_EQ(settings.format_dms, kDegreesMinutes);
  EXPECT_EQ(settings.format_dist, kKnots) << "the stored unit, not the navigation's text";
  EXPECT_EQ(settings.last_page, kStatusPage);
}

// The home starts without the engine key; Save must create it, and Load must read back all three
// values unchanged.
TEST(SheetSettingsTest, SaveCreatesTheKeyAndLoadReadsItBack) {
  testing::TestHome home;
  ASSERT_TRUE(SaveSheetSettings({kDecimalDegrees, kKnots, kLogPage}));
  SheetSettings settings;
  LoadSheetSettings(&settings, &UsUnits);
  EXPECT_EQ(settings.format_dms, kDecimalDegrees);
  EXPECT_EQ(settings.format_dist, kKnots);
  EXPECT_EQ(settings.last_page, kLogPage);
}

// The stored path must equal what GetModuleFileNameW gives for the running program, byte for byte.
TEST(SheetSettingsTest, TheProgramPathIsStoredAsTheEngineFindsIt) {
  testing::TestHome home;
  ASSERT_TRUE(StoreAppletPath());
  char16_t own[kPathChars];
  ASSERT_GT(GetModuleFileNameW(own, kPathChars), 0u);
  std::u16string stored;
  RegKey engine = OpenEngineKey();
  ASSERT_TRUE(
      ReadRegText(engine.get(), kAppletPathValue.name, kAppletPathValue.max_bytes, &stored));
  EXPECT_EQ(stored, own);
}

}  // namespace
}  // namespace kvgps
