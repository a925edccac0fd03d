// What the widget tests share: the application on Qt's offscreen platform,
// rendering a widget into logical pixels, and building expected pictures
// from the bitmaps the rules name.
#ifndef KVGPS_TESTS_WIDGETS_WIDGET_TESTING_H_
#define KVGPS_TESTS_WIDGETS_WIDGET_TESTING_H_

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QRgb>
#include <initializer_list>
#include <ostream>
#include <string>

#include "applet/widgets/logical_widget.h"

namespace kvgps::testing {

// Makes the test program's one QApplication, on the offscreen platform
// unless QT_QPA_PLATFORM names another.
void EnsureApplication();

// Renders `widget` over a white page at its scale, checks that every
// logical pixel came out as a uniform scale x scale square, and returns the
// picture with one pixel per logical pixel.
QImage RenderLogical(LogicalWidget& widget);

// The listed bitmaps that the program lacks, as "135 164"; empty when it
// has them all.
std::string MissingBitmaps(std::initializer_list<int> numbers);

// A white picture of `size`.
QImage WhiteImage(QSize size);

// `base` with bitmap `number` drawn at `at`, skipping the colour `key`.
QImage WithBitmap(QImage base, int number, QPoint at, QRgb key);

// Pixel-for-pixel equality, naming the first pixel that differs.
::testing::AssertionResult SameImage(const QImage& actual, const QImage& expected);

}  // namespace kvgps::testing

// Points as (x, y) and regions as their rectangles (x, y, w x h) in test
// messages; found by argument lookup, so global.
inline void PrintTo(const QPoint& point, std::ostream* out) {
  *out << "(" << point.x() << ", " << point.y() << ")";
}
inline void PrintTo(const QRegion& region, std::ostream* out) {
  *out << "{";
  for (const QRect& r : region) {
    *out << " (" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
  }
  *out << " }";
}

// Skips the test while the artwork it needs is not compiled in.
#define KVGPS_SKIP_WITHOUT_BITMAPS(...)                                                        \
  if (std::string missing = ::kvgps::testing::MissingBitmaps({__VA_ARGS__}); !missing.empty()) \
  GTEST_SKIP() << "bitmaps " << missing << " are not among the program's resources yet"

#endif  // KVGPS_TESTS_WIDGETS_WIDGET_TESTING_H_
