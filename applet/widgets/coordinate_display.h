// The Status page's latitude and longitude: two rows of large digits,
// latitude above longitude, in the format the applet's "FormatDMS" setting
// chooses (see coordinate_row.h). A disabled display shows N 0 and E 0 in
// light grey.
#ifndef KVGPS_APPLET_WIDGETS_COORDINATE_DISPLAY_H_
#define KVGPS_APPLET_WIDGETS_COORDINATE_DISPLAY_H_

#include <cstdint>

#include "applet/widgets/coordinate_row.h"
#include "applet/widgets/logical_widget.h"

namespace kvgps {

class CoordinateDisplay : public LogicalWidget {
 public:
  // Rows and the white band between them.
  static constexpr int kBand = 4;
  static constexpr int kLongitudeTop = CoordinateRow::kHeight + kBand;

  explicit CoordinateDisplay(QWidget* parent = nullptr);

  // Both in 1/100000 degree, north and east positive.
  void SetPosition(int32_t latitude, int32_t longitude);
  // 0 decimal degrees, 1 degrees and minutes, 2 degrees, minutes, seconds.
  void SetFormat(int format);

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void changeEvent(QEvent* event) override;

 private:
  static QRect LatitudeRect();
  static QRect LongitudeRect();

  int32_t latitude_ = 0;
  int32_t longitude_ = 0;
  int format_ = 0;
  CoordinateRow latitude_row_{CoordinateRow::Kind::kLatitude};
  CoordinateRow longitude_row_{CoordinateRow::Kind::kLongitude};
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_COORDINATE_DISPLAY_H_
