// The activity animation: frames advance and wrap while enabled and stand
// still while disabled; the current frame is drawn centred, greyed when
// disabled, at scales 1 and 2. The timer itself is Qt's; only its effect,
// Advance, is exercised, so nothing here waits.
#include "applet/widgets/activity_animation.h"

#include <gtest/gtest.h>

#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

class ActivityAnimationTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  void SetUp() override {
    // Wider and taller than a frame, so centring shows: frames sit at (3, 2).
    animation_.SetLogicalGeometry(QRect(0, 0, 70, 20));
    animation_.SetScale(GetParam());
  }
  ActivityAnimation animation_{200};
};

TEST_P(ActivityAnimationTest, AdvancesAndWrapsOnlyWhileEnabled) {
  EXPECT_EQ(animation_.frame(), 0);
  for (int step = 1; step <= 9; ++step) animation_.Advance();
  EXPECT_EQ(animation_.frame(), 1);  // 0 follows 7
  animation_.setEnabled(false);
  animation_.Advance();
  EXPECT_EQ(animation_.frame(), 1);
  animation_.setEnabled(true);
  animation_.Advance();
  EXPECT_EQ(animation_.frame(), 2);
}

TEST_P(ActivityAnimationTest, StartAndStopAreIdempotent) {
  animation_.Start();
  animation_.Start();
  EXPECT_TRUE(animation_.running());
  animation_.Stop();
  EXPECT_FALSE(animation_.running());
  animation_.Stop();
  EXPECT_FALSE(animation_.running());
}

TEST_P(ActivityAnimationTest, DrawsTheCurrentFrameCentred) {
  KVGPS_SKIP_WITHOUT_BITMAPS(180, 181, 182, 183, 184, 185, 186, 187);
  const QImage white = testing::WhiteImage(QSize(70, 20));
  for (int frame = 0; frame < ActivityAnimation::kFrames; ++frame) {
    EXPECT_TRUE(testing::SameImage(testing::RenderLogical(animation_),
                                   testing::WithBitmap(white, 180 + frame, QPoint(3, 2), kWhite)))
        << "frame " << frame;
    animation_.Advance();
  }
  animation_.setEnabled(false);
  QImage greyed = testing::WithBitmap(white, 180, QPoint(3, 2), kWhite);
  Grey(&greyed);
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(animation_), greyed));
}

INSTANTIATE_TEST_SUITE_P(Scales, ActivityAnimationTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
