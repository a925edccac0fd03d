// The map picture: the projection of a position onto a map of a given
// width, whole tenths of a degree truncated toward zero; the marker drawn
// centred on it at scales 1 and 2; hiding it; the caption's corner.
#include "applet/widgets/map_picture.h"

#include <gtest/gtest.h>

#include <climits>

#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

constexpr int kMap = 135, kMarker = 164;

TEST(MapProjectionTest, FollowsTheMapsWidth) {
  const struct {
    int32_t latitude, longitude;
    int width;
    QPoint expected;
  } cases[] = {
      {0, 0, 232, {116, 58}},  // the equator lies a quarter of the width down
      {0, 18000000, 232, {232, 58}},
      {0, -18000000, 232, {0, 58}},
      {5250000, 0, 232, {116, 25}},  // 58 - 58 * 525 / 900
      {9000000, 0, 232, {116, 0}},
      {-9000000, 0, 232, {116, 116}},  // below a 100-pixel map
      {5252000, 1340500, 232, {124, 25}},
      // Truncation toward zero, not down: -123 tenths give -7.9, so -7.
      {0, -1234567, 232, {109, 58}},
      // Positions within one tenth of a degree share a point.
      {5259999, 1349999, 232, {124, 25}},
      {0, 9000000, 464, {348, 116}},
      // A peer's nonsense stays arithmetic, far off the map.
      {INT32_MIN, INT32_MAX, 232, {13955, 13897}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapPicture::Project(c.latitude, c.longitude, c.width), c.expected)
        << c.latitude << ", " << c.longitude << " on " << c.width;
  }
}

class MapPictureTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  void SetUp() override { KVGPS_SKIP_WITHOUT_BITMAPS(kMap, kMarker); }

  static void Place(MapPicture* map) {
    map->SetLogicalGeometry(QRect(0, 0, 232, 100));
    map->SetScale(GetParam());
  }
  static QImage Map() {
    return testing::WithBitmap(testing::WhiteImage(QSize(232, 100)), kMap, QPoint(0, 0), kWhite);
  }
};

TEST_P(MapPictureTest, MarkerIsCentredOnThePosition) {
  MapPicture map(kMap, QString());
  Place(&map);
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(map), Map()));
  const struct {
    int32_t latitude, longitude;
    QPoint centre;
  } positions[] = {
      {5252000, 1340500, {124, 25}},
      {0, 18000000, {232, 58}},  // the date line: the marker is cut at the map's edge
  };
  for (const auto& p : positions) {
    map.SetPosition(p.latitude, p.longitude);
    EXPECT_EQ(map.marker(), p.centre);
    const QImage expected = testing::WithBitmap(Map(), kMarker, p.centre - QPoint(9, 9), kWhite);
    EXPECT_TRUE(testing::SameImage(testing::RenderLogical(map), expected));
  }
  map.HideMarker();
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(map), Map()));
  // Shown again at the point it left.
  map.SetPosition(0, 18000000);
  EXPECT_TRUE(map.marker_shown());
}

TEST_P(MapPictureTest, CaptionSitsInTheBottomRightCorner) {
  MapPicture map(kMap, QStringLiteral("Version 1.0"));
  Place(&map);
  const QImage image = testing::RenderLogical(map);
  const QImage plain = Map();
  // The caption's line is the map's last 12 pixels, short of the last column.
  const QRect line(0, 100 - 12, 231, 12);
  int changed = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 232; ++x) {
      if (image.pixel(x, y) == plain.pixel(x, y)) continue;
      ++changed;
      EXPECT_TRUE(line.contains(x, y)) << "caption pixel at (" << x << ", " << y << ")";
      EXPECT_GE(x, 116) << "the caption is right-aligned";
    }
  }
  EXPECT_GT(changed, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, MapPictureTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
