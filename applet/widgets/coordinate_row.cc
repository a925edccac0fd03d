#include "applet/widgets/coordinate_row.h"

#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applet/widgets/bitmaps.h"

namespace kvgps {
namespace {

constexpr int kDigitZero = 100;
constexpr int kNorth = 112, kSouth = 113, kEast = 114, kWest = 115;
constexpr int kDigitWidth = 13;
constexpr int kDegreesAt = 18;  // after the hemisphere letter

// The last `width` characters of `number` written with leading zeros, as
// the row reads its fields: whatever is longer loses its leading digits.
void LastDigits(long long number, int width, char* out) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, number);
  const size_t length = std::strlen(text);
  std::memcpy(out, text + length - width, width);
  out[width] = '\0';
}

// Draws the digits of `digits` from x on, one digit width apart, and returns
// the position after the last.
int Digits(QPainter* painter, int x, const char* digits, int count) {
  for (int i = 0; i < count; ++i, x += kDigitWidth) {
    DrawTransparent(painter, QPoint(x, 0), kDigitZero + (digits[i] - '0'), kWhite);
  }
  return x;
}

// The marks, as the pixels they set in black, relative to their left edge at
// the row's top. The seconds' mark ends one pixel beyond the row; the painter
// drops that column.
constexpr QPoint kDegreeRing[] = {{0, 1}, {0, 2}, {1, 0}, {2, 0}, {1, 3}, {2, 3}, {3, 1}, {3, 2}};
constexpr QPoint kDecimalPoint[] = {{0, 21}, {1, 20}, {1, 21}, {1, 22}, {2, 21}};
constexpr QPoint kMinuteMark[] = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}};
constexpr QPoint kSecondMark[] = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3},
                                  {3, 1}, {3, 2}, {3, 3}, {4, 1}, {4, 2}, {4, 3}};

template <size_t N>
void DrawMark(QPainter* painter, int x, const QPoint (&pixels)[N]) {
  for (const QPoint& pixel : pixels) painter->fillRect(x + pixel.x(), pixel.y(), 1, 1, Qt::black);
}

}  // namespace

CoordinateRow::CoordinateRow(Kind kind)
    : kind_(kind), image_(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied) {}

const QImage& CoordinateRow::Render(int32_t value, int format, bool grey) {
  image_.fill(kWhite);
  QPainter painter(&image_);
  const bool negative = value < 0;
  const int letter =
      kind_ == Kind::kLatitude ? (negative ? kSouth : kNorth) : (negative ? kWest : kEast);
  DrawTransparent(&painter, QPoint(0, 0), letter, kWhite);

  // "dddfffff": three degree digits, then five digits of a degree's fraction.
  char degrees[9];
  LastDigits(std::llabs(static_cast<long long>(value)), 8, degrees);
  const bool hundreds = degrees[0] != '0';
  const bool tens = hundreds || degrees[1] != '0';
  if (hundreds) Digits(&painter, kDegreesAt, degrees, 1);
  if (tens) Digits(&painter, kDegreesAt + kDigitWidth, degrees + 1, 1);
  int x = Digits(&painter, kDegreesAt + 2 * kDigitWidth, degrees + 2, 1);
  const char* fraction = degrees + 3;

  if (format == 0) {
    DrawMark(&painter, x, kDecimalPoint);
    DrawMark(&painter, Digits(&painter, x + 5, fraction, 5), kDegreeRing);
  } else if (format == 1 || format == 2) {
    DrawMark(&painter, x, kDegreeRing);
    // "mmfffff": the fraction of a degree in minutes.
    char minutes[8];
    LastDigits(std::atoll(fraction) * 60, 7, minutes);
    x = Digits(&painter, x + 5, minutes, 2);
    if (format == 1) {
      DrawMark(&painter, x, kDecimalPoint);
      DrawMark(&painter, Digits(&painter, x + 5, minutes + 2, 3), kMinuteMark);
    } else {
      DrawMark(&painter, x, kMinuteMark);
      // "sst..": the minute's fraction, cut to three digits, in seconds.
      char thousandths[4];
      std::memcpy(thousandths, minutes + 2, 3);
      thousandths[3] = '\0';
      char seconds[6];
      LastDigits(std::atoll(thousandths) * 60, 5, seconds);
      x = Digits(&painter, x + 5, seconds, 2);
      DrawMark(&painter, x, kDecimalPoint);
      DrawMark(&painter, Digits(&painter, x + 5, seconds + 2, 1), kSecondMark);
    }
  }
  painter.end();
  if (grey) Grey(&image_);
  return image_;
}

}  // namespace kvgps
