#include "applet/widgets/compass_rose.h"

#include <QEvent>
#include <QPainter>
#include <QPolygon>
#include <cmath>
#include <cstdint>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr double kCentre = 25;
constexpr double kRadius = 21;  // of the tip and the back corners
constexpr double kTailRadius = 10;
constexpr QRgb kRightHalf = qRgb(0, 0, 128);
constexpr QRgb kLeftHalf = qRgb(0, 0, 255);

// The point at `radius` from the centre in direction `degrees`, measured on
// the screen: 0 east, 90 down. Truncated toward zero, as the rose was drawn.
QPoint OnCircle(int degrees, double radius) {
  const double radians = degrees * 3.14159265358979 * (1.0 / 180);
  return QPoint(static_cast<int>(radius * std::cos(radians) + kCentre),
                static_cast<int>(radius * std::sin(radians) + kCentre));
}

void FillTriangle(QPainter* painter, QPoint a, QPoint b, QPoint c, QRgb colour) {
  painter->setPen(QPen(QColor(colour), 1));
  painter->setBrush(QColor(colour));
  painter->drawPolygon(QPolygon({a, b, c}));
}

}  // namespace

CompassRose::Arrow CompassRose::ArrowFor(int course) {
  // A course is clockwise from north; the screen's angle is from east. The
  // remainder keeps the sign of course - 90; the cosine does not mind. The
  // 64-bit step keeps a hostile course from overflowing.
  const int angle = static_cast<int>((static_cast<int64_t>(course) - 90) % 360);
  return Arrow{OnCircle(angle, kRadius), OnCircle((angle + 210) % 360, kRadius),
               OnCircle((angle + 150) % 360, kRadius), OnCircle(angle, -kTailRadius)};
}

CompassRose::CompassRose(int background, QWidget* parent)
    : LogicalWidget(parent), background_(background), arrow_(ArrowFor(0)) {}

void CompassRose::SetCourse(int course) {
  arrow_ = ArrowFor(course);
  update();
}

void CompassRose::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  LogicalWidget::changeEvent(event);
}

void CompassRose::Draw(QImage* surface, const QRect&) {
  surface->fill(kWhite);
  QPainter painter(surface);
  DrawTransparent(&painter, QPoint(0, 0), background_, kWhite);
  if (!isEnabled()) return;
  FillTriangle(&painter, arrow_.tail, arrow_.corner2, arrow_.tip, kRightHalf);
  FillTriangle(&painter, arrow_.tail, arrow_.corner1, arrow_.tip, kLeftHalf);
}

}  // namespace kvgps
