// A real kvgpseng process for end-to-end tests, and raw access to what it
// publishes.
#ifndef KVGPS_TESTS_COMMON_ENGINE_PROCESS_H_
#define KVGPS_TESTS_COMMON_ENGINE_PROCESS_H_

#include <sys/types.h>

#include <string>

#include "platform/types.h"

namespace kvgps::testing {

// The engine window published in "KVGPSHWNDMAP" by a live engine, else 0
// (also for an engine on its way out).
HWND PublishedEngineWindow();

// Waits until no engine of this home is left, not even one on its way out:
// its block goes once it has stored its settings and let its names go.
// False when one is still there after `timeout_ms`.
bool WaitEngineEnded(int timeout_ms = 5000);

class EngineProcess {
 public:
  // Starts the engine of this build with `args` (none when empty) in the
  // current KVGPS_HOME. Its alerts, cues and icons go to `event_log` when
  // given.
  explicit EngineProcess(const std::string& args = "", const std::string& event_log = "");
  // Kills the engine if it still runs.
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Waits until the engine publishes its window; answers it, or 0 when it
  // did not come up within `timeout_ms`.
  HWND WaitReady(int timeout_ms = 5000);
  // Waits for the process to end; its exit code, or -1 on time-out or a
  // death by signal.
  int WaitExit(int timeout_ms = 5000);
  bool Running();
  void Kill(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs the engine program with `args` to its end; its exit code or -1.
int RunEngineToEnd(const std::string& args, int timeout_ms = 5000);

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_ENGINE_PROCESS_H_
