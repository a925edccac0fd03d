// What every display widget shares: logical geometry kept across scales,
// and taps that pass through to the page.
#include "applet/widgets/logical_widget.h"

#include <gtest/gtest.h>

#include "applet/widgets/fix_quality_icon.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

class LogicalWidgetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

TEST_F(LogicalWidgetTest, ScaleMultipliesTheLogicalGeometry) {
  QWidget page;
  // The page is the parent and deletes the icon, so the bare new is owned.
  auto* icon = new FixQualityIcon(&page);
  icon->SetLogicalGeometry(QRect(144, 142, 16, 16));
  // The cases run in order on one icon, so a scale may also fall back from 3 to 1. Scales below 1,
  // such as 0 and -4, are expected to act as 1.
  const struct { int scale, expected_scale; } cases[] = {{2, 2}, {3, 3}, {1, 1}, {0, 1}, {-4, 1}};
  for (const auto& c : cases) {
    icon->SetScale(c.scale);
    const int s = c.expected_scale;
    EXPECT_EQ(icon->scale(), s);
    // For example, at scale 2 the geometry is (288, 284, 32 × 32), while the logical size stays 16
    // × 16.
    EXPECT_EQ(icon->geometry(), QRect(144 * s, 142 * s, 16 * s, 16 * s)) << "scale " << c.scale;
    EXPECT_EQ(icon->LogicalSize(), QSize(16, 16));
  }
}

TEST_F(LogicalWidgetTest, TapsReachThePage) {
  QWidget page;
  page.resize(480, 480);
  auto* icon = new FixQualityIcon(&page);
  icon->SetLogicalGeometry(QRect(144, 142, 16, 16));
  icon->SetScale(2);
  // (300, 300) lies inside the icon's scaled area of x and y from 288 to 319, yet childAt is
  // expected to find nothing. The icon must be ignored for mouse events so that taps land on the
  // page.
  EXPECT_EQ(page.childAt(QPoint(300, 300)), nullptr);
}

}  // namespace
}  // namespace kvgps
