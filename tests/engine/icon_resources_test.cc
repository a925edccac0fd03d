// The engine's compiled-in icons as a panel takes them: 32-bit ARGB with
// alpha first, the byte order the bus carries, not the host's.
#include "engine/icon_resources.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>

#include "engine/engine_window.h"

namespace kvgps {
namespace {

std::array<uint8_t, 4> PixelAt(const IconPixmap& icon, int x, int y) {
  const size_t at = 4 * (static_cast<size_t>(y) * icon.width + x);
  return {icon.argb[at], icon.argb[at + 1], icon.argb[at + 2], icon.argb[at + 3]};
}

TEST(IconResources, BothTrayIconsDecodeToArgbInNetworkByteOrder) {
  const std::map<int, IconPixmap> icons = DecodeIconResources();
  // Bytes A, R, G, B: a clear corner, the badge's fill inside its rim, and
  // the centre dot that only the fix icon has.
  struct Case {
    int icon;
    int x, y;
    std::array<uint8_t, 4> argb;
  } cases[] = {
      {kIconFix, 0, 0, {0, 0, 0, 0}},           {kIconNoFix, 0, 0, {0, 0, 0, 0}},
      {kIconFix, 12, 12, {255, 0, 144, 0}},     {kIconNoFix, 12, 12, {255, 192, 192, 192}},
      {kIconFix, 15, 15, {255, 255, 255, 255}}, {kIconNoFix, 15, 15, {255, 192, 192, 192}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.icon << " at " << c.x << "," << c.y);
    auto found = icons.find(c.icon);
    ASSERT_NE(found, icons.end());
    const IconPixmap& icon = found->second;
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.argb.size(), 32u * 32u * 4u);
    EXPECT_EQ(PixelAt(icon, c.x, c.y), c.argb);
  }
}

}  // namespace
}  // namespace kvgps
