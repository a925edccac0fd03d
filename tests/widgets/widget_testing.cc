#include "tests/widgets/widget_testing.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <cstdlib>

#include "applet/widgets/bitmaps.h"

namespace kvgps::testing {

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  static int argc = 1;
  static char name[] = "widgets_test";
  static char* argv[] = {name, nullptr};
  // It lives as long as the test program: destroyed among the static
  // destructors, it would outlive Qt's own globals.
  new QApplication(argc, argv);
}

QImage RenderLogical(LogicalWidget& widget) {
  QPalette page = widget.palette();
  page.setColor(QPalette::Window, Qt::white);
  widget.setPalette(page);
  const QImage screen = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int s = widget.scale();
  QImage logical(screen.width() / s, screen.height() / s, QImage::Format_RGB32);
  for (int y = 0; y < logical.height(); ++y) {
    for (int x = 0; x < logical.width(); ++x) {
      const QRgb pixel = screen.pixel(x * s, y * s);
      for (int dy = 0; dy < s; ++dy) {
        for (int dx = 0; dx < s; ++dx) {
          if (screen.pixel(x * s + dx, y * s + dy) != pixel) {
            ADD_FAILURE() << "logical pixel (" << x << ", " << y << ") is not one colour at scale "
                          << s;
            return logical;
          }
        }
      }
      logical.setPixel(x, y, pixel);
    }
  }
  return logical;
}

std::string MissingBitmaps(std::initializer_list<int> numbers) {
  std::string missing;
  for (int number : numbers) {
    if (!Bitmap(number).isNull()) continue;
    if (!missing.empty()) missing += ' ';
    missing += std::to_string(number);
  }
  return missing;
}

QImage WhiteImage(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(kWhite);
  return image;
}

QImage WithBitmap(QImage base, int number, QPoint at, QRgb key) {
  QPainter painter(&base);
  painter.drawImage(at, Keyed(Bitmap(number).toImage(), key));
  return base;
}

::testing::AssertionResult SameImage(const QImage& actual, const QImage& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "size " << actual.width() << "x" << actual.height() << ", expected "
           << expected.width() << "x" << expected.height();
  }
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
      if (a != e) {
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is rgb(" << qRed(a) << ", " << qGreen(a) << ", "
               << qBlue(a) << "), expected rgb(" << qRed(e) << ", " << qGreen(e) << ", " << qBlue(e)
               << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kvgps::testing
