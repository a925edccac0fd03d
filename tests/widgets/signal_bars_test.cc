// The signal bars: a bar's height for a signal-to-noise ratio, its colour
// for a used satellite, the PRN at its foot, and the narrow windows that
// draw no bars or no PRN, at scales 1 and 2.
#include "applet/widgets/signal_bars.h"

#include <gtest/gtest.h>

#include <vector>

#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);

class SignalBarsTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  // The Status page's bars: 132 x 72, so cells of 11 pixels; cell i has its
  // outline at x = 11 i and 11 i + 8, rows 0 and 71.
  void Place(SignalBars* bars, QSize size) {
    bars->SetLogicalGeometry(QRect(QPoint(0, 0), size));
    bars->SetScale(GetParam());
  }
};

// The colours down one column inside a cell, top to bottom.
std::vector<QRgb> Column(const QImage& image, int x) {
  std::vector<QRgb> column;
  for (int y = 0; y < image.height(); ++y) column.push_back(image.pixel(x, y));
  return column;
}

// A cell's inner column: outline, white above the bar, the bar from row
// `bar_top` down to the row above the bottom outline.
std::vector<QRgb> ExpectedColumn(int bar_top, QRgb bar) {
  std::vector<QRgb> column(72, kWhite);
  column.front() = column.back() = kLightGrey;
  for (int y = bar_top; y < 71; ++y) column[y] = bar;
  return column;
}

TEST_P(SignalBarsTest, BarHeightFollowsTheRatio) {
  // Usable height 70; the bar's top is 72 - 70 * min(ratio, 50) / 50 - 1.
  const struct {
    int snr, used;
    int bar_top;  // 71: no bar
    QRgb colour;
  } cases[] = {
      {25, 1, 36, kRed}, {50, 0, 1, kLightGrey}, {75, 1, 1, kRed},
      {100, 1, 1, kRed}, {1, 1, 70, kRed},       {49, 2, 3, kLightGrey},
      {0, 1, 71, kRed},  {101, 1, 71, kRed},     {-7, 1, 71, kRed},
  };
  for (const auto& c : cases) {
    SignalBars bars;
    Place(&bars, QSize(132, 72));
    bars.SetChannel(4, 0, c.snr, c.used);
    const QImage image = testing::RenderLogical(bars);
    for (int x = 45; x <= 51; ++x) {
      EXPECT_EQ(Column(image, x), ExpectedColumn(c.bar_top, c.colour))
          << "ratio " << c.snr << ", column " << x;
    }
    // The outline's sides, and the two white columns that part the cells.
    EXPECT_EQ(Column(image, 44), std::vector<QRgb>(72, kLightGrey));
    EXPECT_EQ(Column(image, 52), std::vector<QRgb>(72, kLightGrey));
    EXPECT_EQ(Column(image, 53), std::vector<QRgb>(72, kWhite));
    EXPECT_EQ(Column(image, 54), std::vector<QRgb>(72, kWhite));
  }
}

TEST_P(SignalBarsTest, DisabledBarsAreEmpty) {
  SignalBars bars;
  Place(&bars, QSize(132, 72));
  bars.SetChannel(0, 0, 40, 1);
  bars.setEnabled(false);
  EXPECT_EQ(Column(testing::RenderLogical(bars), 3), ExpectedColumn(71, kRed));
}

// A 4 x 6 square of one colour, and one with a small digit over it, white
// skipped.
QImage Square(QRgb colour) {
  QImage square(4, 6, QImage::Format_RGB32);
  square.fill(colour);
  return square;
}
QImage DigitOver(int digit, QRgb behind) {
  return testing::WithBitmap(Square(behind), 148 + digit, QPoint(0, 0), kWhite);
}

TEST_P(SignalBarsTest, PrnReadsDownwardsAtTheFoot) {
  KVGPS_SKIP_WITHOUT_BITMAPS(148, 149, 150, 151, 152, 153, 154, 155, 156, 157);
  SignalBars bars;
  Place(&bars, QSize(132, 72));
  bars.SetChannel(0, 7, 50, 1);   // over a full red bar; its leading zero left out
  bars.SetChannel(1, 23, 0, 0);   // over white
  bars.SetChannel(2, 100, 0, 0);  // beyond 99: none
  const QImage image = testing::RenderLogical(bars);
  EXPECT_TRUE(testing::SameImage(image.copy(1, 57, 4, 6), Square(kRed)));
  EXPECT_TRUE(testing::SameImage(image.copy(1, 64, 4, 6), DigitOver(7, kRed)));
  EXPECT_TRUE(testing::SameImage(image.copy(12, 57, 4, 6), DigitOver(2, kWhite)));
  EXPECT_TRUE(testing::SameImage(image.copy(12, 64, 4, 6), DigitOver(3, kWhite)));
  EXPECT_TRUE(testing::SameImage(image.copy(23, 57, 4, 6), Square(kWhite)));
  EXPECT_TRUE(testing::SameImage(image.copy(23, 64, 4, 6), Square(kWhite)));
}

TEST_P(SignalBarsTest, NarrowWindowsDrawNoBarsOrNoPrn) {
  KVGPS_SKIP_WITHOUT_BITMAPS(148, 156);
  // Bars need cells wider than 4 pixels; the PRN cells wider than 6 in a
  // window taller than 14.
  const struct {
    QSize size;
    bool bars, prn;
  } cases[] = {
      {{59, 72}, false, false}, {{60, 72}, true, false},  {{83, 72}, true, false},
      {{84, 72}, true, true},   {{132, 14}, true, false}, {{132, 15}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size.width() << " x " << c.size.height());
    SignalBars bars;
    Place(&bars, c.size);
    bars.SetChannel(0, 0, 0, 0);
    const QImage without_prn = testing::RenderLogical(bars);
    EXPECT_EQ(without_prn.pixel(0, 0), c.bars ? kLightGrey : kWhite);
    bars.SetChannel(0, 8, 0, 0);
    const QPoint foot(1, c.size.height() - 8);
    EXPECT_TRUE(testing::SameImage(
        testing::RenderLogical(bars),
        c.prn ? testing::WithBitmap(without_prn, 156, foot, kWhite) : without_prn));
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, SignalBarsTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
