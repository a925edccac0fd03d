// A receiver built into an expansion pack or sleeve of the handheld.
//
// The pack's receiver sits behind a serial port that its own driver (or a
// NAVMAN card) registers; the device finds that port itself each time it
// opens (FindExpansionPackPort, "COM1:" when there is none), so there is
// no port list to choose from. Such receivers always run at 57600 baud,
// whatever their model row says. Otherwise the device is a serial device:
// same reader thread, recording and forwarding.
//
// An open that fails is simply false: no alert, no waiting for the port,
// and no power watch, since a pack is not replugged the way a USB cable is.
#ifndef KVGPS_ENGINE_DEVICES_EXPANSION_PACK_H_
#define KVGPS_ENGINE_DEVICES_EXPANSION_PACK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/devices/serial_device.h"

namespace kvgps {

class CGPSDevExpansionPack : public CGPSDevSerial {
 public:
  static constexpr int kBaud = 57600;
  // What GetPortName puts before the port's name.
  static constexpr std::u16string_view kPortPrefix = u"GPS Receiver ";

  CGPSDevExpansionPack(std::u16string_view port_hint, uint32_t model_flags);

  // Takes the protocol; there is no list to build, so it always succeeds.
  // The protocol keeps its own baud rate: the pack's receiver is never
  // switched.
  bool AttachProtocol(std::unique_ptr<GPSProtocol> attached) override;
  int GetPortCount() override { return 1; }
  // kPortPrefix followed by the open port, or before an open the port the
  // lookup finds (nothing when it finds none). `index` is not used.
  void GetPortName(int index, std::u16string* out) override;
  // Opens the port the lookup finds; `port` is not used.
  bool Open(const char16_t* port) override;
  void Close() override;

 protected:
  ~CGPSDevExpansionPack() override = default;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_EXPANSION_PACK_H_
