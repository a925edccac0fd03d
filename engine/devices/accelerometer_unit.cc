/*
 * Builds the accessory in order: the unit, an AccelProtocol writing to the unit's log, and a COM1:
 * device given the host, protocol and store; then it opens the port, opens the log and starts the
 * reader. Teardown stops the device before closing the log.
 */
#include "engine/devices/accelerometer_unit.h"

#include <new>
#include <utility>

#include "engine/devices/accel_port.h"
#include "engine/recording/accel_protocol.h"

namespace kvgps {

std::unique_ptr<Accessory> AccelerometerUnit::Open(uint32_t, GPSFixStore* store, DeviceHost* host) {
  std::unique_ptr<AccelerometerUnit> unit(new (std::nothrow) AccelerometerUnit());
  if (unit == nullptr) return nullptr;
  std::unique_ptr<GPSProtocol> protocol(new (std::nothrow) AccelProtocol(&unit->log_));
  if (protocol == nullptr) return nullptr;
  auto* device = new (std::nothrow) CGPSDevAccelPort();
  if (device == nullptr) return nullptr;
  unit->device_.reset(device);
  device->SetHost(host);
  device->AttachProtocol(std::move(protocol));
  device->SetSink(store);
  if (!device->Open(CGPSDevAccelPort::kPort)) return nullptr;
  // Before the reader starts, so that the first readings are logged too.
  unit->log_.Open();
  if (!device->Start()) return nullptr;
  return unit;
}

AccelerometerUnit::~AccelerometerUnit() {
  // Reset here, not left to member destruction, because log_.Close() below runs first and the
  // reader must be gone by then.
  device_.reset();
  log_.Close();
}

}  // namespace kvgps
