// From the last byte of a sentence at the receiver to the notification at a
// client window, with 32 clients attached and a receiver sending 10 fixes a
// second through a pseudo terminal; beside it the engine's CPU share and
// resident memory, and a bare Unix-socket round trip of the same run.
//
// The engine records the receiver into a GPS log in every other block of
// fixes, so the cost of recording shows as the ratio of the two halves of
// one run, each seeing the same drift of a busy machine.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/gga_sentence.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/window.h"

namespace kvgps {
namespace {

constexpr int kClients = 32;
// Fixes per block; after a first block of warm-up, which neither side
// counts, blocks alternate between recording on and off, six of each.
constexpr int kBlock = 50;
constexpr int kFixes = 13 * kBlock;
constexpr int kIntervalMs = 100;
constexpr UINT kNotify = WM_USER + 9;

double NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

// Median round trip of 40 bytes over a socket pair to an echoing child.
double BareRoundTripUs() {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    char buf[40];
    while (read(sv[1], buf, sizeof buf) == sizeof buf) (void)!write(sv[1], buf, sizeof buf);
    _exit(0);
  }
  std::vector<double> samples;
  char buf[40] = {};
  for (int i = 0; i < 20000; ++i) {
    double t0 = NowUs();
    (void)!write(sv[0], buf, sizeof buf);
    (void)!read(sv[0], buf, sizeof buf);
    samples.push_back(NowUs() - t0);
  }
  close(sv[0]);
  close(sv[1]);
  waitpid(pid, nullptr, 0);
  return Percentile(samples, 0.5);
}

double g_arrival_us;
int g_arrivals;
LRESULT NotifyProc(HWND, UINT msg, WPARAM wp, LPARAM) {
  // Position notifications only; the speed kind has bit 30 set alone.
  if (msg == kNotify && (static_cast<uint32_t>(wp) & 0xC0000000u) != 0x40000000u) {
    ++g_arrivals;
    g_arrival_us = NowUs();
  }
  return 0;
}

long ProcTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int Run() {
  std::string home = std::filesystem::temp_directory_path() / "kvgps-bench-XXXXXX";
  if (!mkdtemp(home.data())) return 1;
  setenv("KVGPS_HOME", home.c_str(), 1);
  setenv("KVGPS_SYSFS_ROOT", (home + "/sys").c_str(), 1);

  int master, slave;
  char slave_name[128];
  if (openpty(&master, &slave, slave_name, nullptr, nullptr) != 0) return 1;
  close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  {
    RegKey port;
    port.Create(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\Bench");
    WriteRegText(port.get(), u"Name", u"COM7:");
    std::string path = slave_name;
    WriteRegText(port.get(), u"DevicePath", std::u16string(path.begin(), path.end()));
    RegKey engine;
    engine.Create(HKEY_LOCAL_MACHINE, kEngineKey);
    WriteRegText(engine.get(), u"Device", u"NMEA 0183v2 4800");
    WriteRegText(engine.get(), u"Option", u"COM7:");
    WriteRegDword(engine.get(), u"Enabled", 1);
    WriteRegDword(engine.get(), u"SoundMode", 0);
  }

  pid_t engine = fork();
  if (engine == 0) {
    std::string program = std::string(KVGPS_BIN_DIR) + "/kvgpseng";
    execl(program.c_str(), "kvgpseng", "GPSPERSISTENT", static_cast<char*>(nullptr));
    _exit(127);
  }
  HWND hwnd = 0;
  for (int i = 0; i < 500 && !hwnd; ++i) {
    usleep(10000);
    hwnd = FindWindowW(nullptr, u"GPS Engine (364)");
  }
  if (!hwnd || SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0) != 1) {
    usleep(300000);
    if (!hwnd || SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0) != 1) {
      fprintf(stderr, "engine or receiver did not come up\n");
      kill(engine, SIGKILL);
      return 1;
    }
  }

  WNDCLASSW wc{NotifyProc, u"BenchClient"};
  RegisterClassW(&wc);
  HWND target =
      CreateWindowExW(0, u"BenchClient", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  std::vector<LRESULT> ids;
  for (int i = 0; i < kClients; ++i) ids.push_back(SendMessageW(hwnd, GPSM_ATTACH, 0, 0));
  // Every client asks for notifications; this window stands for the last.
  HWND others = CreateWindowExW(0, u"EDIT", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  for (int i = 0; i < kClients; ++i) {
    SendMessageW(hwnd, GPSM_SETNOTIFYWINDOW, static_cast<WPARAM>(ids[i]),
                 i == kClients - 1 ? target : others);
    SendMessageW(hwnd, GPSM_SETNOTIFYMESSAGE, static_cast<WPARAM>(ids[i]), kNotify);
  }

  int loop_fd = GetMessageLoopFd();
  std::vector<double> latencies;
  std::vector<double> by_recording[2];  // [0] off, [1] on
  long ticks0 = ProcTicks(engine);
  double wall0 = NowUs();
  for (int i = 0; i < kFixes; ++i) {
    const bool recording = (i / kBlock) % 2 == 1;
    if (i % kBlock == 0) {
      if (recording && SendMessageW(hwnd, GPSM_STARTRECORDING, 0, 0) != 1) {
        fprintf(stderr, "the engine did not start recording\n");
        kill(engine, SIGKILL);
        return 1;
      }
      if (!recording) SendMessageW(hwnd, GPSM_STOPRECORDING, 0, 0);
    }
    double next = wall0 + (i + 1) * kIntervalMs * 1000.0;
    std::string s = bench::GgaSentence(i);
    int before = g_arrivals;
    (void)!write(master, s.data(), s.size());
    double sent = NowUs();
    while (g_arrivals == before && NowUs() - sent < 1e6) {
      pollfd p{loop_fd, POLLIN, 0};
      poll(&p, 1, 50);
      PumpMessages();
      char drain[256];
      while (read(master, drain, sizeof drain) > 0) {
      }
    }
    if (g_arrivals > before) {
      latencies.push_back(g_arrival_us - sent);
      if (i >= kBlock) by_recording[recording].push_back(g_arrival_us - sent);
    }
    if ((i + 1) % 50 == 0) fprintf(stderr, "  %d of %d fixes sent\n", i + 1, kFixes);
    while (NowUs() < next) {
      pollfd p{loop_fd, POLLIN, 0};
      poll(&p, 1, 5);
      PumpMessages();
    }
  }
  double wall = (NowUs() - wall0) / 1e6;
  double cpu = static_cast<double>(ProcTicks(engine) - ticks0) / sysconf(_SC_CLK_TCK);
  long rss = RssKb(engine);
  kill(engine, SIGTERM);
  waitpid(engine, nullptr, 0);
  double bare = BareRoundTripUs();
  // What the recording blocks wrote, so a run that recorded nothing shows.
  uintmax_t log_bytes = 0, logs = 0;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(home + "/fs/My Documents/GPS Log", ec)) {
    log_bytes += entry.file_size(ec);
    ++logs;
  }
  std::filesystem::remove_all(home);

  if (by_recording[0].empty() || by_recording[1].empty()) {
    fprintf(stderr, "no notification arrived\n");
    return 1;
  }
  double median = Percentile(latencies, 0.5), p99 = Percentile(latencies, 0.99);
  printf("fixes sent %d, notifications timed %zu, clients %d\n", kFixes, latencies.size(),
         kClients);
  printf("receiver byte -> client notification: median %.1f us, p99 %.1f us\n", median, p99);
  const double off_median = Percentile(by_recording[0], 0.5);
  const double off_p99 = Percentile(by_recording[0], 0.99);
  const double on_median = Percentile(by_recording[1], 0.5);
  const double on_p99 = Percentile(by_recording[1], 0.99);
  printf("recording off (%zu fixes): median %.1f us, p99 %.1f us\n", by_recording[0].size(),
         off_median, off_p99);
  printf("recording on  (%zu fixes): median %.1f us, p99 %.1f us\n", by_recording[1].size(),
         on_median, on_p99);
  printf("ratio recording on / off: median %.2f, p99 %.2f (target <= 1.1)\n",
         on_median / off_median, on_p99 / off_p99);
  printf("logs written %ju, %ju bytes\n", logs, log_bytes);
  printf("bare Unix-socket round trip (same run): median %.1f us\n", bare);
  printf("ratio median / bare round trip: %.1f, p99 / bare: %.1f\n", median / bare, p99 / bare);
  printf("engine CPU share: %.2f %% of one core over %.1f s\n", 100.0 * cpu / wall, wall);
  printf("engine resident memory: %ld KiB\n", rss);
  return 0;
}

}  // namespace
}  // namespace kvgps

int main() { return kvgps::Run(); }
