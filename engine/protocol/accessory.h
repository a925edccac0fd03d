// A unit that runs beside a receiver and adds its readings to the
// receiver's fix, such as an accelerometer on the handheld's own port.
//
// The receiver's protocol opens the unit when its device starts and closes
// it when the device stops; what the unit is and how it talks is the
// device layer's. The protocol only hands it a store to write its readings
// into and, while it is open, shows it every merged GPS record to log.
#ifndef KVGPS_ENGINE_PROTOCOL_ACCESSORY_H_
#define KVGPS_ENGINE_PROTOCOL_ACCESSORY_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "contract/gps_fix.h"

namespace kvgps {

class GPSFixStore;

class Accessory {
 public:
  // Closing the unit: it stops writing into its store before this returns.
  virtual ~Accessory() = default;
  // Logs a GPS record merged with the unit's readings. Called on the
  // receiver's reading thread.
  virtual void LogRecord(const GPSFix& record) = 0;
};

// Opens the unit for a receiver protocol with `options`; the unit writes its
// readings into `store`, which outlives it. Null when the unit cannot be
// opened. The device layer binds what else its unit needs (the engine's
// side of the devices it runs) into the opener.
using AccessoryOpener =
    std::function<std::unique_ptr<Accessory>(uint32_t options, GPSFixStore* store)>;

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_ACCESSORY_H_
