#include "applet/widgets/logical_widget.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace kvgps {

LogicalWidget::LogicalWidget(QWidget* parent) : QWidget(parent) {
  // Displays take no input: a tap on one belongs to the page beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LogicalWidget::SetScale(int scale) {
  const QRect logical(x() / scale_, y() / scale_, width() / scale_, height() / scale_);
  scale_ = std::max(scale, 1);
  SetLogicalGeometry(logical);
}

void LogicalWidget::SetLogicalGeometry(const QRect& rect) {
  setGeometry(rect.x() * scale_, rect.y() * scale_, rect.width() * scale_, rect.height() * scale_);
}

void LogicalWidget::UpdateLogical(const QRect& rect) {
  update(rect.x() * scale_, rect.y() * scale_, rect.width() * scale_, rect.height() * scale_);
}

void LogicalWidget::paintEvent(QPaintEvent* event) {
  // The logical pixels that the screen rectangle touches, rounded outwards.
  const QRect& screen = event->rect();
  const QRect dirty(QPoint(screen.left() / scale_, screen.top() / scale_),
                    QPoint(screen.right() / scale_, screen.bottom() / scale_));
  if (surface_.size() != LogicalSize()) {
    surface_ = QImage(LogicalSize(), QImage::Format_ARGB32_Premultiplied);
  }
  surface_.fill(Qt::transparent);
  Draw(&surface_, dirty);

  QPainter painter(this);
  painter.scale(scale_, scale_);
  painter.drawImage(0, 0, surface_);
}

}  // namespace kvgps
