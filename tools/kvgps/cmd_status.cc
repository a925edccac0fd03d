// kvgps status: the engine, its receiver and the current fix, one
// "name: value" line each.
//
// No engine is started for this: without one the command shows the
// receiver the next engine will use and ends with kExitNoEngine.
#include <algorithm>
#include <cstdio>
#include <string>

#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "contract/virtual_ports.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/text.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"
#include "tools/kvgps/fix_text.h"
#include "tools/kvgps/service_probe.h"

namespace kvgps {

namespace {

// Ties one capability bit the engine reports to the word that status prints for it.
struct CapabilityName {
  uint32_t bit;
  const char* name;
};

// Listed in print order; a set bit with no entry here still shows in the hex value but adds no
// word.
constexpr CapabilityName kCapabilities[] = {
    {MODEL_INIT_COMMANDS, "init-commands"}, {MODEL_SIRF_RATES, "sirf-rates"},
    {MODEL_WIRELESS, "wireless"},           {MODEL_NO_SAT_VIEW, "no-sat-view"},
    {MODEL_LOGGABLE, "loggable"},           {MODEL_DEFER_OPEN, "defer-open"},
    {MODEL_ACCELEROMETER, "accelerometer"},
};

// Prints the raw mask, then the names of its set bits in table order. With MODEL_WIRELESS and
// MODEL_LOGGABLE set, the hex value is followed by "(wireless loggable)"; with no listed bit set,
// only the hex value appears. Sixteen bytes hold "0x" and the eight digits of any uint32_t.
std::string CapabilityText(uint32_t bits) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02X", bits);
  std::string names;
  for (const CapabilityName& c : kCapabilities) {
    if (!(bits & c.bit)) continue;
    if (!names.empty()) names += ' ';
    names += c.name;
  }
  return names.empty() ? std::string(hex) : std::string(hex) + " (" + names + ")";
}

// The same fields whatever the fix holds, "-" for each it lacks.
std::string FixSummary(const GPSFix& fix) {
  // DescribeFix supplies each field with its unit or as "-", so this only joins them in a fixed
  // order.
  FixText t = DescribeFix(fix);
  return t.position + ", alt " + t.altitude + ", " + t.speed + ", course " + t.course + ", sats " +
         t.satellites + ", " + t.mode + ", " + t.utc;
}

// The services for programs that are no clients, as the settings ask for
// them and as those programs find them now.
void PrintServices() {
  // These starting values stand when the engine key cannot be opened: the json service on
  // kDefaultGpsdPort, and the virtual ports and the TCP stream off.
  DWORD gpsd_port = kDefaultGpsdPort, virtual_ports = 0, tcp_port = 0;
  std::u16string socket_path;
  if (RegKey key = OpenEngineKey()) {
    ReadRegDword(key.get(), kGpsdPortValue, &gpsd_port);
    ReadRegDword(key.get(), kVirtualPortsValue, &virtual_ports);
    ReadRegDword(key.get(), kNmeaTcpPortValue, &tcp_port);
    ReadRegText(key.get(), kNmeaSocketValue.name, kNmeaSocketValue.max_bytes, &socket_path);
  }
  // Stored ports are DWORDs; anything above 65535 is reported rather than passed through the
  // uint16_t cast, which would wrap it to another port.
  if (gpsd_port == 0) {
    std::printf("json service: off\n");
  } else if (gpsd_port > 0xFFFF) {
    std::printf("json service: off (\"GpsdPort\" %u is no TCP port)\n", gpsd_port);
  } else {
    std::printf("json service: 127.0.0.1:%u, %s\n", gpsd_port,
                JsonServiceState(static_cast<uint16_t>(gpsd_port)).c_str());
  }
  // Capped as ListVirtualPorts caps it, so a stored count above kMaxVirtualPorts prints only
  // kMaxVirtualPorts lines.
  const int ports = static_cast<int>(std::min<DWORD>(virtual_ports, kMaxVirtualPorts));
  if (ports == 0) std::printf("virtual ports: none\n");
  for (int i = 0; i < ports; ++i) {
    std::printf("virtual port: %s %s\n", VirtualPortPath(i).c_str(), VirtualPortState(i).c_str());
  }
  // The TCP port and the socket are reported separately, so both lines print when both are stored;
  // "off" is printed only when neither is.
  if (tcp_port == 0 && socket_path.empty()) std::printf("nmea stream: off\n");
  if (tcp_port > 0xFFFF) {
    std::printf("nmea stream: off (\"NmeaTcpPort\" %u is no TCP port)\n", tcp_port);
  } else if (tcp_port != 0) {
    std::printf("nmea stream: TCP 127.0.0.1:%u, %s\n", tcp_port,
                NmeaTcpState(static_cast<uint16_t>(tcp_port)).c_str());
  }
  if (!socket_path.empty()) {
    // The setting is read as UTF-16; the path is printed and probed as UTF-8.
    const std::string path = ToUtf8(socket_path);
    std::printf("nmea stream: Unix socket %s, %s\n", path.c_str(), NmeaSocketState(path).c_str());
  }
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }
const char* OnOff(bool b) { return b ? "on" : "off"; }

}  // namespace

int StatusMain(int argc, char**) {
  if (argc != 0) return UsageError("status", "takes no arguments");
  std::string model, option;
  StoredReceiver(&model, &option);
  // What 'kvgps on' starts; it starts nothing before a choice is made.
  if (model.empty()) model = "none selected ('kvgps select' chooses one)";
  // Probing first keeps the command from connecting when no engine runs.
  if (ProbeEngine() != EnginePresence::kRunning) {
    std::printf("engine: not running\nmodel: %s\noption: %s\n", model.c_str(), option.c_str());
    Note("status", "no engine running");
    return kExitNoEngine;
  }
  std::unique_ptr<EngineLink> link = ConnectOrComplain("status");
  if (!link) return kExitNoEngine;
  GPSFix fix{};
  // A failed GetFix means the engine did not answer; the fix it fills is printed last.
  if (!link->GetFix(&fix)) return Fail(kExitNoEngine, "status", "the engine stopped answering");
  std::printf("engine: running\n");
  std::printf("receiver: %s\n", OnOff(link->IsRunning()));
  std::printf("model: %s\noption: %s\n", model.c_str(), option.c_str());
  std::printf("sleep mode: %s\n", OnOff(link->GetSleepMode()));
  std::printf("sound mode: %s\n", OnOff(link->GetSoundMode()));
  std::printf("capabilities: %s\n", CapabilityText(link->Capabilities()).c_str());
  std::printf("recording: %s\n", YesNo(link->IsRecording()));
  std::u16string path, file;
  // While a log plays, its path and file name are concatenated; otherwise the line shows only
  // whether playback is on.
  if (link->PlayingLog(&path, &file)) {
    std::printf("playing: %s\n", ToUtf8(path + file).c_str());
  } else {
    std::printf("playing: %s\n", YesNo(link->IsPlaying()));
  }
  std::printf("log folder: %s\n", ToUtf8(LogFolder()).c_str());
  PrintServices();
  std::printf("fix: %s\n", FixSummary(fix).c_str());
  std::printf("mqtt: %s\n", MqttStatusText(true).c_str());
  return kExitOk;
}

}  // namespace kvgps
