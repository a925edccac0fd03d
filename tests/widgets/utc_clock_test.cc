// The UTC clock: one small digit or colon per 4-pixel cell, with blank cells
// between the date's parts and before the hour; blank and disabled clocks
// are white. At scales 1 and 2.
#include "applet/widgets/utc_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

// The clock's picture for one character per cell; ' ' is a blank cell.
QImage Expected(const std::string& cells) {
  QImage image = testing::WhiteImage(QSize(92, 6));
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == ' ') continue;
    const int number = cells[i] == ':' ? 158 : 148 + (cells[i] - '0');
    image = testing::WithBitmap(image, number, QPoint(4 * static_cast<int>(i), 0), kWhite);
  }
  return image;
}

class UtcClockTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  void SetUp() override {
    KVGPS_SKIP_WITHOUT_BITMAPS(148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158);
    clock_ = std::make_unique<UtcClock>();
    clock_->SetLogicalGeometry(QRect(0, 0, 92, 6));
    clock_->SetScale(GetParam());
  }
  std::unique_ptr<UtcClock> clock_;
};

TEST_P(UtcClockTest, ShowsDateAndTimeInFixedCells) {
  const struct {
    SYSTEMTIME utc;
    const char* cells;
  } cases[] = {
      {{2004, 3, 5, 12, 9, 5, 7, 0}, "2004 03 12 09:05:07    "},
      {{1999, 12, 0, 31, 23, 59, 58, 999}, "1999 12 31 23:59:58    "},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0000 00 00 00:00:00    "},
  };
  for (const auto& c : cases) {
    clock_->Show(c.utc);
    EXPECT_TRUE(testing::SameImage(testing::RenderLogical(*clock_), Expected(c.cells))) << c.cells;
  }
}

TEST_P(UtcClockTest, BlankAndDisabledShowNothing) {
  const QImage blank = testing::WhiteImage(QSize(92, 6));
  clock_->Show({2004, 3, 5, 12, 9, 5, 7, 0});
  clock_->Blank();
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(*clock_), blank));
  clock_->Show({2004, 3, 5, 12, 9, 5, 7, 0});
  clock_->setEnabled(false);
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(*clock_), blank));
}

INSTANTIATE_TEST_SUITE_P(Scales, UtcClockTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
