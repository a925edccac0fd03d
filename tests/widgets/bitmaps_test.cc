// The shared drawing rules: the transparent-colour blit and greying.
#include "applet/widgets/bitmaps.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

class BitmapsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

// A row of colours next to the ones each rule must single out.
QImage Swatch() {
  QImage image(6, 1, QImage::Format_ARGB32);
  const QRgb colours[] = {kBlack,          qRgb(1, 1, 1), kDigitKey,
                          qRgb(128, 0, 1), kWhite,        qRgba(128, 0, 0, 0)};
  for (int x = 0; x < 6; ++x) image.setPixel(x, 0, colours[x]);
  return image;
}

TEST_F(BitmapsTest, KeyedLeavesOnlyThatExactColourOut) {
  QImage target(6, 1, QImage::Format_RGB32);
  target.fill(qRgb(0, 0, 255));
  QPainter(&target).drawImage(0, 0, Keyed(Swatch(), kDigitKey));
  // Black and the near misses are copied; the key and the pixel the picture
  // itself left see-through show the target.
  const QRgb expected[] = {kBlack,          qRgb(1, 1, 1), qRgb(0, 0, 255),
                           qRgb(128, 0, 1), kWhite,        qRgb(0, 0, 255)};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(target.pixel(x, 0), expected[x]) << "x = " << x;
}

TEST_F(BitmapsTest, GreyTurnsOnlyBlackLightGrey) {
  QImage image = Swatch().convertToFormat(QImage::Format_RGB32);
  Grey(&image);
  EXPECT_EQ(image.pixel(0, 0), kLightGrey);
  EXPECT_EQ(image.pixel(1, 0), qRgb(1, 1, 1));
  EXPECT_EQ(image.pixel(2, 0), kDigitKey);
  EXPECT_EQ(image.pixel(4, 0), kWhite);
}

TEST_F(BitmapsTest, AMissingBitmapIsNullAndDrawsNothing) {
  EXPECT_TRUE(Bitmap(99999).isNull());
  EXPECT_TRUE(Bitmap(kNoBitmap).isNull());
  QImage target = testing::WhiteImage(QSize(4, 4));
  QPainter painter(&target);
  DrawTransparent(&painter, QPoint(0, 0), 99999, kWhite);
  painter.end();
  EXPECT_TRUE(testing::SameImage(target, testing::WhiteImage(QSize(4, 4))));
}

TEST_F(BitmapsTest, EachBitmapIsLoadedOnce) {
  KVGPS_SKIP_WITHOUT_BITMAPS(100);
  EXPECT_EQ(&Bitmap(100), &Bitmap(100));
  EXPECT_EQ(&KeyedBitmap(100, kDigitKey), &KeyedBitmap(100, kDigitKey));
}

}  // namespace
}  // namespace kvgps
