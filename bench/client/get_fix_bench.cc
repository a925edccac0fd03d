// GetFix from one of 32 attached clients of a real engine, beside a bare
// Unix-socket round trip of one message frame measured in the same run;
// and the first connect of a client, which starts the engine.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/ratio_report.h"
#include "client/engine_link.h"
#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "platform/shared_block.h"

namespace kvgps {
namespace {

constexpr int kClients = 32;
constexpr size_t kFrame = 40;  // one message on the window layer's wire

void BM_BareSocketRoundTrip(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  const pid_t echo = fork();
  if (echo == 0) {
    close(sv[0]);
    char frame[kFrame];
    while (read(sv[1], frame, kFrame) == kFrame && write(sv[1], frame, kFrame) == kFrame) {
    }
    _exit(0);
  }
  close(sv[1]);
  char frame[kFrame] = {1};
  for (auto _ : state) {
    if (write(sv[0], frame, kFrame) != kFrame || read(sv[0], frame, kFrame) != kFrame) abort();
  }
  close(sv[0]);
  waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

bool EngineRuns() { return static_cast<bool>(SharedBlock::Open(kHwndMapName)); }

void WaitForEngineEnd() {
  while (EngineRuns()) usleep(1000);
}

void BM_GetFixWith32Clients(benchmark::State& state) {
  std::vector<std::unique_ptr<EngineLink>> links;
  for (int i = 0; i < kClients; ++i) {
    links.push_back(EngineLink::Connect());
    if (!links.back()) abort();
  }
  // The simulator feeds the engine a new fix every second meanwhile.
  EngineLink* link = links.front().get();
  if (!link->SelectDevice(0, 0) || !link->SetRunning(true)) abort();
  GPSFix fix;
  for (auto _ : state) {
    if (!link->GetFix(&fix)) abort();
  }
  links.clear();
  WaitForEngineEnd();
}
BENCHMARK(BM_GetFixWith32Clients)->UseRealTime();

// Connect with no engine running: start the engine, wait for it, attach.
void BM_FirstConnect(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<EngineLink> link = EngineLink::Connect();
    if (!link) abort();
    state.PauseTiming();
    link.reset();
    WaitForEngineEnd();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstConnect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kvgps

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string home = fs::temp_directory_path() / "kvgps-bench-XXXXXX";
  if (!mkdtemp(home.data())) return 1;
  setenv("KVGPS_HOME", home.c_str(), 1);
  // The engine the link starts sees no serial ports of this machine.
  const std::string sys = home + "/sys";
  mkdir(sys.c_str(), 0700);
  setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
  kvgps::bench::AddRatio("GetFix, 32 clients / bare socket", "BM_GetFixWith32Clients/real_time",
                         "BM_BareSocketRoundTrip/real_time", 2.0);
  int rc = kvgps::bench::RunBenchmarksWithRatios(argc, argv);
  fs::remove_all(home);
  return rc;
}
