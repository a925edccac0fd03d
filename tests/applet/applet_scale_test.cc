// The applet's scale setting: a whole number from 1 to 8, anything else the
// plain size.
#include "applet/applet_scale.h"

#include <gtest/gtest.h>

namespace kvgps {
namespace {

TEST(AppletScaleTest, OnlyOneWholeDigitFrom1To8Counts) {
  struct {
    const char* setting;
    int scale;
  } const cases[] = {
      {nullptr, 1}, {"", 1},   {"1", 1},  {"2", 2},  {"8", 8},  {"9", 1},
      {"0", 1},     {"-2", 1}, {"2x", 1}, {" 2", 1}, {"22", 1}, {"x", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScaleFromSetting(c.setting), c.scale) << (c.setting ? c.setting : "(unset)");
  }
}

}  // namespace
}  // namespace kvgps
