#include "applet/widgets/bitmap_push_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "applet/widgets/bitmaps.h"

namespace kvgps {

BitmapPushButton::BitmapPushButton(int id, int unavailable, int available, int active,
                                   Listener* listener, QWidget* parent)
    : LogicalWidget(parent),
      id_(id),
      faces_{unavailable, available, active},
      listener_(listener) {
  // Unlike the displays, a button takes the taps made on it.
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void BitmapPushButton::ShowFace(Face face) {
  face_ = face;
  update();
}

void BitmapPushButton::Draw(QImage* surface, const QRect&) {
  // Every face is drawn in the active face's size, so the three may differ
  // only in their pictures, never in the room they take.
  surface->fill(kWhite);
  const QImage& image = KeyedBitmap(faces_[static_cast<int>(face_)], kWhite);
  const QSize size = Bitmap(faces_[static_cast<int>(Face::kActive)]).size();
  QPainter painter(surface);
  painter.drawImage(QRect(QPoint(0, 0), size), image, QRect(QPoint(0, 0), size));
}

void BitmapPushButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && face_ != Face::kUnavailable) {
    listener_->ButtonPressed(id_);
  }
  LogicalWidget::mouseReleaseEvent(event);
}

}  // namespace kvgps
