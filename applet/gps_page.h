// The GPS page: the receiver model and port, coordinate format, speed unit,
// sleep and sound modes and the receiver switch. For now it shows only its
// caption and keeps the map marker the Status page moves, which its map
// picture will draw.
#ifndef KVGPS_APPLET_GPS_PAGE_H_
#define KVGPS_APPLET_GPS_PAGE_H_

#include <optional>

#include "applet/sheet_page.h"
#include "applet/status_logic.h"

namespace kvgps {

class GpsPage : public SheetPage {
 public:
  GpsPage() : SheetPage(QStringLiteral("GPS")) {}

  // The current position on the page's map; empty when the marker is off.
  const std::optional<MapPosition>& map_marker() const { return map_marker_; }
  void SetMapMarker(const std::optional<MapPosition>& marker) { map_marker_ = marker; }

 private:
  std::optional<MapPosition> map_marker_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_GPS_PAGE_H_
