/*
 * The frame strip's clock and picture: Start arms a timer unless it already runs, each of its
 * ticks calls Advance, which steps the frame and repaints only while enabled, and Draw centres
 * that frame on white, greys it when disabled, then copies it onto the surface.
 */
#include "applet/widgets/activity_animation.h"

#include <QEvent>
#include <QPainter>
#include <QTimerEvent>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr int kFirstFrame = 180;
// The colour the finished picture skips when copied to the window; no frame
// uses it, so in practice the copy is whole.
constexpr QRgb kWindowKey = qRgb(35, 255, 255);

}  // namespace

ActivityAnimation::ActivityAnimation(int period_ms, QWidget* parent)
    : LogicalWidget(parent), period_ms_(period_ms) {}

void ActivityAnimation::Start() {
  if (!timer_.isActive()) timer_.start(period_ms_, this);
}

void ActivityAnimation::Stop() { timer_.stop(); }

void ActivityAnimation::Advance() {
  if (!isEnabled()) return;
  // Wraps after the last frame: frame 7 becomes 0, drawn as bitmap 180.
  frame_ = (frame_ + 1) % kFrames;
  update();
}

void ActivityAnimation::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_.timerId()) {
    Advance();
  } else {
    // Timers other than the animation's go to the base class.
    LogicalWidget::timerEvent(event);
  }
}

void ActivityAnimation::changeEvent(QEvent* event) {
  // Repaints at once so the greyed or normal picture follows the enabled state.
  if (event->type() == QEvent::EnabledChange) update();
  LogicalWidget::changeEvent(event);
}

void ActivityAnimation::Draw(QImage* surface, const QRect&) {
  QImage picture(surface->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(kWhite);
  QPainter painter(&picture);
  const int number = kFirstFrame + frame_;
  const QSize frame = Bitmap(number).size();
  const QPoint centred((picture.width() - frame.width()) / 2,
                       (picture.height() - frame.height()) / 2);
  DrawTransparent(&painter, centred, number, kWhite);
  painter.end();
  // Greys only after the painter has ended, so the painting is finished.
  if (!isEnabled()) Grey(&picture);
  QPainter(surface).drawImage(0, 0, Keyed(picture, kWindowKey));
}

}  // namespace kvgps
