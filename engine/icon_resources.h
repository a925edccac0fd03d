// The engine's icon resources: the pictures its notification-area icon shows,
// compiled into the program as PNG files (engine/icons/<number>.png, drawn
// by applet/art/make_art.py), so the engine needs no image files beside it.
#ifndef KVGPS_ENGINE_ICON_RESOURCES_H_
#define KVGPS_ENGINE_ICON_RESOURCES_H_

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/bus/tray_item.h"

namespace kvgps {

struct IconResource {
  int number;
  const uint8_t* png;
  size_t size;
};

// Every icon resource, in the order of their numbers.
extern const IconResource kIconResources[];
extern const size_t kIconResourceCount;

// Every icon resource as the pixels a desktop's panel takes. A resource
// that does not decode is left out (its icon then shows no picture).
std::map<int, IconPixmap> DecodeIconResources();

}  // namespace kvgps

#endif  // KVGPS_ENGINE_ICON_RESOURCES_H_
