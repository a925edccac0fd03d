/*
 * Implements the shared test helpers. A gtest global environment holds one QApplication:
 * EnsureApplication creates it on first use, and the environment's TearDown destroys it.
 * RenderLogical grabs a widget and collapses each scale × scale block back into one logical pixel.
 * WhiteImage and WithBitmap build expected pictures, which SameImage compares pixel by pixel.
 * EnsureApplication must run before any widget is constructed, which is why the fixtures call it
 * in SetUpTestSuite.
 */
#include "tests/widgets/widget_testing.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <cstdlib>
#include <memory>

#include "applet/widgets/bitmaps.h"

namespace kvgps::testing {

namespace {

// The test program's one application: made by the first test that needs
// it, ended after the last test, before the static destructors run (Qt's
// own globals go among them).
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { application_.reset(); }

  void Ensure() {
    if (application_) return;
    // Passing 0 for overwrite keeps any QT_QPA_PLATFORM already set in the environment, so a run
    // can pick another platform.
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    // QApplication keeps references to argc and argv for its whole life, which is why they are
    // members that outlive it rather than locals.
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  int argc_ = 1;
  char name_[16] = "widgets_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// gtest owns the environment and tears it down after the last test.
ApplicationEnvironment* const environment = static_cast<ApplicationEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment));

}  // namespace

void EnsureApplication() { environment->Ensure(); }

QImage RenderLogical(LogicalWidget& widget) {
  QPalette page = widget.palette();
  // A white window colour makes every pixel the widget leaves unpainted white, matching expected
  // pictures built on WhiteImage.
  page.setColor(QPalette::Window, Qt::white);
  widget.setPalette(page);
  const QImage screen = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int s = widget.scale();
  // For example, a 16 × 16 widget at scale 2 grabs as 32 × 32 and folds back to 16 × 16, sampling
  // the top-left screen pixel of each block.
  QImage logical(screen.width() / s, screen.height() / s, QImage::Format_RGB32);
  for (int y = 0; y < logical.height(); ++y) {
    for (int x = 0; x < logical.width(); ++x) {
      const QRgb pixel = screen.pixel(x * s, y * s);
      for (int dy = 0; dy < s; ++dy) {
        for (int dx = 0; dx < s; ++dx) {
          if (screen.pixel(x * s + dx, y * s + dy) != pixel) {
            ADD_FAILURE() << "logical pixel (" << x << ", " << y << ") is not one colour at scale "
                          << s;
            // Stops at the first non-uniform block, so a bad render reports one failure instead of
            // one per pixel.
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
    // A null pixmap is how a bitmap the program lacks shows up.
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
  // Keyed drops the key colour, so those pixels leave the base picture showing through.
  painter.drawImage(at, Keyed(Bitmap(number).toImage(), key));
  return base;
}

::testing::AssertionResult SameImage(const QImage& actual, const QImage& expected) {
  // Sizes are checked first so the pixel loop never reads outside the smaller image.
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
