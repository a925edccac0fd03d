// kvgps watch: the engine's live fixes.
//
// On a terminal a small block of lines is redrawn in place at every
// refresh. Otherwise (or with --json) each fix that differs from the one
// before goes out as one line of JSON, flushed at once, so that a reading
// script sees it as it comes.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"
#include "tools/kvgps/fix_json.h"
#include "tools/kvgps/fix_text.h"
#include "tools/kvgps/stop_signals.h"

namespace kvgps {

namespace {

constexpr long kMaxIntervalMs = 3600 * 1000;

struct WatchOptions {
  bool json = false;
  long count = 0;  // 0: until stopped
  long interval_ms = 1000;
};

bool ParseOptions(int argc, char** argv, WatchOptions* o) {
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--json")) {
      o->json = true;
    } else if (!std::strcmp(a, "--count") && i + 1 < argc) {
      if (!ParseInteger(argv[++i], 1, LONG_MAX, &o->count)) return false;
    } else if (!std::strcmp(a, "--interval") && i + 1 < argc) {
      if (!ParseInteger(argv[++i], 1, kMaxIntervalMs, &o->interval_ms)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The terminal view: the lines drawn last time are overwritten in place.
class LiveView {
 public:
  bool Draw(const GPSFix& fix, bool running) {
    FixText t = DescribeFix(fix);
    if (lines_ > 0) std::printf("\033[%dA", lines_);
    // Each line is cleared first: the one before may have been longer.
    lines_ = 0;
    Line("position    " + t.position + "   alt " + t.altitude);
    Line("speed       " + t.speed + "   course " + t.course);
    Line("satellites  " + t.satellites + "   mode " + t.mode);
    Line("time        " + t.utc + (running ? "" : "   (receiver off)"));
    return std::fflush(stdout) == 0;
  }

 private:
  void Line(const std::string& text) {
    std::printf("\r\033[2K%s\n", text.c_str());
    ++lines_;
  }

  int lines_ = 0;
};

bool WriteJson(const GPSFix& fix) {
  char line[kFixJsonMax];
  size_t n = FormatFixJson(fix, line);
  return std::fwrite(line, 1, n, stdout) == n && std::fflush(stdout) == 0;
}

}  // namespace

int WatchMain(int argc, char** argv) {
  WatchOptions options;
  if (!ParseOptions(argc, argv, &options)) {
    return UsageError("watch", "expects [--json] [--count N] [--interval MS]");
  }
  const bool json = options.json || !isatty(STDOUT_FILENO);
  // A reader that goes away (`kvgps watch | head -1`) ends the command
  // through a failed write, so it still detaches.
  std::signal(SIGPIPE, SIG_IGN);
  StopSignals stop;
  std::unique_ptr<EngineLink> link = ConnectOrComplain("watch");
  if (!link) return kExitNoEngine;
  if (!link->IsRunning()) Note("watch", "the receiver is off; waiting ('kvgps on' starts it)");

  LiveView view;
  long shown = 0;
  do {
    GPSFix fix;
    if (!link->GetFix(&fix)) return Fail(kExitNoEngine, "watch", "the engine has ended");
    const bool changed = fix.changedFlags != 0;
    bool written = true;
    if (json) {
      if (changed) written = WriteJson(fix);
    } else {
      written = view.Draw(fix, link->IsRunning());
    }
    if (!written) {
      if (errno == EPIPE) return kExitOk;
      return Fail(kExitFailed, "watch", "cannot write the output: %s", std::strerror(errno));
    }
    if (changed && options.count > 0 && ++shown >= options.count) break;
  } while (stop.Wait(static_cast<int>(options.interval_ms)));
  return kExitOk;
}

}  // namespace kvgps
