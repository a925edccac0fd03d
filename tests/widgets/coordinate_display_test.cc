// The coordinate display: each row's letter, degrees, minutes, seconds and
// marks at the positions the rules fix, in the three formats; the two rows
// together at scales 1 and 2, and greyed when disabled.
#include "applet/widgets/coordinate_display.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "applet/widgets/bitmaps.h"
#include "applet/widgets/coordinate_row.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

using testing::RenderLogical;
using testing::SameImage;
using testing::WithBitmap;

// One thing drawn in a row and its left edge. Letters and digits are the
// bitmaps of that character; '.' is the decimal point, 'o' the degree ring,
// '\'' the minute mark and '"' the second mark.
struct Glyph {
  char what;
  int x;
};

// The marks as their black pixels, relative to the left edge and the row's top.
const std::vector<QPoint> kRing = {{0, 1}, {0, 2}, {1, 0}, {2, 0}, {1, 3}, {2, 3}, {3, 1}, {3, 2}};
const std::vector<QPoint> kPoint = {{0, 21}, {1, 20}, {1, 21}, {1, 22}, {2, 21}};
const std::vector<QPoint> kMinute = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}};

void Mark(QImage* row, int x, const std::vector<QPoint>& pixels) {
  for (const QPoint& p : pixels) {
    if (row->rect().contains(x + p.x(), p.y())) row->setPixel(x + p.x(), p.y(), kBlack);
  }
}

// Bitmaps 112 to 115 are the hemisphere letters N, S, E and W; 100 to 109
// the digits.
int BitmapOf(char c) {
  const std::string letters = "NSEW";
  const size_t letter = letters.find(c);
  return letter != std::string::npos ? 112 + static_cast<int>(letter) : 100 + (c - '0');
}

QImage ExpectedRow(const std::vector<Glyph>& glyphs, bool greyed) {
  QImage row = testing::WhiteImage(QSize(CoordinateRow::kWidth, CoordinateRow::kHeight));
  for (const Glyph& g : glyphs) {
    switch (g.what) {
      case '.':
        Mark(&row, g.x, kPoint);
        break;
      case 'o':
        Mark(&row, g.x, kRing);
        break;
      case '\'':
        Mark(&row, g.x, kMinute);
        break;
      case '"':
        Mark(&row, g.x, kMinute), Mark(&row, g.x + 3, kMinute);
        break;
      default:
        row = WithBitmap(row, BitmapOf(g.what), QPoint(g.x, 0), kWhite);
    }
  }
  if (greyed) Grey(&row);
  return row;
}

class CoordinateTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  void SetUp() override {
    KVGPS_SKIP_WITHOUT_BITMAPS(100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 112, 113, 114,
                               115);
  }
};

TEST_F(CoordinateTest, RowsFollowTheFormatsLayout) {
  using Kind = CoordinateRow::Kind;
  const struct {
    Kind kind;
    int32_t value;
    int format;
    std::vector<Glyph> glyphs;
  } cases[] = {
      // 52.5 degrees: N 52.50000°, N 52°30.000', N 52°30'00.0".
      {Kind::kLatitude,
       5250000,
       0,
       {{'N', 0},
        {'5', 31},
        {'2', 44},
        {'.', 57},
        {'5', 62},
        {'0', 75},
        {'0', 88},
        {'0', 101},
        {'0', 114},
        {'o', 127}}},
      {Kind::kLatitude,
       5250000,
       1,
       {{'N', 0},
        {'5', 31},
        {'2', 44},
        {'o', 57},
        {'3', 62},
        {'0', 75},
        {'.', 88},
        {'0', 93},
        {'0', 106},
        {'0', 119},
        {'\'', 132}}},
      {Kind::kLatitude,
       5250000,
       2,
       {{'N', 0},
        {'5', 31},
        {'2', 44},
        {'o', 57},
        {'3', 62},
        {'0', 75},
        {'\'', 88},
        {'0', 93},
        {'0', 106},
        {'.', 119},
        {'0', 124},
        {'"', 137}}},
      // West, with the tens zero of 105 drawn.
      {Kind::kLongitude,
       -10500000,
       0,
       {{'W', 0},
        {'1', 18},
        {'0', 31},
        {'5', 44},
        {'.', 57},
        {'0', 62},
        {'0', 75},
        {'0', 88},
        {'0', 101},
        {'0', 114},
        {'o', 127}}},
      // 0.12345 degrees: 0°07.407' and 0°07'24.4", truncated at each step.
      {Kind::kLatitude,
       12345,
       1,
       {{'N', 0},
        {'0', 44},
        {'o', 57},
        {'0', 62},
        {'7', 75},
        {'.', 88},
        {'4', 93},
        {'0', 106},
        {'7', 119},
        {'\'', 132}}},
      {Kind::kLatitude,
       12345,
       2,
       {{'N', 0},
        {'0', 44},
        {'o', 57},
        {'0', 62},
        {'7', 75},
        {'\'', 88},
        {'2', 93},
        {'4', 106},
        {'.', 119},
        {'4', 124},
        {'"', 137}}},
      {Kind::kLatitude,
       -3387000,
       0,
       {{'S', 0},
        {'3', 31},
        {'3', 44},
        {'.', 57},
        {'8', 62},
        {'7', 75},
        {'0', 88},
        {'0', 101},
        {'0', 114},
        {'o', 127}}},
      {Kind::kLongitude,
       1340500,
       2,
       {{'E', 0},
        {'1', 31},
        {'3', 44},
        {'o', 57},
        {'2', 62},
        {'4', 75},
        {'\'', 88},
        {'1', 93},
        {'8', 106},
        {'.', 119},
        {'0', 124},
        {'"', 137}}},
      // Nonsense from a peer keeps the last eight digits and draws within the row.
      {Kind::kLatitude,
       INT32_MIN,
       0,
       {{'S', 0},
        {'4', 18},
        {'7', 31},
        {'4', 44},
        {'.', 57},
        {'8', 62},
        {'3', 75},
        {'6', 88},
        {'4', 101},
        {'8', 114},
        {'o', 127}}},
  };
  for (const auto& c : cases) {
    CoordinateRow row(c.kind);
    EXPECT_TRUE(SameImage(row.Render(c.value, c.format, false), ExpectedRow(c.glyphs, false)))
        << c.value << " in format " << c.format;
  }
}

// The display as the page shows it: latitude at the top, longitude 27
// pixels lower, the digits' key colour showing the white page.
QImage ExpectedDisplay(const QImage& latitude, const QImage& longitude) {
  QImage display = testing::WhiteImage(QSize(141, 50));
  QPainter painter(&display);
  painter.drawImage(0, 0, Keyed(latitude, kDigitKey));
  painter.drawImage(0, 27, Keyed(longitude, kDigitKey));
  return display;
}

TEST_P(CoordinateTest, DisplayShowsBothRowsAndGreyZerosWhenDisabled) {
  CoordinateDisplay display;
  display.SetLogicalGeometry(QRect(0, 0, 141, 50));
  display.SetScale(GetParam());
  display.SetFormat(1);
  display.SetPosition(12345, -10500000);
  const QImage latitude = ExpectedRow({{'N', 0},
                                       {'0', 44},
                                       {'o', 57},
                                       {'0', 62},
                                       {'7', 75},
                                       {'.', 88},
                                       {'4', 93},
                                       {'0', 106},
                                       {'7', 119},
                                       {'\'', 132}},
                                      false);
  const QImage longitude = ExpectedRow({{'W', 0},
                                        {'1', 18},
                                        {'0', 31},
                                        {'5', 44},
                                        {'o', 57},
                                        {'0', 62},
                                        {'0', 75},
                                        {'.', 88},
                                        {'0', 93},
                                        {'0', 106},
                                        {'0', 119},
                                        {'\'', 132}},
                                       false);
  EXPECT_TRUE(SameImage(RenderLogical(display), ExpectedDisplay(latitude, longitude)));

  display.setEnabled(false);
  const std::vector<Glyph> zero = {{'0', 44}, {'o', 57},  {'0', 62},  {'0', 75},  {'.', 88},
                                   {'0', 93}, {'0', 106}, {'0', 119}, {'\'', 132}};
  std::vector<Glyph> north = zero, east = zero;
  north.push_back({'N', 0});
  east.push_back({'E', 0});
  EXPECT_TRUE(SameImage(RenderLogical(display),
                        ExpectedDisplay(ExpectedRow(north, true), ExpectedRow(east, true))));
}

INSTANTIATE_TEST_SUITE_P(Scales, CoordinateTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
