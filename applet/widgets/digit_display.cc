#include "applet/widgets/digit_display.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cstdio>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr int kDigitZero = 100;  // bitmaps 100 to 109 are the digits 0 to 9
constexpr QPoint kIconAt(6, 2);

}  // namespace

DigitDisplay::DigitDisplay(int places, int icon, int unit, QWidget* parent)
    : LogicalWidget(parent),
      places_(std::max(places, 1)),
      icon_(icon),
      unit_(unit),
      digit_size_(Bitmap(kDigitZero).size()) {
  SetValue(0);
}

void DigitDisplay::SetUnit(int unit) {
  if (unit == unit_) return;
  UpdateLogical(UnitRect());
  unit_ = unit;
  UpdateLogical(UnitRect());
}

void DigitDisplay::SetValue(unsigned value) {
  // A value wider than the places keeps all its digits, so the area to
  // repaint is the wider of the old and the new text.
  UpdateLogical(DigitArea());
  value_ = value;
  char text[16];
  std::snprintf(text, sizeof text, "%0*u", places_, value);
  text_ = text;
  UpdateLogical(DigitArea());
}

void DigitDisplay::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  LogicalWidget::changeEvent(event);
}

QPoint DigitDisplay::DigitOrigin() const {
  // The digits end two digit widths before the right edge, which leaves
  // the unit picture its room.
  const QSize size = LogicalSize();
  return QPoint(size.width() - digit_size_.width() * (places_ + 2),
                (size.height() - digit_size_.height()) / 2);
}

QRect DigitDisplay::DigitArea() const {
  const int places = std::max<int>(places_, text_.size());
  return QRect(DigitOrigin(), QSize(digit_size_.width() * places, digit_size_.height()));
}

QRect DigitDisplay::UnitRect() const {
  if (unit_ == kNoBitmap) return QRect();
  const int right_of_digits = DigitOrigin().x() + digit_size_.width() * places_;
  return QRect(QPoint(right_of_digits, 0), Bitmap(unit_).size());
}

QRect DigitDisplay::IconRect() const {
  if (icon_ == kNoBitmap) return QRect();
  return QRect(kIconAt, Bitmap(icon_).size());
}

void DigitDisplay::Draw(QImage* surface, const QRect& dirty) {
  // The window is erased white and the picture copied onto it skipping
  // white, so drawing straight onto a white surface shows the same.
  surface->fill(kWhite);
  QPainter painter(surface);
  if (dirty.intersects(DigitArea())) DrawDigits(&painter);
  if (dirty.intersects(UnitRect())) DrawTransparent(&painter, UnitRect().topLeft(), unit_, kWhite);
  if (dirty.intersects(IconRect())) DrawTransparent(&painter, kIconAt, icon_, kDigitKey);
  painter.end();
  if (!isEnabled()) Grey(surface);
}

void DigitDisplay::DrawDigits(QPainter* painter) const {
  const std::string text = isEnabled() ? text_ : std::string(places_, '0');
  QPoint at = DigitOrigin();
  bool leading = true;
  for (size_t i = 0; i < text.size(); ++i, at.rx() += digit_size_.width()) {
    const int digit = text[i] - '0';
    const bool last = i + 1 == text.size();
    if (digit == 0 && leading && !last) continue;
    leading = false;
    DrawTransparent(painter, at, kDigitZero + digit, kDigitKey);
  }
}

}  // namespace kvgps
