// kvgps status: the engine, its receiver and the current fix, one
// "name: value" line each.
//
// No engine is started for this: without one the command shows the
// receiver the next engine will use and ends with kExitNoEngine.
#include <cstdio>
#include <string>

#include "contract/engine_messages.h"
#include "platform/text.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"
#include "tools/kvgps/fix_text.h"

namespace kvgps {

namespace {

struct CapabilityName {
  uint32_t bit;
  const char* name;
};

constexpr CapabilityName kCapabilities[] = {
    {MODEL_INIT_COMMANDS, "init-commands"}, {MODEL_SIRF_RATES, "sirf-rates"},
    {MODEL_WIRELESS, "wireless"},           {MODEL_NO_SAT_VIEW, "no-sat-view"},
    {MODEL_LOGGABLE, "loggable"},           {MODEL_DEFER_OPEN, "defer-open"},
    {MODEL_ACCELEROMETER, "accelerometer"},
};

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

std::string FixSummary(const GPSFix& fix) {
  if (fix.validFlags == 0) return "none";
  FixText t = DescribeFix(fix);
  return t.position + ", alt " + t.altitude + ", " + t.speed + ", course " + t.course + ", sats " +
         t.satellites + ", " + t.mode + ", " + t.utc;
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }
const char* OnOff(bool b) { return b ? "on" : "off"; }

}  // namespace

int StatusMain(int argc, char**) {
  if (argc != 0) return UsageError("status", "takes no arguments");
  std::string model, option;
  StoredReceiver(&model, &option);
  if (ProbeEngine() != EnginePresence::kRunning) {
    std::printf("engine: not running\nmodel: %s\noption: %s\n", model.c_str(), option.c_str());
    Note("status", "no engine running");
    return kExitNoEngine;
  }
  std::unique_ptr<EngineLink> link = ConnectOrComplain("status");
  if (!link) return kExitNoEngine;
  GPSFix fix{};
  if (!link->GetFix(&fix)) return Fail(kExitNoEngine, "status", "the engine stopped answering");
  std::printf("engine: running\n");
  std::printf("receiver: %s\n", OnOff(link->IsRunning()));
  std::printf("model: %s\noption: %s\n", model.c_str(), option.c_str());
  std::printf("sleep mode: %s\n", OnOff(link->GetSleepMode()));
  std::printf("sound mode: %s\n", OnOff(link->GetSoundMode()));
  std::printf("capabilities: %s\n", CapabilityText(link->Capabilities()).c_str());
  std::printf("recording: %s\n", YesNo(link->IsRecording()));
  std::u16string path, file;
  if (link->PlayingLog(&path, &file)) {
    std::printf("playing: %s\n", ToUtf8(path + file).c_str());
  } else {
    std::printf("playing: %s\n", YesNo(link->IsPlaying()));
  }
  std::printf("log folder: %s\n", ToUtf8(LogFolder()).c_str());
  std::printf("fix: %s\n", FixSummary(fix).c_str());
  std::printf("mqtt: %s\n", MqttStatusText(true).c_str());
  return kExitOk;
}

}  // namespace kvgps
