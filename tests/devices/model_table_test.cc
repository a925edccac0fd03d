/*
 * Checks the receiver model table three ways: by index with GetModelName, by exact name with
 * FindModel, and by rules that every row up to kModelCount must keep. GetModelName names rows past
 * the selectable count too, and gives null only outside the table.
 */
#include "engine/devices/model_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kvgps {
namespace {

TEST(ModelTableTest, NamesByIndex) {
  const struct {
    int index;
    const char16_t* name;  // null: no such row
  } cases[] = {
      {-1, nullptr},        {0, u"Simulator"}, {3, u"Kavrin GPS (iPAQ Sleeve)"},
      {47, u"Luciflor AC"},  // the last selectable row
      {48, u"Log (SiRF)"},  {49, u"Log"},      {50, nullptr},
  };
  // Rows 48 and 49 are log rows beyond the selectable count, yet they still have names; only -1
  // and 50 give null.
  EXPECT_EQ(kSelectableModelCount, 48);
  for (const auto& c : cases) {
    const char16_t* name = GetModelName(c.index);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.index;
    } else {
      ASSERT_NE(name, nullptr) << c.index;
      EXPECT_EQ(std::u16string(name), c.name) << c.index;
    }
  }
}

TEST(ModelTableTest, FindsExactNamesOnly) {
  const struct {
    const char16_t* name;
    int row;  // -1: not found
  } cases[] = {
      {u"Simulator", 0},
      {u"simulator", -1},
      {u"SiRF 4800", 39},
      {u"SIRF 4800", -1},
      {u"NMEA 0183v2 Bluetooth", 37},
      {u"NMEA 0183v2", -1},  // a prefix of several rows
      {u"Log", 49},          // not taken for "Log (SiRF)"
      {u"Log (SiRF)", 48},
      {u"Luciflor AC ", -1},
      {u"", -1},
  };
  for (const auto& c : cases) {
    const GPSModel* model = FindModel(c.name);
    // The row is the pointer's offset from GPSModelTable, so FindModel must return a pointer into
    // the table itself.
    const int row = model == nullptr ? -1 : static_cast<int>(model - GPSModelTable);
    EXPECT_EQ(row, c.row) << std::string(c.name, c.name + std::u16string(c.name).size());
  }
}

// Properties every row must keep; they catch a row typed wrongly.
TEST(ModelTableTest, RowsAreConsistent) {
  std::set<std::u16string> names;
  for (int i = 0; i < kModelCount; ++i) {
    const GPSModel& m = GPSModelTable[i];
    SCOPED_TRACE(i);
    // insert returns false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(m.name).second) << "duplicate name";
    EXPECT_NE(m.flags & MODEL_LOGGABLE, 0u);
    EXPECT_EQ((m.flags & 0x40) != 0, i == 2);
    const bool serial =
        m.device_class == DeviceClass::kSerial || m.device_class == DeviceClass::kExpansionPack;
    // A nonzero baud rate belongs to serial and expansion-pack rows only; every other class has
    // zero.
    EXPECT_EQ(serial, m.baud != 0);
    EXPECT_EQ(m.device_class == DeviceClass::kSimulator, m.protocol == ProtocolKind::kNone);
    if (m.protocol != ProtocolKind::kNone) {
      // A row with a protocol hands that protocol its own flags as options.
      EXPECT_EQ(m.protocol_options, m.flags);
    }
  }
  EXPECT_EQ(GPSModelTable[0].flags, MODEL_NO_SAT_VIEW | MODEL_LOGGABLE);
  EXPECT_EQ(GPSModelTable[47].flags,  // the one accelerometer model
            MODEL_ACCELEROMETER | MODEL_DEFER_OPEN | MODEL_LOGGABLE | MODEL_WIRELESS |
                MODEL_SIRF_RATES | MODEL_INIT_COMMANDS);
}

}  // namespace
}  // namespace kvgps
