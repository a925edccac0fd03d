// The digit display: places, blank leading zeros, the unit and icon beside
// the digits, and the greyed zeros of a disabled display, at scales 1 and 2.
#include "applet/widgets/digit_display.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

using testing::RenderLogical;
using testing::SameImage;
using testing::WithBitmap;

constexpr int kDigitZero = 100;
constexpr int kSpeedIcon = 139, kKmh = 177, kMph = 178, kDegrees = 165;

// A display as the Status page sets it up, with where its rules put the
// first digit place (the right edge less N + 2 digit widths, centred in
// height) and the unit (after N places, at the top).
struct Layout {
  int places, icon, unit;
  QSize size;
  QPoint first_place;
  QPoint unit_at;
};
constexpr Layout kSpeed{3, kSpeedIcon, kKmh, {124, 28}, {59, 2}, {98, 0}};
// Five places in 65 pixels: the first two lie left of the window, where a
// course below 360 never has a digit.
constexpr Layout kCourse{5, kNoBitmap, kDegrees, {65, 28}, {-26, 2}, {39, 0}};

// The picture the rules give for `shown`, one character per place from the
// first ("  7": places 1 and 2 blank).
QImage Expected(const Layout& layout, const std::string& shown, bool greyed) {
  QImage image = testing::WhiteImage(layout.size);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == ' ') continue;
    const QPoint at = layout.first_place + QPoint(13 * static_cast<int>(i), 0);
    image = WithBitmap(image, kDigitZero + shown[i] - '0', at, kDigitKey);
  }
  if (layout.unit != kNoBitmap) image = WithBitmap(image, layout.unit, layout.unit_at, kWhite);
  if (layout.icon != kNoBitmap) image = WithBitmap(image, layout.icon, QPoint(6, 2), kDigitKey);
  if (greyed) Grey(&image);
  return image;
}

class DigitDisplayTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  void SetUp() override {
    KVGPS_SKIP_WITHOUT_BITMAPS(100, 101, 102, 103, 104, 105, 106, 107, 108, 109, kSpeedIcon, kKmh,
                               kMph, kDegrees);
  }

  // A display made with `layout`, at the test's scale.
  static std::unique_ptr<DigitDisplay> Make(const Layout& layout) {
    auto display = std::make_unique<DigitDisplay>(layout.places, layout.icon, layout.unit);
    display->SetLogicalGeometry(QRect(QPoint(0, 0), layout.size));
    display->SetScale(GetParam());
    return display;
  }
};

TEST_P(DigitDisplayTest, ShowsTheValueRightAlignedWithoutLeadingZeros) {
  const struct {
    const Layout& layout;
    unsigned value;
    const char* shown;
  } cases[] = {
      {kSpeed, 45, " 45"},
      {kSpeed, 0, "  0"},
      {kSpeed, 7, "  7"},
      {kSpeed, 105, "105"},
      {kSpeed, 100, "100"},
      {kCourse, 359, "  359"},
      {kCourse, 0, "    0"},
      // Wider than its places: every digit the value has, the last over the
      // unit's place.
      {kSpeed, 1234, "1234"},
  };
  for (const auto& c : cases) {
    auto display = Make(c.layout);
    display->SetValue(c.value);
    EXPECT_TRUE(SameImage(RenderLogical(*display), Expected(c.layout, c.shown, false)))
        << "value " << c.value << " in " << c.layout.places << " places";
  }
}

TEST_P(DigitDisplayTest, DisabledShowsGreyZerosAndEnablingRestoresTheValue) {
  auto display = Make(kSpeed);
  display->SetValue(45);
  display->setEnabled(false);
  EXPECT_TRUE(SameImage(RenderLogical(*display), Expected(kSpeed, "  0", true)));
  EXPECT_EQ(display->value(), 45u);
  display->setEnabled(true);
  EXPECT_TRUE(SameImage(RenderLogical(*display), Expected(kSpeed, " 45", false)));
}

TEST_P(DigitDisplayTest, ANewUnitShowsAtTheNextPaint) {
  auto display = Make(kSpeed);
  display->SetValue(62);
  display->SetUnit(kMph);
  Layout mph = kSpeed;
  mph.unit = kMph;
  EXPECT_TRUE(SameImage(RenderLogical(*display), Expected(mph, " 62", false)));
}

INSTANTIATE_TEST_SUITE_P(Scales, DigitDisplayTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
