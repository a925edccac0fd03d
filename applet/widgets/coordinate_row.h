// One row of the coordinate display: a latitude or a longitude drawn with
// the large digit bitmaps as hemisphere letter, degrees and, by the chosen
// format, decimal degrees, decimal minutes or minutes and seconds.
//
// Layouts of a row after the hemisphere letter, by format:
//   0  ddd.fffff°      decimal degrees, five decimals
//   1  ddd°mm.fff'     degrees and decimal minutes, three decimals
//   2  ddd°mm'ss.f"    degrees, minutes and seconds with one decimal
// Degrees show without leading zeros. Digits are truncated, never rounded.
#ifndef KVGPS_APPLET_WIDGETS_COORDINATE_ROW_H_
#define KVGPS_APPLET_WIDGETS_COORDINATE_ROW_H_

#include <QImage>
#include <cstdint>

namespace kvgps {

class CoordinateRow {
 public:
  enum class Kind { kLongitude = 0, kLatitude = 1 };

  // Nine digit widths and room for the letter and the marks.
  static constexpr int kWidth = 9 * 13 + 24;
  static constexpr int kHeight = 23;

  explicit CoordinateRow(Kind kind);

  // Draws `value` (1/100000 degree) in `format` (0 to 2; others draw only
  // the degrees) and returns the row: white, with the digits and marks, and
  // black turned light grey when `grey`.
  const QImage& Render(int32_t value, int format, bool grey);

 private:
  const Kind kind_;
  QImage image_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_COORDINATE_ROW_H_
