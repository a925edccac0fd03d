// A world map (an equirectangular bitmap) with a marker on the current
// position and an optional caption in its bottom-right corner.
//
// The map's scale follows its width W: longitude -180..180 spans 0..W and
// latitude 90 lies at the top, with W / 360 pixels per degree either way, so
// the equator lies at W / 4 and a map less tall than W / 2 ends before the
// south pole. All arithmetic is in whole tenths of a degree, truncated.
#ifndef KVGPS_APPLET_WIDGETS_MAP_PICTURE_H_
#define KVGPS_APPLET_WIDGETS_MAP_PICTURE_H_

#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>

#include "applet/widgets/logical_widget.h"

namespace kvgps {

class MapPicture : public LogicalWidget {
 public:
  // The marker's centre on a map `map_width` pixels wide, for a position in
  // 1/100000 degree.
  static QPoint Project(int32_t latitude, int32_t longitude, int map_width);

  MapPicture(int map, const QString& caption, QWidget* parent = nullptr);

  // Shows the marker at the position; repaints only when it moved or was
  // hidden.
  void SetPosition(int32_t latitude, int32_t longitude);
  void HideMarker();

  // The text in the bottom-right corner; empty for none.
  void SetCaption(const QString& caption);
  const QString& caption() const { return caption_; }

  bool marker_shown() const { return shown_; }
  QPoint marker() const { return marker_; }

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;

 private:
  // The marker's rectangle, empty while it is hidden.
  QRect MarkerRect() const;

  const int map_;
  QString caption_;
  bool shown_ = false;
  QPoint marker_{-123456, -123456};
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_MAP_PICTURE_H_
