// kvgps on, off, sleep, sound: the engine's switches.
//
// The engine keeps them in its settings, so they hold for the next engine
// too. A user who says "on" wants the receiver on until "off": when "on"
// has to start the engine, it starts a persistent one.
#include <cstdio>

#include "contract/engine_registry.h"
#include "platform/window.h"

#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"

namespace kvgps {

namespace {

int SwitchReceiver(const char* command, bool on, int argc) {
  if (argc != 0) return UsageError(command, "takes no arguments");
  std::unique_ptr<EngineLink> link =
      ConnectOrComplain(command, on ? StartMode::kPersistent : StartMode::kOnDemand);
  if (!link) return kExitNoEngine;
  if (on && link->IsRunning()) {
    // Starting a running receiver changes nothing, not even a model
    // selected since: say so rather than name the new selection.
    std::printf("receiver already on\n");
    return kExitOk;
  }
  std::string model, option;
  StoredReceiver(&model, &option);
  if (!link->SetRunning(on)) {
    if (!on) return Fail(kExitFailed, command, "the engine refused to stop the receiver");
    // A receiver that would not start leaves no engine behind that this
    // command started to keep it running.
    if (link->started_engine()) {
      const HWND engine = link->engine_window();
      link.reset();
      PostMessageW(engine, WM_DESTROY, 0, 0);
    }
    return Fail(kExitFailed, command,
                "the engine could not start the receiver \"%s\" on \"%s\" (the port cannot be "
                "opened, or the model is not available)",
                model.c_str(), option.c_str());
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
