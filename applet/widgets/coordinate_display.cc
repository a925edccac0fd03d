#include "applet/widgets/coordinate_display.h"

#include <QEvent>
#include <QPainter>

#include "applet/widgets/bitmaps.h"

namespace kvgps {

CoordinateDisplay::CoordinateDisplay(QWidget* parent) : LogicalWidget(parent) {}

void CoordinateDisplay::SetPosition(int32_t latitude, int32_t longitude) {
  // Each row repaints only when its own value moved.
  if (latitude != latitude_) UpdateLogical(LatitudeRect());
  if (longitude != longitude_) UpdateLogical(LongitudeRect());
  latitude_ = latitude;
  longitude_ = longitude;
}

void CoordinateDisplay::SetFormat(int format) {
  if (format == format_) return;
  format_ = format;
  update();
}

void CoordinateDisplay::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  LogicalWidget::changeEvent(event);
}

QRect CoordinateDisplay::LatitudeRect() {
  return QRect(0, 0, CoordinateRow::kWidth, CoordinateRow::kHeight);
}

QRect CoordinateDisplay::LongitudeRect() {
  return QRect(0, kLongitudeTop, CoordinateRow::kWidth, CoordinateRow::kHeight);
}

void CoordinateDisplay::Draw(QImage* surface, const QRect& dirty) {
  // The rows are drawn skipping the large digits' key colour, which lets the
  // page show through wherever a digit bitmap used it.
  const bool enabled = isEnabled();
  QPainter painter(surface);
  if (dirty.intersects(LatitudeRect())) {
    const QImage& row = latitude_row_.Render(enabled ? latitude_ : 0, format_, !enabled);
    painter.drawImage(LatitudeRect().topLeft(), Keyed(row, kDigitKey));
  }
  painter.fillRect(0, CoordinateRow::kHeight, surface->width(), kBand, kWhite);
  if (dirty.intersects(LongitudeRect())) {
    const QImage& row = longitude_row_.Render(enabled ? longitude_ : 0, format_, !enabled);
    painter.drawImage(LongitudeRect().topLeft(), Keyed(row, kDigitKey));
  }
}

}  // namespace kvgps
