// The serial device of the accelerometer unit: always "COM1:" at 38400
// baud.
//
// The receiver's protocol runs it beside the receiver's own device (see
// engine/devices/accelerometer_unit.h). Its port list is the one entry
// "COM1:", number 1, not USB, whatever the machine lists: the unit is wired
// to the handheld's first serial port and nothing else may stand in for it.
// So a COM1: that cannot be opened, also one the machine does not have, is
// told to the user at once, and never waited for. Opening the port wakes
// the unit with a "G". In every other respect it is a serial device: the
// reader thread feeds the accelerometer protocol and writes its requests
// back, and a lost port is reopened.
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
  static constexpr int kPortNumber = 1;

  CGPSDevAccelPort();

  // Takes the protocol and runs it at 38400 baud; the port list is COM1:
  // alone. Always succeeds: whether COM1: is there shows when it is opened.
  bool AttachProtocol(std::unique_ptr<GPSProtocol> attached) override;
  int GetPortCount() override { return 1; }
  void GetPortName(int index, std::u16string* out) override;
  // Opens COM1: whatever `port` says, and writes "G" to it.
  bool Open(const char16_t* port) override;

 protected:
  ~CGPSDevAccelPort() override = default;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_ACCEL_PORT_H_
