#include "engine/devices/accel_port.h"

#include <utility>

#include "contract/engine_messages.h"

namespace kvgps {

CGPSDevAccelPort::CGPSDevAccelPort() : CGPSDevSerial(kBaud, u"", MODEL_LOGGABLE) {}

bool CGPSDevAccelPort::AttachProtocol(std::unique_ptr<GPSProtocol> attached) {
  AttachWithoutPorts(std::move(attached));
  ports()->SetSingle(kPort, kPortNumber);
  return true;
}

void CGPSDevAccelPort::GetPortName(int, std::u16string* out) { *out = kPort; }

bool CGPSDevAccelPort::Open(const char16_t*) {
  if (!CGPSDevSerial::Open(kPort)) return false;
  // What the write answers is of no consequence: a unit that missed its
  // wake-up still gets the reader's start command.
  static constexpr char kWake = 'G';
  WriteBeforeStart(&kWake, 1);
  return true;
}

}  // namespace kvgps
