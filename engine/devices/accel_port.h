// The serial device of the accelerometer unit: always "COM1:" at 38400
// baud.
//
// The receiver's protocol runs it beside the receiver's own device (see
// engine/devices/accelerometer_unit.h). It is a serial device in every
// other respect: the reader thread feeds the accelerometer protocol and
// writes its requests back, a lost port is reopened, and a COM1: that
// cannot be opened is told to the user like any other.
#ifndef KVGPS_ENGINE_DEVICES_ACCEL_PORT_H_
#define KVGPS_ENGINE_DEVICES_ACCEL_PORT_H_

#include <memory>
#include <string>

#include "engine/devices/serial_device.h"

namespace kvgps {

class CGPSDevAccelPort : public CGPSDevSerial {
 public:
  static constexpr int kBaud = 38400;
  static constexpr const char16_t* kPort = u"COM1:";

  CGPSDevAccelPort();

  // Takes the protocol and runs it at 38400 baud. Always succeeds: whether
  // COM1: is there shows when it is opened.
  bool AttachProtocol(std::unique_ptr<GPSProtocol> attached) override;
  int GetPortCount() override { return 1; }
  void GetPortName(int index, std::u16string* out) override;
  // Opens COM1: whatever `port` says.
  bool Open(const char16_t* port) override;

 protected:
  ~CGPSDevAccelPort() override = default;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_ACCEL_PORT_H_
