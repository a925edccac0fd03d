/*
 * Runs a pack receiver as a serial device at kBaud, opening whatever port the pack lookup finds
 * rather than one chosen from a list; Open always stops and closes first.
 */
#include "engine/devices/expansion_pack.h"

#include <utility>

#include "engine/devices/port_list.h"

namespace kvgps {

CGPSDevExpansionPack::CGPSDevExpansionPack(std::u16string_view port_hint, uint32_t model_flags)
    : CGPSDevSerial(kBaud, port_hint, model_flags) {}

bool CGPSDevExpansionPack::AttachProtocol(std::unique_ptr<GPSProtocol> attached) {
  AdoptProtocol(std::move(attached));
  return true;
}

void CGPSDevExpansionPack::GetPortName(int, std::u16string* out) {
  std::u16string port = port_name();
  // An empty held name falls back to the lookup; when that also fails, only the prefix is given.
  if (port.empty() && !FindExpansionPackPort(&port)) port.clear();
  *out = std::u16string(kPortPrefix) + port;
}

bool CGPSDevExpansionPack::Open(const char16_t*) {
  Stop();
  Close();
  std::u16string port;
  FindExpansionPackPort(&port);  // "COM1:" when there is no pack
  return OpenNamedPort(port);
}

void CGPSDevExpansionPack::Close() {
  CGPSDevSerial::Close();
  ForgetPortName();
}

}  // namespace kvgps
