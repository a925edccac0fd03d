#include "bench/share/engine_side.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/common/process_measure.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps::bench {

namespace {

constexpr UINT kNotify = WM_USER + 9;

// What a side tells the benchmark. Each report is one write of a fixed
// size, well within what a pipe delivers whole.
struct Report {
  enum Kind : int32_t { kReady, kFailed, kArrived };
  Kind kind;
  int32_t engine_pid;
  double time_us;
  char text[240];  // the home when ready, the reason when failed
};

void Tell(int fd, Report::Kind kind, pid_t engine_pid, const std::string& text) {
  Report report{kind, engine_pid, MonotonicUs(), {}};
  text.copy(report.text, sizeof report.text - 1);
  (void)!write(fd, &report, sizeof report);
}

// The window's user data is the report pipe.
LRESULT NotifyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Position notifications only; the speed kind has bit 30 set alone.
  if (msg == kNotify && (static_cast<uint32_t>(wp) & 0xC0000000u) != 0x40000000u) {
    Tell(static_cast<int>(GetWindowLongPtrW(hwnd, GWL_USERDATA)), Report::kArrived, 0, "");
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool WriteSettings(const EngineSide::Settings& settings) {
  if (!testing::AddPortEntry(u"Bench", u"COM7:", settings.receiver_terminal)) return false;
  RegKey engine = CreateEngineKey();
  const HKEY key = engine.get();
  bool ok = WriteRegText(key, kDeviceValue.name, u"NMEA 0183v2 4800") == ERROR_SUCCESS &&
            WriteRegText(key, kOptionValue.name, u"COM7:") == ERROR_SUCCESS &&
            WriteRegDword(key, kEnabledValue, 1) == ERROR_SUCCESS &&
            WriteRegDword(key, kSoundModeValue, 0) == ERROR_SUCCESS &&
            // Both engines run at once: neither takes the usual JSON port.
            WriteRegDword(key, kGpsdPortValue, 0) == ERROR_SUCCESS;
  for (const auto& [name, value] : settings.dwords) {
    ok = ok && WriteRegDword(key, name.c_str(), value) == ERROR_SUCCESS;
  }
  for (const auto& [name, value] : settings.texts) {
    ok = ok && WriteRegText(key, name.c_str(), value) == ERROR_SUCCESS;
  }
  return ok;
}

// Waits until the engine's receiver runs: it opens the terminal after the
// engine's window answers.
bool WaitReceiverRunning(HWND engine, int timeout_ms) {
  return testing::WaitUntil([engine] { return SendMessageW(engine, GPSM_ISRUNNING, 0, 0) == 1; },
                            timeout_ms);
}

// Closes every descriptor above stderr but `a` and `b`. A side must not
// hold the other side's pipes, or neither would see the other's end, nor
// the benchmark's terminals, which it does not use.
void CloseAllBut(int a, int b) {
  const unsigned low = static_cast<unsigned>(std::min(a, b));
  const unsigned high = static_cast<unsigned>(std::max(a, b));
  if (low > 3) close_range(3, low - 1, 0);
  if (high > low + 1) close_range(low + 1, high - 1, 0);
  close_range(high + 1, ~0U, 0);
}

// The child's whole life; its exit code.
int RunSide(const EngineSide::Settings& settings, int timeout_ms, int report, int control) {
  testing::TestHome home;
  const std::string sys = home.path() + "/sys";
  mkdir(sys.c_str(), 0700);
  // The host's own serial ports stay out: the engine sees only ours.
  setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
  if (!WriteSettings(settings)) {
    Tell(report, Report::kFailed, -1, "the settings could not be written");
    return 1;
  }
  testing::EngineProcess engine("GPSPERSISTENT");
  const HWND hwnd = engine.WaitReady(timeout_ms);
  if (hwnd == 0 || !WaitReceiverRunning(hwnd, timeout_ms)) {
    Tell(report, Report::kFailed, engine.pid(),
         hwnd == 0 ? "the engine did not come up" : "the engine's receiver did not start");
    return 1;
  }
  WNDCLASSW wc{NotifyProc, u"BenchShareClient"};
  RegisterClassW(&wc);
  const HWND client =
      CreateWindowExW(0, u"BenchShareClient", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(client, GWL_USERDATA, report);
  const LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  if (client == 0 || id <= 0 ||
      SendMessageW(hwnd, GPSM_SETNOTIFYWINDOW, static_cast<WPARAM>(id), client) != 1 ||
      SendMessageW(hwnd, GPSM_SETNOTIFYMESSAGE, static_cast<WPARAM>(id), kNotify) != 1) {
    Tell(report, Report::kFailed, engine.pid(), "the client could not attach");
    return 1;
  }
  Tell(report, Report::kReady, engine.pid(), home.path());

  const int loop = GetMessageLoopFd();
  for (;;) {
    pollfd fds[2] = {{loop, POLLIN, 0}, {control, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;  // the benchmark is done, or gone
    PumpMessages();
  }
  SendMessageW(hwnd, GPSM_DETACH, static_cast<WPARAM>(id), 0);
  // A clean end removes the engine's names from the runtime folder, which
  // the home's removal would not reach when that folder lies elsewhere.
  engine.Kill(SIGTERM);
  engine.WaitExit(5000);
  return 0;
}

}  // namespace

std::unique_ptr<EngineSide> EngineSide::Start(const Settings& settings, int timeout_ms,
                                              std::string* error) {
  int reports[2], control[2];
  if (pipe2(reports, O_CLOEXEC) != 0) {
    *error = std::string("no pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(control, O_CLOEXEC) != 0) {
    *error = std::string("no pipe: ") + std::strerror(errno);
    close(reports[0]);
    close(reports[1]);
    return nullptr;
  }
  const pid_t child = fork();
  if (child == 0) {
    CloseAllBut(reports[1], control[0]);
    _exit(RunSide(settings, timeout_ms, reports[1], control[0]));
  }
  close(reports[1]);
  close(control[0]);
  std::unique_ptr<EngineSide> side(new EngineSide);
  side->reports_ = UniqueFd(reports[0]);
  side->control_ = UniqueFd(control[1]);
  if (child < 0) {
    *error = std::string("no process: ") + std::strerror(errno);
    return nullptr;
  }
  side->child_ = child;

  // The child waits for the engine twice (its window, then its receiver).
  pollfd p{side->reports_.get(), POLLIN, 0};
  Report report{};
  if (poll(&p, 1, 2 * timeout_ms + 5000) != 1 ||
      read(side->reports_.get(), &report, sizeof report) != sizeof report) {
    *error = "the side neither started nor said why";
    return nullptr;
  }
  report.text[sizeof report.text - 1] = '\0';
  if (report.kind != Report::kReady) {
    *error = report.text;
    return nullptr;
  }
  side->engine_pid_ = report.engine_pid;
  side->home_ = report.text;
  fcntl(side->reports_.get(), F_SETFL, fcntl(side->reports_.get(), F_GETFL) | O_NONBLOCK);
  return side;
}

EngineSide::~EngineSide() {
  control_.reset();
  if (child_ > 0) waitpid(child_, nullptr, 0);
}

bool EngineSide::ReadArrivals(std::vector<double>* arrivals) {
  Report batch[16];
  for (;;) {
    const ssize_t n = read(reports_.get(), batch, sizeof batch);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(Report); ++i) {
      if (batch[i].kind == Report::kArrived) arrivals->push_back(batch[i].time_us);
    }
  }
}

int FixesToTime(int argc, char** argv, int default_fixes) {
  int fixes = default_fixes;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--fixes=", 8) == 0 && atoi(argv[i] + 8) > 0) {
      fixes = atoi(argv[i] + 8);
    } else {
      fprintf(stderr, "usage: %s [--fixes=N]\n", argv[0]);
      return 0;
    }
  }
  return fixes;
}

}  // namespace kvgps::bench
