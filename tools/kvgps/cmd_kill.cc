// kvgps kill: tells a running engine to quit, as the engine's own "GPSKILL"
// does, and waits until it has ended, so that a script can go on at once
// (start a fresh engine, remove its home).
#include <unistd.h>

#include <cstdio>

#include "platform/window.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"

namespace kvgps {

namespace {

// The engine stops its receiver and saves its settings on the way out.
constexpr int kEndWaitMs = 10000;
constexpr int kPollMs = 20;

}  // namespace

int KillMain(int argc, char**) {
  if (argc != 0) return UsageError("kill", "takes no arguments");
  HWND engine = 0;
  switch (ProbeEngine(&engine)) {
    case EnginePresence::kAbsent:
      return Fail(kExitNoEngine, "kill", "no engine running");
    case EnginePresence::kEnding:
      break;  // on its way out already
    case EnginePresence::kRunning:
      if (!PostMessageW(engine, WM_DESTROY, 0, 0)) {
        return Fail(kExitFailed, "kill", "the engine cannot be reached");
      }
      break;
  }
  // The engine's block goes away when the engine lets it go, as it ends.
  for (int waited = 0; ProbeEngine() != EnginePresence::kAbsent; waited += kPollMs) {
    if (waited >= kEndWaitMs) {
      return Fail(kExitFailed, "kill", "the engine did not end within %d s", kEndWaitMs / 1000);
    }
    usleep(kPollMs * 1000);
  }
  std::printf("engine ended\n");
  return kExitOk;
}

}  // namespace kvgps
