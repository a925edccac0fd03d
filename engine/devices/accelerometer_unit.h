// The accelerometer unit as the receiver's protocol sees it: an accessory
// that reads the unit on COM1: and keeps the accelerometer log.
//
// Opening the unit opens a new log (engine/recording/accel_log.h) and runs
// a CGPSDevAccelPort whose protocol is an AccelProtocol writing into the
// store the receiver's protocol gave. The receiver's merged records and the
// unit's own readings go into that one log, from the two devices' reader
// threads; the log keeps their lines whole.
//
// A unit whose port cannot be started is not opened; a log that cannot be
// made is no reason to refuse the unit, whose readings still reach the fix.
#ifndef KVGPS_ENGINE_DEVICES_ACCELEROMETER_UNIT_H_
#define KVGPS_ENGINE_DEVICES_ACCELEROMETER_UNIT_H_

#include <cstdint>
#include <memory>

#include "engine/devices/gps_device.h"
#include "engine/protocol/accessory.h"
#include "engine/recording/accel_log.h"

namespace kvgps {

class GPSFixStore;

class AccelerometerUnit : public Accessory {
 public:
  // What the AccessoryOpener the device factory gives NMEA receivers
  // calls, with the receiver's host (null for none), which the unit's
  // device shares. Runs on the thread that starts the receiver's device
  // (the engine's window thread), which then also serves the unit's port.
  static std::unique_ptr<Accessory> Open(uint32_t options, GPSFixStore* store, DeviceHost* host);

  // Stops the unit's device, then closes the log.
  ~AccelerometerUnit() override;

  void LogRecord(const GPSFix& record) override { log_.Append(record); }

 private:
  AccelerometerUnit() = default;

  // Declared before the device: the device's reader appends to the log
  // until the device is gone.
  AccelLog log_;
  GPSDevicePtr device_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_ACCELEROMETER_UNIT_H_
