// The compass rose's arrow: its corners for a course, in the rose's own
// arithmetic (truncated, whole turns ignored), and the two halves drawn in
// their blues at scales 1 and 2; nothing over the rose while disabled.
#include "applet/widgets/compass_rose.h"

#include <gtest/gtest.h>

#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

constexpr int kRose = 142;
constexpr QRgb kDarkBlue = qRgb(0, 0, 128);
constexpr QRgb kBlue = qRgb(0, 0, 255);

struct ArrowCase {
  int course;
  CompassRose::Arrow arrow;  // tip, corner 1, corner 2, tail
};
// Worked out from the rose's rule: angle a = (course - 90) rem 360 from
// east, tip and corners at radius 21 (corners at a + 210 and a + 150), tail
// at 10 opposite, around (25, 25), each coordinate truncated.
const ArrowCase kArrows[] = {
    {0, {{25, 4}, {14, 43}, {35, 43}, {24, 35}}},  // up; the tail's x truncates to 24
    {90, {{46, 25}, {6, 14}, {6, 35}, {15, 25}}},
    {450, {{46, 25}, {6, 14}, {6, 35}, {15, 25}}},   // a whole turn more is the same
    {-90, {{4, 24}, {43, 35}, {43, 14}, {35, 25}}},  // west
    {45, {{39, 10}, {4, 30}, {19, 45}, {17, 32}}},
};

QPoint Centroid(QPoint a, QPoint b, QPoint c) { return (a + b + c) / 3; }

class CompassRoseTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  void SetUp() override {
    rose_.SetLogicalGeometry(QRect(0, 0, 50, 50));
    rose_.SetScale(GetParam());
  }
  // The rose without an arrow: white with the rose bitmap over it.
  static QImage Background() {
    return testing::WithBitmap(testing::WhiteImage(QSize(50, 50)), kRose, QPoint(0, 0), kWhite);
  }

  CompassRose rose_{kRose};
};

TEST_P(CompassRoseTest, ArrowPointsAlongTheCourse) {
  const QImage background = Background();
  for (const ArrowCase& c : kArrows) {
    SCOPED_TRACE(::testing::Message() << "course " << c.course);
    rose_.SetCourse(c.course);
    const CompassRose::Arrow& a = rose_.arrow();
    EXPECT_EQ(a.tip, c.arrow.tip);
    EXPECT_EQ(a.corner1, c.arrow.corner1);
    EXPECT_EQ(a.corner2, c.arrow.corner2);
    EXPECT_EQ(a.tail, c.arrow.tail);

    const QImage image = testing::RenderLogical(rose_);
    // The blue half is drawn last, over the edge the halves share.
    EXPECT_EQ(image.pixel(c.arrow.tip), kBlue);
    EXPECT_EQ(image.pixel(Centroid(c.arrow.tail, c.arrow.corner2, c.arrow.tip)), kDarkBlue);
    EXPECT_EQ(image.pixel(Centroid(c.arrow.tail, c.arrow.corner1, c.arrow.tip)), kBlue);
    // Across the centre from the tip the rose shows through.
    const QPoint behind = QPoint(50, 50) - c.arrow.tip;
    EXPECT_EQ(image.pixel(behind), background.pixel(behind));
  }
}

TEST_P(CompassRoseTest, DisabledShowsTheRoseAlone) {
  rose_.SetCourse(90);
  rose_.setEnabled(false);
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(rose_), Background()));
}

INSTANTIATE_TEST_SUITE_P(Scales, CompassRoseTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
