// The fix-quality icon: the 2D and 3D bitmaps for fix modes 2 and 3 (red
// skipped), white for every other mode and while disabled.
#include "applet/widgets/fix_quality_icon.h"

#include <gtest/gtest.h>

#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

// Parameterised by the widget's scale; the instantiation at the end runs every case at scales 1
// and 2.
class FixQualityIconTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

TEST_P(FixQualityIconTest, ShowsTheIconOfTheFixMode) {
  // The expected pictures for modes 2 and 3 are drawn from bitmaps 162 and 163, so the test cannot
  // judge the icon without them.
  KVGPS_SKIP_WITHOUT_BITMAPS(162, 163);
  const QImage white = testing::WhiteImage(QSize(16, 16));
  const struct {
    int mode;
    bool enabled;
    QImage expected;
  } cases[] = {
      {0, true, white},
      {1, true, white},
      {2, true, testing::WithBitmap(white, 162, QPoint(0, 0), qRgb(255, 0, 0))},
      {3, true, testing::WithBitmap(white, 163, QPoint(0, 0), qRgb(255, 0, 0))},
      {4, true, white},
      {3, false, white},
  };
  // A fresh icon for each case keeps one case's mode and enabled state from leaking into the next.
  for (const auto& c : cases) {
    FixQualityIcon icon;
    icon.SetLogicalGeometry(QRect(0, 0, 16, 16));
    icon.SetScale(GetParam());
    icon.SetFixMode(c.mode);
    icon.setEnabled(c.enabled);
    // RenderLogical folds the scaled render back to 16 × 16 logical pixels, so one expected
    // picture serves both scales.
    EXPECT_TRUE(testing::SameImage(testing::RenderLogical(icon), c.expected))
        << "mode " << c.mode << (c.enabled ? "" : ", disabled");
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, FixQualityIconTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
