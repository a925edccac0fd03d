/*
 * Starts the engine program as a forked child and follows it by its pid and by what it publishes.
 * The constructor forks and execs; WaitReady polls the published window until the engine's loop
 * answers it; WaitExit reaps the child and takes its exit code; the destructor kills and reaps one
 * still running. The free functions read the engine block instead, so a test can see an engine
 * finish even after its process was reaped.
 */
#include "tests/common/engine_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "client/engine_block.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace kvgps::testing {

namespace {

void SleepMs(int ms) {
  // Splits milliseconds into seconds and nanoseconds: 1500 gives {1, 500000000}.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

}  // namespace

HWND PublishedEngineWindow() { return RunningEngineWindow(); }

bool WaitEngineEnded(int timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    uint32_t magic;
    HWND window;
    if (ReadEngineBlock(&magic, &window) == BlockState::kAbsent) return true;
    // The unsigned difference of tick counts stays right across a wraparound of the counter.
    if (static_cast<int>(GetTickCount() - start) >= timeout_ms) return false;
    SleepMs(10);
  }
}

EngineProcess::EngineProcess(const std::string& args, const std::string& event_log) {
  std::string program = std::string(KVGPS_BIN_DIR) + "/kvgpseng";
  pid_ = fork();
  if (pid_ == 0) {
    // Runs only in the child, so the setting reaches the engine and never the test process.
    if (!event_log.empty()) setenv("KVGPS_EVENT_LOG", event_log.c_str(), 1);
    // The host's own serial ports stay out of the tests: the engine sees an
    // empty device tree unless the test made one.
    if (!getenv("KVGPS_SYSFS_ROOT")) {
      std::string sys = std::string(getenv("KVGPS_HOME")) + "/sys";
      setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
    }
    if (args.empty()) {
      execl(program.c_str(), "kvgpseng", static_cast<char*>(nullptr));
    } else {
      execl(program.c_str(), "kvgpseng", args.c_str(), static_cast<char*>(nullptr));
    }
    // Reached only when exec fails; exit status 127 is what WaitExit then reports.
    _exit(127);
  }
}

EngineProcess::~EngineProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

HWND EngineProcess::WaitReady(int timeout_ms) {
  DWORD start = GetTickCount();
  while (static_cast<int>(GetTickCount() - start) < timeout_ms) {
    // The window is published before start-up ends; the loop answers only
    // once it is over.
    if (HWND hwnd = PublishedEngineWindow();
        hwnd && SendMessageW(hwnd, WM_NULL, 0, 0) == 0 && IsWindow(hwnd)) {
      return hwnd;
    }
    // An engine that has already died ends the wait at once rather than at the time-out.
    if (!Running()) return 0;
    SleepMs(10);
  }
  return 0;
}

int EngineProcess::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  DWORD start = GetTickCount();
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid is dropped, so Running, Kill and the destructor never touch a reused
      // pid.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (static_cast<int>(GetTickCount() - start) >= timeout_ms) return -1;
    SleepMs(10);
  }
}

// WNOHANG answers 0 while the child runs; a child that has ended is reaped by this call and its
// status discarded.
bool EngineProcess::Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

void EngineProcess::Kill(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int RunEngineToEnd(const std::string& args, int timeout_ms) {
  EngineProcess engine(args);
  return engine.WaitExit(timeout_ms);
}

}  // namespace kvgps::testing
