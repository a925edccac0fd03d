#include "applet/widgets/bitmap_toggle_button.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

// The key of the greyed copy: a colour no picture uses, so every pixel of
// the copy is drawn.
constexpr QRgb kGreyedKey = qRgb(128, 0, 128);

}  // namespace

BitmapToggleButton::BitmapToggleButton(int off, int on, Listener* listener, QWidget* parent)
    : LogicalWidget(parent), off_(off), on_image_(on), listener_(listener) {
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  setFocusPolicy(Qt::StrongFocus);
}

void BitmapToggleButton::SetState(bool on) {
  if (on == on_) return;
  on_ = on;
  update();
}

void BitmapToggleButton::Draw(QImage* surface, const QRect&) {
  surface->fill(kWhite);
  const int number = on_ ? on_image_ : off_;
  const QSize size = Bitmap(number).size();
  const QPoint at(surface->width() / 2 - size.width() / 2,
                  surface->height() / 2 - size.height() / 2);
  QPainter painter(surface);
  if (isEnabled()) {
    DrawTransparent(&painter, at, number, kWhite);
    return;
  }
  // Greyed: the picture's black turned light grey, everything else as it is.
  QImage greyed = Bitmap(number).toImage().convertToFormat(QImage::Format_RGB32);
  Grey(&greyed);
  painter.drawImage(at, Keyed(greyed, kGreyedKey));
}

void BitmapToggleButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    update();
  }
  LogicalWidget::mousePressEvent(event);
}

void BitmapToggleButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = false;
    on_ = !on_;
    update();
    // Last: the listener may set the state back.
    listener_->ToggleChanged(on_);
  }
  LogicalWidget::mouseReleaseEvent(event);
}

void BitmapToggleButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  LogicalWidget::changeEvent(event);
}

}  // namespace kvgps
