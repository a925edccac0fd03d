// Where the engine's virtual serial ports are found: programs are pointed
// at $KVGPS_HOME/dev/ttyGPS<n>, a link to ttyGPS<n> in the home's runtime
// folder, which links the pseudo-terminal of the running engine.
#ifndef KVGPS_CONTRACT_VIRTUAL_PORTS_H_
#define KVGPS_CONTRACT_VIRTUAL_PORTS_H_

#include <string>

#include "platform/home.h"

namespace kvgps {

// The most ports an engine opens ("VirtualPorts" above it opens this many).
constexpr int kMaxVirtualPorts = 8;

// "ttyGPS<index>".
inline std::string VirtualPortName(int index) { return "ttyGPS" + std::to_string(index); }

// The stable path of port `index`, in the current home.
inline std::string VirtualPortPath(int index) {
  return HomeDir() + "/dev/" + VirtualPortName(index);
}

// The link the running engine keeps in the runtime folder; empty when the
// home has no runtime folder.
inline std::string VirtualPortRuntimeLink(int index) {
  const std::string runtime = RuntimeDir();
  return runtime.empty() ? std::string() : runtime + "/" + VirtualPortName(index);
}

}  // namespace kvgps

#endif  // KVGPS_CONTRACT_VIRTUAL_PORTS_H_
