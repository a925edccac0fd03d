// The engine's JSON location service beside Debian's gpsd, on the same work.
//
// Each daemon reads its own pseudo terminal, and the benchmark feeds both
// the same NMEA epochs at 10 (or 1) a second, writing each epoch to one and
// half a period later to the other, the first of the two changing every
// ten epochs, so both see the same drift of a busy machine. For 1 and for
// 32 TCP clients of each it times, at every client, the first TPV of each
// epoch from the moment the epoch's last byte went into the terminal. Then
// each daemon's CPU over the run, its resident memory at peak and when
// settled, and the CPU it uses with its clients connected and quiet and no
// receiver data. The figures are what they were on this machine in this
// run; nothing is asserted.
//
//   bench_gpsd_side_by_side [--hz=10|1] [--epochs=N]
//
// N is the epochs timed per client count (default 30 seconds' worth).
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/gpsd/daemon.h"
#include "bench/gpsd/json_watcher.h"
#include "bench/common/process_measure.h"
#include "bench/gpsd/nmea_epoch.h"
#include "contract/engine_registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "tests/common/json_client.h"
#include "tests/common/pty_receiver.h"

namespace kvgps::bench {
namespace {

using testing::PtyReceiver;

constexpr int kClientCounts[] = {1, 32};
// Epochs between changes of which service is written first.
constexpr int kSwapEvery = 10;
constexpr int kIdleSeconds = 5;
constexpr int kStartTimeoutMs = 10000;

// A SIGINT, SIGTERM or SIGHUP ends the run early but cleanly: the loops
// see it (poll returns on it) and the run stops its daemons and removes its
// folder before it dies of the signal.
volatile sig_atomic_t g_stop_signal = 0;
void NoteStop(int sig) { g_stop_signal = sig; }
bool Stopping() { return g_stop_signal != 0; }

// One daemon with its receiver and its clients.
struct Service {
  std::unique_ptr<PtyReceiver> receiver;
  std::unique_ptr<Daemon> daemon;
  int port = 0;
  bool up = false;
  std::vector<std::unique_ptr<JsonWatcher>> watchers;
  int watchers_lost = 0;        // connections the service closed
  std::vector<double> sent_us;  // per epoch index: when its last byte went in; 0: not sent
  std::vector<double> samples;  // latencies of the counted epochs, in us
  int first_counted = 0;        // epochs before this one are warm-up

  // What the run measured, per client count and overall.
  struct Latency {
    double median = 0, p99 = 0;
    size_t timed = 0, expected = 0;
    double lines_per_epoch = 0;  // report lines of any class, per client
  } latency[std::size(kClientCounts)];
  double cpu_seconds = 0;
  long peak_kib = -1, settled_kib = -1, idle_ticks = -1, idle_lines = 0;
};

// Where the epochs sit in time: epoch i is at first_ms + i * period_ms in
// UTC, and is due at the terminal at start_us + i * period_ms (monotonic).
struct Schedule {
  int64_t first_ms;
  int period_ms;
  double start_us;
  int64_t EpochOf(int64_t time_ms) const {
    const int64_t offset = time_ms - first_ms;
    return offset >= 0 && offset % period_ms == 0 ? offset / period_ms : -1;
  }
};

// Reads every client and drains every terminal until `deadline_us`.
void Pump(std::vector<Service*>& services, const Schedule& schedule, double deadline_us) {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<Service*, size_t>> owners;  // watcher index; npos: the terminal
    for (Service* s : services) {
      fds.push_back({s->receiver->master(), POLLIN, 0});
      owners.push_back({s, std::string::npos});
      for (size_t i = 0; i < s->watchers.size(); ++i) {
        fds.push_back({s->watchers[i]->fd(), POLLIN, 0});
        owners.push_back({s, i});
      }
    }
    const double left_us = deadline_us - MonotonicUs();
    if (left_us <= 0 || Stopping()) return;
    poll(fds.data(), fds.size(), static_cast<int>(left_us / 1000) + 1);
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Service* s = owners[k].first;
      const size_t index = owners[k].second;
      if (index == std::string::npos) {
        // What a daemon writes to its receiver, or the echo of a terminal
        // not yet made raw, must not fill the terminal's buffer.
        char drain[512];
        while (read(s->receiver->master(), drain, sizeof drain) > 0) {
        }
        continue;
      }
      auto on_tpv = [s, &schedule](int64_t time_ms, double arrival_us) {
        const int64_t epoch = schedule.EpochOf(time_ms);
        if (epoch < 0 || epoch >= static_cast<int64_t>(s->sent_us.size())) return;
        const double sent = s->sent_us[static_cast<size_t>(epoch)];
        if (sent != 0 && epoch >= s->first_counted) s->samples.push_back(arrival_us - sent);
      };
      if (!s->watchers[index]->Read(on_tpv)) {
        // Closed by the service: no longer read, and counted.
        s->watchers[index].reset();
        s->watchers.erase(s->watchers.begin() + static_cast<ptrdiff_t>(index));
        ++s->watchers_lost;
        break;  // the indices of this poll no longer hold
      }
    }
  }
}

// Writes epochs [first, first + count) to every service on the schedule,
// reading clients in between and for one period after the last.
void Feed(std::vector<Service*>& services, const Schedule& schedule, int first, int count) {
  for (int i = first; i < first + count && !Stopping(); ++i) {
    const bool swapped = (i / kSwapEvery) % 2 == 1;
    for (size_t turn = 0; turn < services.size(); ++turn) {
      Service* s = services[swapped ? services.size() - 1 - turn : turn];
      const double due = schedule.start_us + i * schedule.period_ms * 1000.0 +
                         static_cast<double>(turn) * schedule.period_ms * 1000.0 /
                             static_cast<double>(services.size());
      Pump(services, schedule, due);
      const std::string epoch = EpochSentences(schedule.first_ms + i * schedule.period_ms, i);
      s->receiver->Send(epoch);
      if (s->sent_us.size() <= static_cast<size_t>(i)) s->sent_us.resize(i + 1, 0);
      s->sent_us[i] = MonotonicUs();
    }
  }
  Pump(services, schedule, schedule.start_us + (first + count + 1) * schedule.period_ms * 1000.0);
}

long LinesRead(const Service& s) {
  long total = 0;
  for (const auto& w : s.watchers) total += w->lines();
  return total;
}

bool EveryWatcherHeard(const std::vector<Service*>& services) {
  for (const Service* s : services) {
    for (const auto& w : s->watchers) {
      if (w->last_tpv_ms() < 0) return false;
    }
  }
  return true;
}

// Connects `clients` watchers to each service, warms up until every
// watcher has had a TPV (at least `warm_up` epochs, at most ten seconds'
// worth), then times `counted` epochs. Answers the next epoch index.
int RunPhase(std::vector<Service*>& services, const Schedule& schedule, int phase, int clients,
             int next_epoch, int warm_up, int counted) {
  for (Service* s : services) {
    s->watchers.clear();
    for (int c = 0; c < clients; ++c) {
      if (auto watcher = JsonWatcher::Start(s->port)) s->watchers.push_back(std::move(watcher));
    }
    s->samples.clear();
    s->first_counted = INT32_MAX;
  }
  const int most = 10000 / schedule.period_ms;
  int fed = 0;
  for (bool heard = false; (fed < warm_up || (!heard && fed < most)) && !Stopping(); ++fed) {
    Feed(services, schedule, next_epoch + fed, 1);
    heard = EveryWatcherHeard(services);
  }
  next_epoch += fed;
  std::vector<long> lines;
  for (Service* s : services) {
    s->first_counted = next_epoch;
    lines.push_back(LinesRead(*s));
  }
  Feed(services, schedule, next_epoch, counted);
  for (size_t k = 0; k < services.size(); ++k) {
    Service* s = services[k];
    Service::Latency& l = s->latency[phase];
    l.lines_per_epoch =
        static_cast<double>(LinesRead(*s) - lines[k]) / (static_cast<double>(counted) * clients);
    l.median = Percentile(s->samples, 0.5);
    l.p99 = Percentile(s->samples, 0.99);
    l.timed = s->samples.size();
    l.expected = static_cast<size_t>(counted) * static_cast<size_t>(clients);
  }
  fprintf(stderr, "  %d client(s): %d epochs timed after %d of warm-up\n", clients, counted, fed);
  return next_epoch + counted;
}

// The CPU each service uses with its clients connected and quiet and no
// receiver data, after a second to settle.
void MeasureIdle(std::vector<Service*>& services, const Schedule& schedule) {
  Pump(services, schedule, MonotonicUs() + 1e6);
  std::vector<long> ticks, lines;
  for (Service* s : services) {
    ticks.push_back(CpuTicks(s->daemon->pid()));
    lines.push_back(LinesRead(*s));
  }
  Pump(services, schedule, MonotonicUs() + kIdleSeconds * 1e6);
  for (size_t k = 0; k < services.size(); ++k) {
    Service* s = services[k];
    s->idle_ticks = CpuTicks(s->daemon->pid()) - ticks[k];
    s->idle_lines = LinesRead(*s) - lines[k];
  }
}

bool WaitAccepting(Service* s) {
  for (int waited = 0; waited < kStartTimeoutMs && !Stopping(); waited += 50) {
    if (!s->daemon->Running()) return false;
    if (PortAccepts(s->port)) return true;
    usleep(50 * 1000);
  }
  return false;
}

void PrintLogTail(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
  if (!text.empty()) fprintf(stderr, "%s\n", text.c_str());
}

void StartGpsd(const std::string& dir, Service* gpsd) {
  const std::string program = FindProgram("gpsd");
  if (program.empty()) {
    printf("gpsd is not installed (bash scripts/setup-deps.sh bench): measuring ours alone\n");
    return;
  }
  gpsd->receiver = std::make_unique<PtyReceiver>();
  gpsd->port = testing::FreeLoopbackPort();
  if (!gpsd->receiver->ok() || gpsd->port == 0) return;
  // Its own export segment, so that no other gpsd's clients see our epochs.
  char key[16];
  snprintf(key, sizeof key, "0x%08x", UnusedSegmentKey());
  const std::string log = dir + "/gpsd.log";
  gpsd->daemon = std::make_unique<Daemon>(
      std::vector<std::string>{program, "-N", "-n", "-b", "-S", std::to_string(gpsd->port), "-F",
                               dir + "/gpsd.sock", gpsd->receiver->slave_path()},
      Daemon::Environment{{"GPSD_SHM_KEY", key}}, log);
  gpsd->up = WaitAccepting(gpsd);
  if (!gpsd->up) {
    printf("gpsd did not listen on port %d: measuring ours alone\n", gpsd->port);
    PrintLogTail(log);
  }
}

void StartOurs(const std::string& dir, Service* ours) {
  const std::string home = dir + "/home";
  mkdir(home.c_str(), 0700);
  mkdir((home + "/sys").c_str(), 0700);
  setenv("KVGPS_HOME", home.c_str(), 1);
  // The host's own serial ports stay out: the engine sees only ours.
  setenv("KVGPS_SYSFS_ROOT", (home + "/sys").c_str(), 1);
  ours->receiver = std::make_unique<PtyReceiver>();
  ours->port = testing::FreeLoopbackPort();
  if (!ours->receiver->ok() || ours->port == 0 ||
      !testing::AddPortEntry(u"Bench", u"COM7:", ours->receiver->slave_path())) {
    return;
  }
  {
    RegKey engine = CreateEngineKey();
    WriteRegText(engine.get(), kDeviceValue.name, u"NMEA 0183v2 115200");
    WriteRegText(engine.get(), kOptionValue.name, u"COM7:");
    WriteRegDword(engine.get(), kEnabledValue, 1);
    WriteRegDword(engine.get(), kSoundModeValue, 0);
    WriteRegDword(engine.get(), kGpsdPortValue, static_cast<DWORD>(ours->port));
  }
  const std::string log = dir + "/engine.log";
  ours->daemon = std::make_unique<Daemon>(
      std::vector<std::string>{std::string(KVGPS_BIN_DIR) + "/kvgpseng", "GPSPERSISTENT"},
      Daemon::Environment{}, log);
  ours->up = WaitAccepting(ours);
  if (!ours->up) {
    printf("the engine's JSON service did not listen on port %d: measuring gpsd alone\n",
           ours->port);
    PrintLogTail(log);
  }
}

// "ours / gpsd" when both were measured and gpsd's figure is not zero.
void PrintRow(const char* label, double ours, double gpsd, bool ours_up, bool gpsd_up,
              const char* format = "%12.1f") {
  printf("  %-40s", label);
  char cell[32];
  for (auto [value, up] : {std::pair{ours, ours_up}, std::pair{gpsd, gpsd_up}}) {
    snprintf(cell, sizeof cell, format, value);
    printf("%12s", up ? cell : "-");
  }
  if (ours_up && gpsd_up && gpsd != 0) {
    printf("%12.2f", ours / gpsd);
  } else {
    printf("%12s", "-");
  }
  printf("\n");
}

void PrintTable(const Service& ours, const Service& gpsd, const Schedule& schedule) {
  printf(
      "\nEpochs at %d Hz, written alternately; latency from the epoch's last byte at the\n"
      "terminal to its first TPV at each client\n",
      1000 / schedule.period_ms);
  printf("  %-40s%12s%12s%12s\n", "", "ours", "gpsd", "ours/gpsd");
  const bool a = ours.up, b = gpsd.up;
  for (size_t p = 0; p < std::size(kClientCounts); ++p) {
    const Service::Latency &o = ours.latency[p], &g = gpsd.latency[p];
    char label[64];
    snprintf(label, sizeof label, "%d client(s): TPV median (us)", kClientCounts[p]);
    PrintRow(label, o.median, g.median, a && o.timed, b && g.timed);
    snprintf(label, sizeof label, "%d client(s): TPV p99 (us)", kClientCounts[p]);
    PrintRow(label, o.p99, g.p99, a && o.timed, b && g.timed);
    snprintf(label, sizeof label, "%d client(s): TPVs timed of %zu", kClientCounts[p],
             std::max(o.expected, g.expected));
    PrintRow(label, static_cast<double>(o.timed), static_cast<double>(g.timed), a, b, "%12.0f");
    snprintf(label, sizeof label, "%d client(s): lines per epoch and client", kClientCounts[p]);
    PrintRow(label, o.lines_per_epoch, g.lines_per_epoch, a, b, "%12.2f");
  }
  PrintRow("CPU over the run (s)", ours.cpu_seconds, gpsd.cpu_seconds, a, b, "%12.2f");
  PrintRow("peak resident, VmHWM (KiB)", static_cast<double>(ours.peak_kib),
           static_cast<double>(gpsd.peak_kib), a, b, "%12.0f");
  PrintRow("settled resident, VmRSS (KiB)", static_cast<double>(ours.settled_kib),
           static_cast<double>(gpsd.settled_kib), a, b, "%12.0f");
  char label[64];
  snprintf(label, sizeof label, "idle CPU ticks (%d s, 32 quiet clients)", kIdleSeconds);
  PrintRow(label, static_cast<double>(ours.idle_ticks), static_cast<double>(gpsd.idle_ticks), a, b,
           "%12.0f");
  PrintRow("lines sent while idle", static_cast<double>(ours.idle_lines),
           static_cast<double>(gpsd.idle_lines), a, b, "%12.0f");
  PrintRow("client connections closed by the service", ours.watchers_lost, gpsd.watchers_lost, a, b,
           "%12.0f");
}

int Run(int argc, char** argv) {
  int hz = 10, counted = 0;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--hz=", 5) == 0) {
      hz = atoi(argv[i] + 5);
    } else if (strncmp(argv[i], "--epochs=", 9) == 0) {
      counted = atoi(argv[i] + 9);
    } else {
      fprintf(stderr, "usage: %s [--hz=10|1] [--epochs=N]\n", argv[0]);
      return 2;
    }
  }
  if (hz != 1 && hz != 10) {
    fprintf(stderr, "--hz takes 1 or 10\n");
    return 2;
  }
  if (counted <= 0) counted = 30 * hz;
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, NoteStop);

  std::string dir = std::filesystem::temp_directory_path() / "kvgps-gpsd-bench-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  Service ours, gpsd;
  StartGpsd(dir, &gpsd);
  StartOurs(dir, &ours);
  std::vector<Service*> services;
  for (Service* s : {&ours, &gpsd}) {
    if (s->up) services.push_back(s);
  }
  int status = 1;
  if (!services.empty()) {
    // The epochs' times start at the whole second now, as a receiver's do.
    const int64_t now_ms = static_cast<int64_t>(time(nullptr)) * 1000;
    const Schedule schedule{now_ms, 1000 / hz, MonotonicUs()};
    std::vector<long> ticks;
    for (Service* s : services) ticks.push_back(CpuTicks(s->daemon->pid()));
    int epoch = 0;
    for (size_t p = 0; p < std::size(kClientCounts); ++p) {
      epoch = RunPhase(services, schedule, static_cast<int>(p), kClientCounts[p], epoch,
                       std::max(5, 2 * hz), counted);
    }
    for (size_t k = 0; k < services.size(); ++k) {
      Service* s = services[k];
      s->cpu_seconds = static_cast<double>(CpuTicks(s->daemon->pid()) - ticks[k]) /
                       static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    MeasureIdle(services, schedule);
    for (Service* s : services) {
      s->peak_kib = StatusKiB(s->daemon->pid(), "VmHWM");
      s->settled_kib = StatusKiB(s->daemon->pid(), "VmRSS");
    }
    if (!Stopping()) {
      PrintTable(ours, gpsd, schedule);
      status = 0;
    }
  }
  for (Service* s : {&ours, &gpsd}) {
    s->watchers.clear();
    s->daemon.reset();
  }
  std::filesystem::remove_all(dir);
  if (Stopping()) {
    signal(g_stop_signal, SIG_DFL);
    raise(g_stop_signal);
  }
  return status;
}

}  // namespace
}  // namespace kvgps::bench

int main(int argc, char** argv) { return kvgps::bench::Run(argc, argv); }
