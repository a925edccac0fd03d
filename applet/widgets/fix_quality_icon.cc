/*
 * Shows the fix mode as an icon. SetFixMode stores the mode and repaints only on a change. Draw
 * picks bitmap 162 for mode 2, 163 for mode 3, and kNoBitmap otherwise, with pure red as the key
 * colour.
 */
#include "applet/widgets/fix_quality_icon.h"

#include <QEvent>
#include <QPainter>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr int kTwoDimensions = 162;
constexpr int kThreeDimensions = 163;
constexpr QRgb kIconKey = qRgb(255, 0, 0);

}  // namespace

FixQualityIcon::FixQualityIcon(QWidget* parent) : LogicalWidget(parent) {}

void FixQualityIcon::SetFixMode(int mode) {
  if (mode == mode_) return;
  mode_ = mode;
  update();
}

void FixQualityIcon::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  LogicalWidget::changeEvent(event);
}

void FixQualityIcon::Draw(QImage* surface, const QRect&) {
  surface->fill(kWhite);
  // A disabled icon is drawn as mode 0, so it selects kNoBitmap whatever mode is stored.
  const int mode = isEnabled() ? mode_ : 0;
  const int icon = mode == 2 ? kTwoDimensions : mode == 3 ? kThreeDimensions : kNoBitmap;
  QPainter painter(surface);
  DrawTransparent(&painter, QPoint(0, 0), icon, kIconKey);
}

}  // namespace kvgps
