// The sky view: where a satellite's PRN is plotted for its azimuth and
// elevation, which calls are ignored, and the PRN drawn as one or two small
// digits around its point, cut off beyond the background, at scales 1 and 2.
#include "applet/widgets/sky_view.h"

#include <gtest/gtest.h>

#include <climits>

#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

constexpr int kSky = 160;
constexpr int kSmallDigitZero = 148;

class SkyViewTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  void SetUp() override {
    sky_.SetLogicalGeometry(QRect(0, 0, 72, 72));
    sky_.SetScale(GetParam());
  }
  // The background over white, its key colour (1, 1, 1) left out.
  static QImage Empty() {
    return testing::WithBitmap(testing::WhiteImage(QSize(72, 72)), kSky, QPoint(0, 0),
                               qRgb(1, 1, 1));
  }
  static QImage WithDigit(const QImage& base, int digit, QPoint at) {
    return testing::WithBitmap(base, kSmallDigitZero + digit, at, kWhite);
  }

  SkyView sky_{kSky};
};

TEST_P(SkyViewTest, PlotsByAzimuthAndElevation) {
  // The zenith is (50, 50); each degree below it moves half a pixel out
  // (halved as a whole number), north up and east right; truncated.
  const struct {
    int azimuth, elevation;
    QPoint point;
  } cases[] = {
      {0, 90, {50, 50}},   {90, 0, {95, 50}},  {0, 2, {50, 6}},     {270, 0, {5, 50}},
      {180, 45, {50, 72}}, {45, 30, {71, 28}}, {315, 60, {39, 39}}, {359, 1, {49, 6}},
  };
  for (const auto& c : cases) {
    sky_.SetSatellite(0, 9, c.azimuth, c.elevation);
    EXPECT_EQ(sky_.point(0), c.point) << "azimuth " << c.azimuth << ", elevation " << c.elevation;
  }
}

TEST_P(SkyViewTest, IgnoresEmptyPositionsPrnZeroAndOtherChannels) {
  sky_.SetSatellite(3, 5, 315, 60);
  const struct {
    int channel, prn, azimuth, elevation;
  } ignored[] = {
      {3, 5, 0, 0}, {3, 0, 90, 45}, {-1, 5, 90, 45}, {12, 5, 90, 45}, {INT_MAX, 5, 90, 45}};
  for (const auto& c : ignored) sky_.SetSatellite(c.channel, c.prn, c.azimuth, c.elevation);
  EXPECT_EQ(sky_.point(3), QPoint(39, 39));
  KVGPS_SKIP_WITHOUT_BITMAPS(kSky, 153);
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(sky_),
                                 WithDigit(Empty(), 5, QPoint(39 - 2, 39 - 3))));
}

TEST_P(SkyViewTest, DrawsOneOrTwoDigitsAroundThePoint) {
  KVGPS_SKIP_WITHOUT_BITMAPS(kSky, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157);
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(sky_), Empty()));

  sky_.SetSatellite(0, 7, 0, 90);        // (50, 50): one digit two pixels left of it
  sky_.SetSatellite(1, 23, 315, 60);     // (39, 39): digits either side of it
  sky_.SetSatellite(2, 12, 90, 0);       // (95, 50): beyond the background, not seen
  sky_.SetSatellite(3, 31, 180, 45);     // (50, 72): only the digits' top rows show
  sky_.SetSatellite(4, 8, 10, INT_MIN);  // a peer's nonsense: far away, not seen
  QImage expected = WithDigit(Empty(), 7, QPoint(48, 47));
  expected = WithDigit(expected, 2, QPoint(35, 36));
  expected = WithDigit(expected, 3, QPoint(39, 36));
  expected = WithDigit(expected, 3, QPoint(46, 69));
  expected = WithDigit(expected, 1, QPoint(50, 69));
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(sky_), expected));

  sky_.ClearAll();
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(sky_), Empty()));
}

INSTANTIATE_TEST_SUITE_P(Scales, SkyViewTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
