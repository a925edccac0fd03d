// What processes of the engine's own user can make it hold: its resident
// memory with 100 connections each holding an unfinished 16 MiB copy, and
// with 1 000 slow connections, before, during and after; and its CPU use
// while it has no descriptor left to accept with.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract/engine_messages.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/hostile_peers.h"

namespace kvgps {
namespace {

using testing::EngineProcess;
using testing::HostilePeer;

constexpr int kMeasureSeconds = 3;

// Lets the engine take in what was sent, then reads its memory.
long SettledRssKiB(pid_t pid) {
  long last = -1, now = testing::ResidentKiB(pid);
  for (int i = 0; i < 50 && now != last; ++i) {
    usleep(100 * 1000);
    last = now;
    now = testing::ResidentKiB(pid);
  }
  return now;
}

bool Answers(HWND hwnd) { return SendMessageW(hwnd, GPSM_GETSOUNDMODE, 0, 0) == 1; }

// Runs `attackers` hostile peers with `body`, printing the engine's memory
// before, while they hold and after they are gone.
void MeasureMemory(const char* what, EngineProcess* engine, HWND hwnd, int attackers,
                   const std::function<int()>& body) {
  long before = SettledRssKiB(engine->pid());
  std::vector<std::unique_ptr<HostilePeer>> peers;
  for (int i = 0; i < attackers; ++i) peers.push_back(std::make_unique<HostilePeer>(body));
  int held = 0;
  for (auto& peer : peers) held += std::max(0, peer->WaitHolding());
  long during = SettledRssKiB(engine->pid());
  bool answered = Answers(hwnd);
  for (auto& peer : peers) peer->Release();
  long after = SettledRssKiB(engine->pid());
  printf("%-34s %6d %10ld %10ld %10ld   %s\n", what, held, before, during, after,
         answered ? "yes" : "NO");
}

// The engine's CPU share while its descriptors have run out.
void MeasureDescriptorLimit(EngineProcess* engine, HWND hwnd) {
  int open = testing::OpenDescriptors(engine->pid());
  rlimit low{static_cast<rlim_t>(open + 8), static_cast<rlim_t>(open + 8)};
  rlimit previous{};
  if (prlimit(engine->pid(), RLIMIT_NOFILE, &low, &previous) != 0) {
    printf("descriptor limit: prlimit refused\n");
    return;
  }
  HostilePeer peer([hwnd] { return testing::HoldSilentConnections(hwnd, 40); });
  peer.WaitHolding();
  sleep(1);
  long ticks = testing::CpuTicks(engine->pid());
  sleep(kMeasureSeconds);
  ticks = testing::CpuTicks(engine->pid()) - ticks;
  double share = 100.0 * ticks / sysconf(_SC_CLK_TCK) / kMeasureSeconds;
  bool answered = Answers(hwnd);
  peer.Release();
  prlimit(engine->pid(), RLIMIT_NOFILE, &previous, nullptr);
  printf(
      "engine CPU at the descriptor limit (%d open): %.1f %% of a core over %d s "
      "(%ld ticks); connected client answered: %s\n",
      open + 8, share, kMeasureSeconds, ticks, answered ? "yes" : "NO");
}

int Run() {
  std::string home = std::filesystem::temp_directory_path() / "kvgps-bench-XXXXXX";
  if (!mkdtemp(home.data())) return 1;
  setenv("KVGPS_HOME", home.c_str(), 1);
  std::string sys = home + "/sys";
  mkdir(sys.c_str(), 0700);
  setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
  int status = 1;
  {
    EngineProcess engine("GPSPERSISTENT");
    if (HWND hwnd = engine.WaitReady()) {
      printf("%-34s %6s %10s %10s %10s   %s\n", "engine RSS in KiB", "conns", "before", "holding",
             "after", "answers");
      MeasureMemory("100 unfinished 16 MiB copies", &engine, hwnd, 1,
                    [hwnd] { return testing::HoldIncompleteCopies(hwnd, 100, 16u << 20); });
      MeasureMemory("1 000 slow connections (20 procs)", &engine, hwnd, 20,
                    [hwnd] { return testing::HoldSlowConnections(hwnd, 50); });
      MeasureDescriptorLimit(&engine, hwnd);
      PostMessageW(hwnd, WM_DESTROY, 0, 0);
      engine.WaitExit();
      status = 0;
    } else {
      fprintf(stderr, "the engine did not come up\n");
    }
  }
  std::filesystem::remove_all(home);
  return status;
}

}  // namespace
}  // namespace kvgps

int main() { return kvgps::Run(); }
