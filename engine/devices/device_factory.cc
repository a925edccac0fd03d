#include "engine/devices/device_factory.h"

#include <new>

#include "engine/devices/accelerometer_unit.h"
#include "engine/devices/expansion_pack.h"
#include "engine/devices/ext_driver.h"
#include "engine/devices/log_player.h"
#include "engine/devices/model_table.h"
#include "engine/devices/serial_device.h"
#include "engine/devices/simulator.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"

namespace kvgps {

namespace {

// The device of a protocol-driven row; null for the simulator's row.
ProtocolDevice* NewProtocolDevice(const GPSModel& model) {
  switch (model.device_class) {
    case DeviceClass::kSerial:
      return new (std::nothrow) CGPSDevSerial(model.baud, model.port_hint, model.flags);
    case DeviceClass::kLogPlayer:
      return new (std::nothrow) CGPSDevLogPlayer();
    case DeviceClass::kExpansionPack:
      return new (std::nothrow) CGPSDevExpansionPack(model.port_hint, model.flags);
    case DeviceClass::kExtDriver:
      return new (std::nothrow) CGPSDevExtDriver();
    case DeviceClass::kSimulator:
      break;
  }
  return nullptr;
}

std::unique_ptr<GPSProtocol> NewProtocol(const GPSModel& model, DeviceHost* host,
                                         const ReceiverSettings& settings) {
  switch (model.protocol) {
    case ProtocolKind::kNmea: {
      // The unit's port tells the user of its troubles as the receiver's does.
      AccessoryOpener open_unit = [host](uint32_t options, GPSFixStore* store) {
        return AccelerometerUnit::Open(options, store, host);
      };
      return std::unique_ptr<GPSProtocol>(new (std::nothrow) NMEAProtocol(
          model.protocol_options, open_unit, settings.nmea_talkers));
    }
    case ProtocolKind::kSirfBinary:
      return std::unique_ptr<GPSProtocol>(new (std::nothrow)
                                              SiRFBinaryProtocol(model.protocol_options));
    case ProtocolKind::kNone:
      break;
  }
  return nullptr;
}

}  // namespace

GPSDevicePtr CreateGPSDevice(std::u16string_view model_name, DeviceHost* host,
                             const ReceiverSettings& settings) {
  const GPSModel* model = FindModel(model_name);
  if (model == nullptr) return nullptr;
  if (model->device_class == DeviceClass::kSimulator) {
    return GPSDevicePtr(new (std::nothrow) CGPSDevSimulator(kSimulatorStep));
  }

  // The protocol comes first so that a device never exists without one:
  // ending a device (Stop) talks to its protocol.
  std::unique_ptr<GPSProtocol> protocol = NewProtocol(*model, host, settings);
  if (protocol == nullptr) return nullptr;
  ProtocolDevice* device = NewProtocolDevice(*model);
  if (device == nullptr) return nullptr;
  GPSDevicePtr owner(device);
  device->SetHost(host);
  // A failed attach leaves the protocol with the device; ending the device
  // ends both.
  if (!device->AttachProtocol(std::move(protocol))) return nullptr;
  return owner;
}

}  // namespace kvgps
