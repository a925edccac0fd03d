// What publishing positions to an MQTT broker costs the engine, on three
// engines that run side by side, each in a home of its own with its own
// pseudo-terminal receiver:
//  - "off" publishes nothing;
//  - "on" publishes every fix to Debian's mosquitto broker on loopback;
//  - "stuck" publishes every fix to a broker that takes the connection and
//    never answers again (tests/mqtt/fake_broker.py, "silent").
// All receivers get the same sentence, written one right after the other,
// first at 10 fixes a second, then at 1. For each engine it times the
// position notification at a client window from the moment the sentence's
// last byte went into the terminal, and takes the engine's CPU, the CPU of
// its publisher thread ("kvgps-mqtt") and its resident memory. Then, in this
// process, a publisher drains a queue of kDrainPositions left by an outage
// into the real broker, timed. Nothing is asserted; it fails only when
// something did not work at all.
//
//   bench_mqtt_cost [--fixes=N]
//
// N is the fixes timed at 10 a second after the warm-up (default 400); a
// tenth as many are timed at 1 a second.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/gga_sentence.h"
#include "bench/common/process_measure.h"
#include "bench/share/engine_side.h"
#include "contract/engine_registry.h"
#include "engine/mqtt/mqtt_publisher.h"
#include "engine/mqtt/position_queue.h"
#include "tests/common/pty_receiver.h"
#include "tests/mqtt/test_broker.h"

namespace kvgps::bench {
namespace {

using testing::PtyReceiver;

constexpr int kWarmUpFixes = 20;
constexpr int kDefaultFixes = 400;
constexpr int kStartTimeoutMs = 10000;
constexpr int kDrainPositions = 20000;

struct Engine {
  explicit Engine(const char* engine_name) : name(engine_name) {}
  const char* name;
  PtyReceiver receiver;
  std::unique_ptr<EngineSide> side;
  std::vector<double> sent_us;
  int awaited = -1;
  std::vector<double> latency_us;
  bool gone = false;
};

// CPU seconds of the engine's thread named `comm`, in clock ticks' steps;
// 0 when it has none.
double ThreadCpuSeconds(pid_t pid, const char* comm) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream name(task.path() / "comm");
    std::string line;
    if (!std::getline(name, line) || line != comm) continue;
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(f);
    }
    return static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
  }
  return 0;
}

void TakeArrivals(Engine* e, bool counted) {
  std::vector<double> arrivals;
  e->gone = !e->side->ReadArrivals(&arrivals);
  for (double t : arrivals) {
    if (e->awaited >= 0 && t >= e->sent_us[e->awaited]) {
      if (counted) e->latency_us.push_back(t - e->sent_us[e->awaited]);
      e->awaited = -1;
    }
  }
}

void Pump(std::vector<Engine*>& engines, double deadline_us, bool counted) {
  for (;;) {
    const double left_us = deadline_us - MonotonicUs();
    if (left_us <= 0) return;
    std::vector<pollfd> fds;
    for (Engine* e : engines) {
      fds.push_back({e->gone ? -1 : e->side->fd(), POLLIN, 0});
      fds.push_back({e->receiver.master(), POLLIN, 0});
    }
    poll(fds.data(), fds.size(), static_cast<int>(left_us / 1000) + 1);
    size_t k = 0;
    for (Engine* e : engines) {
      if (fds[k++].revents) TakeArrivals(e, counted);
      if (fds[k++].revents) {
        char drain[512];
        while (read(e->receiver.master(), drain, sizeof drain) > 0) {
        }
      }
    }
  }
}

// Sends `fixes` sentences at `hz`, from sentence `first` on; the first
// kWarmUpFixes are not counted. Prints each engine's figures.
void Phase(std::vector<Engine*>& engines, int first, int fixes, int hz) {
  const double period_us = 1e6 / hz;
  for (Engine* e : engines) {
    e->latency_us.clear();
    e->sent_us.assign(first + fixes, 0);
  }
  const double start_us = MonotonicUs() + 200 * 1000.0;
  double wall0 = 0;
  std::vector<double> cpu0(engines.size()), thread0(engines.size());
  for (int i = 0; i < fixes; ++i) {
    const bool counted = i > kWarmUpFixes;
    Pump(engines, start_us + i * period_us, counted);
    if (i == kWarmUpFixes) {
      wall0 = MonotonicUs();
      for (size_t k = 0; k < engines.size(); ++k) {
        cpu0[k] = CpuSeconds(engines[k]->side->engine_pid());
        thread0[k] = ThreadCpuSeconds(engines[k]->side->engine_pid(), "kvgps-mqtt");
      }
    }
    const std::string sentence = GgaSentence(first + i);
    for (size_t turn = 0; turn < engines.size(); ++turn) {
      Engine* e = engines[(i + turn) % engines.size()];
      e->receiver.Send(sentence);
      e->sent_us[first + i] = MonotonicUs();
      e->awaited = first + i;
    }
  }
  Pump(engines, start_us + fixes * period_us, true);
  const double wall = (MonotonicUs() - wall0) / 1e6;
  printf("%d fixes a second, %d timed over %.1f s:\n", hz, fixes - kWarmUpFixes, wall);
  const Engine* off = engines[0];
  const double off_median = Percentile(off->latency_us, 0.5);
  const double off_p99 = Percentile(off->latency_us, 0.99);
  for (size_t k = 0; k < engines.size(); ++k) {
    const Engine* e = engines[k];
    const pid_t pid = e->side->engine_pid();
    const double cpu = CpuSeconds(pid) - cpu0[k];
    const double thread = ThreadCpuSeconds(pid, "kvgps-mqtt") - thread0[k];
    const double median = Percentile(e->latency_us, 0.5), p99 = Percentile(e->latency_us, 0.99);
    printf("  %-5s notification median %7.1f us (%.2f of off), p99 %8.1f us (%.2f of off); "
           "engine CPU %.2f %%, publisher thread %.2f %%; resident %ld KiB\n",
           e->name, median, median / off_median, p99, p99 / off_p99, 100 * cpu / wall,
           100 * thread / wall, StatusKiB(pid, "VmRSS"));
  }
}

// A publisher in this process drains kDrainPositions queued during an
// outage into the broker; positions per second.
double DrainRate(const std::string& dir, uint16_t port) {
  const std::string path = dir + "/drain.sqlite3";
  std::string why;
  {
    auto queue = PositionQueue::Open(path, true, &why);
    if (!queue) return 0;
    std::vector<QueuedPosition> rows;
    for (int i = 0; i < kDrainPositions; ++i) {
      rows.push_back({0, 1796793132 + i,
                      "{\"_type\":\"location\",\"tid\":\"bn\",\"tst\":" + std::to_string(1796793132 + i) +
                          ",\"lat\":52.52000,\"lon\":13.40500,\"alt\":34,\"vel\":12,\"cog\":270}"});
    }
    queue->Push(rows, kDrainPositions);
  }
  MqttOptions options;
  options.url = "mqtt://127.0.0.1:" + std::to_string(port);
  options.broker = *ParseBrokerUrl(options.url, &why);
  options.topic = "owntracks/bench/drain";
  options.client_id = "kvgps-bench-drain";
  options.tid = "bn";
  options.queue_limit = kDrainPositions;
  options.queue_path = path;
  const double t0 = MonotonicUs();
  auto publisher = MqttPublisher::Start(options, &why);
  auto reader = PositionQueue::Open(path, false, &why);
  if (!publisher || !reader) return 0;
  if (!testing::WaitFor([&] { return reader->Status().queued == 0; }, 300)) return 0;
  return kDrainPositions / ((MonotonicUs() - t0) / 1e6);
}

int Main(int argc, char** argv) {
  const int timed = FixesToTime(argc, argv, kDefaultFixes);
  if (timed == 0) return 2;
  signal(SIGPIPE, SIG_IGN);
  std::string dir = std::filesystem::temp_directory_path() / "kvgps-mqtt-bench-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  testing::TestBroker broker(dir);
  if (!broker.Start()) {
    fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  const uint16_t silent_port = testing::FreeLoopbackPort();
  pid_t silent = testing::SpawnLogged({"python3", KVGPS_SOURCE_DIR "/tests/mqtt/fake_broker.py",
                                       std::to_string(silent_port), "silent", dir + "/silent.count"},
                                      dir + "/silent.out");
  if (!testing::WaitFor([&] { return testing::Accepts(silent_port); })) return 1;

  Engine off("off"), on("on"), stuck("stuck");
  std::vector<Engine*> engines = {&off, &on, &stuck};
  for (Engine* e : engines) {
    EngineSide::Settings settings{e->receiver.slave_path(), {}, {}};
    if (e != &off) {
      const uint16_t port = e == &on ? broker.port() : silent_port;
      const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
      settings.texts = {{kMqttUrlValue.name, std::u16string(url.begin(), url.end())}};
    }
    std::string error;
    e->side = EngineSide::Start(settings, kStartTimeoutMs, &error);
    if (!e->side) {
      fprintf(stderr, "engine \"%s\": %s\n", e->name, error.c_str());
      return 1;
    }
    fprintf(stderr, "  engine \"%s\": process %d\n", e->name, e->side->engine_pid());
  }
  Phase(engines, 0, kWarmUpFixes + timed, 10);
  Phase(engines, kWarmUpFixes + timed, kWarmUpFixes + timed / 10, 1);
  bool worked = true;
  for (Engine* e : engines) worked = worked && !e->gone && !e->latency_us.empty();
  for (Engine* e : engines) e->side.reset();
  testing::StopProcess(&silent, SIGKILL);

  const double rate = DrainRate(dir, broker.port());
  printf("queue drained after an outage: %d positions at %.0f a second\n", kDrainPositions, rate);
  broker.Stop();
  std::filesystem::remove_all(dir);
  if (!worked || rate == 0) fprintf(stderr, "an engine ended or notified nothing, or no drain\n");
  return worked && rate > 0 ? 0 : 1;
}

}  // namespace
}  // namespace kvgps::bench

int main(int argc, char** argv) { return kvgps::bench::Main(argc, argv); }
