/*
 * Renders a UTC date and time into an off-screen face image built from digit bitmaps, one cell per
 * character, and copies that face at every paint. Show redraws the face from the field table;
 * Blank and disabling the widget fill it white; Draw paints it onto the widget surface.
 */
#include "applet/widgets/utc_clock.h"

#include <QEvent>
#include <QPainter>
#include <cstdio>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr int kSmallDigitZero = 148;  // "0" to "9"
constexpr int kColon = 158;

// Each field at its own first cell with at least its number of digits; the
// cells between the date's fields and before the hour stay blank.
struct Field {
  int cell;
  // A pointer to member, so one loop formats every SYSTEMTIME field.
  uint16_t SYSTEMTIME::*value;
  int digits;
};
constexpr Field kFields[] = {
    {0, &SYSTEMTIME::wYear, 4},  {5, &SYSTEMTIME::wMonth, 2},   {8, &SYSTEMTIME::wDay, 2},
    {11, &SYSTEMTIME::wHour, 2}, {14, &SYSTEMTIME::wMinute, 2}, {17, &SYSTEMTIME::wSecond, 2},
};
constexpr int kColonCells[] = {13, 16};

}  // namespace

UtcClock::UtcClock(QWidget* parent) : LogicalWidget(parent) {
  const QSize digit = Bitmap(kSmallDigitZero).size();
  // One digit high and kCells digit widths wide.
  face_ = QImage(digit.width() * kCells, digit.height(), QImage::Format_ARGB32_Premultiplied);
  face_.fill(kWhite);
}

void UtcClock::Show(const SYSTEMTIME& utc) {
  const int cell = Bitmap(kSmallDigitZero).width();
  face_.fill(kWhite);
  QPainter painter(&face_);
  for (const Field& field : kFields) {
    char text[8];
    // "%0*d" pads to the field's digit count: month 3 becomes "03" and year 2004 stays "2004".
    std::snprintf(text, sizeof text, "%0*d", field.digits, utc.*field.value);
    for (int i = 0; text[i] != '\0'; ++i) {
      // Each character's bitmap is the zero bitmap offset by its digit value, placed at (cell + i)
      // times the digit width.
      DrawTransparent(&painter, QPoint((field.cell + i) * cell, 0),
                      kSmallDigitZero + (text[i] - '0'), kWhite);
    }
  }
  for (int colon : kColonCells) DrawTransparent(&painter, QPoint(colon * cell, 0), kColon, kWhite);
  update();
}

void UtcClock::Blank() {
  face_.fill(kWhite);
  update();
}

void UtcClock::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    // Disabling blanks the face; enabling keeps whatever the face holds until the next Show.
    if (!isEnabled()) face_.fill(kWhite);
    update();
  }
  LogicalWidget::changeEvent(event);
}

void UtcClock::Draw(QImage* surface, const QRect&) {
  surface->fill(kWhite);
  QPainter painter(surface);
  painter.drawImage(0, 0, face_);
}

}  // namespace kvgps
