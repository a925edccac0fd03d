// The satellites in view as their PRN numbers in small digits, placed over
// a sky background (bitmap 160, 72 x 72): north up, east right, the zenith
// at the point (50, 50) and each degree below it half a pixel further out.
// Satellites that fall beyond the background are cut off.
#ifndef KVGPS_APPLET_WIDGETS_SKY_VIEW_H_
#define KVGPS_APPLET_WIDGETS_SKY_VIEW_H_

#include <QPoint>
#include <array>

#include "applet/widgets/logical_widget.h"

namespace kvgps {

class SkyView : public LogicalWidget {
 public:
  static constexpr int kChannels = 12;

  explicit SkyView(int background, QWidget* parent = nullptr);

  // Places the satellite of a receiver channel (0 to 11) by its azimuth and
  // elevation in degrees. Ignored for another channel, for PRN 0, and when
  // azimuth and elevation are both 0 (the receiver gave no position). The
  // caller repaints with update() once the table is complete.
  void SetSatellite(int channel, int prn, int azimuth, int elevation);
  // Empties every channel.
  void ClearAll();

  // Where a channel's PRN is plotted, in pixels of the background.
  QPoint point(int channel) const { return channels_[channel].point; }

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;

 private:
  struct Channel {
    int prn = 0;
    QPoint point;
  };

  const int background_;
  std::array<Channel, kChannels> channels_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_SKY_VIEW_H_
