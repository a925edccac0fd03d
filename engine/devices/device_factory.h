// Turns a receiver model name into a ready device.
//
// The engine calls it when it switches the receiver on, when it lists a
// model's ports for a client (a throw-away device), and at start-up to
// normalise the stored port name.
#ifndef KVGPS_ENGINE_DEVICES_DEVICE_FACTORY_H_
#define KVGPS_ENGINE_DEVICES_DEVICE_FACTORY_H_

#include <cstdint>
#include <string_view>

#include "engine/devices/gps_device.h"
#include "engine/protocol/nmea_protocol.h"

namespace kvgps {

// The simulator's movement per tick and axis: 0.0001 degree.
constexpr int32_t kSimulatorStep = 10;

// The engine's settings that change how a receiver's data is understood.
struct ReceiverSettings {
  NmeaTalkers nmea_talkers = NmeaTalkers::kGpsOnly;
};

// The device of the model called exactly `model_name` (case counts), with
// its protocol object attached and `host` as its engine side (null for a
// throw-away device; else it must outlive the device); null for an unknown
// model, for a serial model on a machine without any COM port, and when
// memory runs out. `settings` reach the device's protocol.
GPSDevicePtr CreateGPSDevice(std::u16string_view model_name, DeviceHost* host = nullptr,
                             const ReceiverSettings& settings = {});

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_DEVICE_FACTORY_H_
