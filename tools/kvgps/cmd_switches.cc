// kvgps on, off, sleep, sound: the engine's switches.
//
// The engine keeps them in its settings, so they hold for the next engine
// too. A user who says "on" wants the receiver on until "off": when "on"
// has to start the engine, it starts a persistent one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "contract/engine_registry.h"
#include "engine/devices/port_list.h"
#include "platform/active_drivers.h"
#include "platform/text.h"
#include "platform/window.h"

#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"

namespace kvgps {

namespace {

// Why the serial port `option` cannot be opened, as the system says it
// ("/dev/ttyUSB0: No such file or directory"); empty when `option` is no
// serial port. Learnt without opening the device, which would disturb
// whatever holds it.
std::string PortProblem(const std::string& option) {
  PortList ports;
  ports.Build();
  std::u16string com;
  if (ports.FindPort(ToUtf16(option), &com) < 0) {
    // A port name that this machine lists no port for.
    const bool com_name = option.rfind("COM", 0) == 0 && option.back() == ':';
    return com_name ? option + " is no serial port of this machine ('kvgps ports MODEL' lists "
                               "them)"
                    : "";
  }
  const std::string path = DevicePathOf(com);
  if (path.empty()) return ToUtf8(com) + " leads to no device of this machine";
  struct stat st;
  const char* reason = nullptr;
  if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK | W_OK) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISCHR(st.st_mode)) {
    reason = "not a serial device";
  } else {
    reason = "in use by another program";
  }
  return path + ": " + reason;
}

int SwitchReceiver(const char* command, bool on, int argc) {
  if (argc != 0) return UsageError(command, "takes no arguments");
  std::string model, option;
  StoredReceiver(&model, &option);
  if (on && model.empty()) {
    return Fail(kExitFailed, command,
                "no receiver is selected; choose one with 'kvgps select MODEL [PORT]' ('kvgps "
                "models' lists them)");
  }
  std::unique_ptr<EngineLink> link =
      ConnectOrComplain(command, on ? StartMode::kPersistent : StartMode::kOnDemand);
  if (!link) return kExitNoEngine;
  if (on && link->IsRunning()) {
    // An engine started for this command has started the receiver by
    // itself, with the stored choice. A receiver that ran before keeps what
    // it ran with, even after a new selection: say so rather than name it.
    if (link->started_engine()) {
      std::printf("receiver on (%s, %s)\n", model.c_str(), option.c_str());
    } else {
      std::printf("receiver already on\n");
    }
    return kExitOk;
  }
  if (!link->SetRunning(on)) {
    if (!on) return Fail(kExitFailed, command, "the engine refused to stop the receiver");
    // A receiver that would not start leaves no engine behind that this
    // command started to keep it running.
    if (link->started_engine()) {
      const HWND engine = link->engine_window();
      link.reset();
      PostMessageW(engine, WM_DESTROY, 0, 0);
    }
    const std::string problem = PortProblem(option);
    return Fail(kExitFailed, command, "the engine could not start the receiver \"%s\" on \"%s\"%s%s",
                model.c_str(), option.c_str(), problem.empty() ? "" : ": ", problem.c_str());
  }
  if (!EnsureStored(command, kEnabledValue, on ? 1 : 0)) return kExitFailed;
  if (on) {
    std::printf("receiver on (%s, %s)\n", model.c_str(), option.c_str());
  } else {
    std::printf("receiver off\n");
  }
  return kExitOk;
}

// An engine mode that is set and read back.
struct ModeSwitch {
  const char* command;
  const char* label;
  void (EngineLink::*set)(bool);
  bool (EngineLink::*get)();
  const char16_t* value_name;  // where the engine stores it
};

constexpr ModeSwitch kSleep{"sleep", "sleep mode", &EngineLink::SetSleepMode,
                            &EngineLink::GetSleepMode, kSleepModeValue};
constexpr ModeSwitch kSound{"sound", "sound mode", &EngineLink::SetSoundMode,
                            &EngineLink::GetSoundMode, kSoundModeValue};

int SwitchMode(const ModeSwitch& mode, int argc, char** argv) {
  bool on = false;
  if (argc != 1 || !ParseSwitch(argv[0], &on)) return UsageError(mode.command, "expects on or off");
  std::unique_ptr<EngineLink> link = ConnectOrComplain(mode.command);
  if (!link) return kExitNoEngine;
  EngineLink* l = link.get();
  (l->*mode.set)(on);
  // The engine answers the change itself with 0 either way; reading it
  // back is what tells whether it took it.
  if ((l->*mode.get)() != on) {
    return Fail(kExitFailed, mode.command, "the engine did not take the %s", mode.label);
  }
  if (!EnsureStored(mode.command, mode.value_name, on ? 1 : 0)) return kExitFailed;
  std::printf("%s %s\n", mode.label, on ? "on" : "off");
  return kExitOk;
}

}  // namespace

int OnMain(int argc, char**) { return SwitchReceiver("on", true, argc); }
int OffMain(int argc, char**) { return SwitchReceiver("off", false, argc); }
int SleepMain(int argc, char** argv) { return SwitchMode(kSleep, argc, argv); }
int SoundMain(int argc, char** argv) { return SwitchMode(kSound, argc, argv); }

}  // namespace kvgps
