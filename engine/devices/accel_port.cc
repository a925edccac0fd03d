#include "engine/devices/accel_port.h"

#include <utility>

#include "contract/engine_messages.h"

namespace kvgps {

CGPSDevAccelPort::CGPSDevAccelPort() : CGPSDevSerial(kBaud, u"", MODEL_LOGGABLE) {}

bool CGPSDevAccelPort::AttachProtocol(std::unique_ptr<GPSProtocol> attached) {
  // The serial device's attach also lists the machine's ports; only COM1:
  // is ever opened from that list, and a machine without it fails the open.
  CGPSDevSerial::AttachProtocol(std::move(attached));
  return true;
}

void CGPSDevAccelPort::GetPortName(int, std::u16string* out) { *out = kPort; }

bool CGPSDevAccelPort::Open(const char16_t*) { return CGPSDevSerial::Open(kPort); }

}  // namespace kvgps
