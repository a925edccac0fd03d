// What sharing the receiver's NMEA costs the engine, measured on two
// engines that run side by side, each in a home of its own with its own
// pseudo-terminal receiver:
//  - "on" opens 4 virtual ports, of which 2 are read as fast as lines come
//    and 2 are held open and never read, and a loopback TCP stream with one
//    reader;
//  - "off" shares nothing.
// Both receivers get the same sentence at 10 fixes a second, written one
// right after the other, the first of the two changing with every fix, so
// both engines see the same moments of a busy machine. For each engine it
// times the position notification at a client window from the moment the
// sentence's last byte went into the terminal, and takes the engine's CPU
// over the timed fixes; for "on" also the first byte of the same sentence
// on each read port and on the TCP stream. The ratios on/off are what we
// watch; nothing is asserted. It fails only when something did not work at
// all: an engine that did not come up, or a share that carried nothing.
//
//   bench_share_cost [--fixes=N]
//
// N is the fixes timed after the warm-up (default 400).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/common/gga_sentence.h"
#include "bench/common/process_measure.h"
#include "bench/share/engine_side.h"
#include "bench/share/timed_line_reader.h"
#include "contract/engine_registry.h"
#include "contract/virtual_ports.h"
#include "tests/common/json_client.h"
#include "tests/common/pty_receiver.h"

namespace kvgps::bench {
namespace {

using testing::PtyReceiver;

constexpr int kIntervalMs = 100;
constexpr int kWarmUpFixes = 20;
constexpr int kDefaultFixes = 400;
constexpr int kVirtualPorts = 4;
constexpr int kReadPorts = 2;  // ports 0 and 1; the others are held open unread
constexpr int kStartTimeoutMs = 10000;

// One engine, its receiver, and what the run saw of it.
struct Engine {
  explicit Engine(const char* engine_name) : name(engine_name) {}
  const char* name;
  PtyReceiver receiver;
  std::unique_ptr<EngineSide> side;
  std::vector<double> sent_us;  // per fix: when its last byte went in; 0: not yet
  int awaited = -1;             // the last fix sent, until its notification comes
  std::vector<double> latency_us;
  // Notifications no fix could be given: one that came before the benchmark
  // read the clock after its write (it lost the processor in between), or
  // after the next fix went in.
  int unmatched = 0;
  bool gone = false;  // its side ended before the run did
  double cpu_seconds = 0;
};

// A reader of the "on" engine's share and the latencies it saw.
struct ShareReader {
  ShareReader(std::string reader_name, UniqueFd fd)
      : name(std::move(reader_name)), reader(std::make_unique<TimedLineReader>(std::move(fd))) {}
  std::string name;
  std::unique_ptr<TimedLineReader> reader;
  std::vector<double> latency_us;
  long foreign_lines = 0;  // lines the receiver never sent
  bool closed = false;
};

// The share's readers, and the ports held open beside them.
struct ShareReaders {
  std::vector<ShareReader> readers;
  std::vector<UniqueFd> held;
};

struct Run {
  int fixes = 0;       // warm-up included
  Engine* engines[2];  // on, off
  ShareReaders* share;
  std::unordered_map<std::string, int> fix_of_line;
};

bool Counted(int fix) { return fix >= kWarmUpFixes; }

void TakeArrivals(Engine* e) {
  std::vector<double> arrivals;
  e->gone = !e->side->ReadArrivals(&arrivals);
  for (double t : arrivals) {
    if (e->awaited >= 0 && t >= e->sent_us[e->awaited]) {
      if (Counted(e->awaited)) e->latency_us.push_back(t - e->sent_us[e->awaited]);
      e->awaited = -1;
    } else {
      ++e->unmatched;
    }
  }
}

void TakeLines(const Run& run, ShareReader* r) {
  const bool open = r->reader->Read([&](std::string_view line, double first_byte_us) {
    auto it = run.fix_of_line.find(std::string(line));
    if (it == run.fix_of_line.end()) {
      ++r->foreign_lines;
      return;
    }
    const double sent = run.engines[0]->sent_us[it->second];
    if (Counted(it->second) && sent != 0) r->latency_us.push_back(first_byte_us - sent);
  });
  r->closed = !open;
}

// Takes notifications and share lines as they come, and drains what the
// engines write to their receivers, until `deadline_us`.
void Pump(Run* run, double deadline_us) {
  for (;;) {
    const double left_us = deadline_us - MonotonicUs();
    if (left_us <= 0) return;
    std::vector<pollfd> fds;
    for (Engine* e : run->engines) {
      fds.push_back({e->gone ? -1 : e->side->fd(), POLLIN, 0});
      fds.push_back({e->receiver.master(), POLLIN, 0});
    }
    for (ShareReader& r : run->share->readers) {
      if (!r.closed) fds.push_back({r.reader->fd(), POLLIN, 0});
    }
    poll(fds.data(), fds.size(), static_cast<int>(left_us / 1000) + 1);
    size_t k = 0;
    for (Engine* e : run->engines) {
      if (fds[k++].revents) TakeArrivals(e);
      if (fds[k++].revents) {
        char drain[512];
        while (read(e->receiver.master(), drain, sizeof drain) > 0) {
        }
      }
    }
    for (ShareReader& r : run->share->readers) {
      if (!r.closed && fds[k++].revents) TakeLines(*run, &r);
    }
  }
}

void Feed(Run* run) {
  const double start_us = MonotonicUs() + 200 * 1000.0;
  double wall0 = 0;
  double cpu0[2] = {};
  for (int i = 0; i < run->fixes; ++i) {
    Pump(run, start_us + i * kIntervalMs * 1000.0);
    if (i == kWarmUpFixes) {
      wall0 = MonotonicUs();
      for (int k = 0; k < 2; ++k) cpu0[k] = CpuSeconds(run->engines[k]->side->engine_pid());
    }
    const std::string sentence = GgaSentence(i);
    for (int turn = 0; turn < 2; ++turn) {
      Engine* e = run->engines[(i + turn) % 2];
      e->receiver.Send(sentence);
      e->sent_us[i] = MonotonicUs();
      e->awaited = i;
    }
    if ((i + 1) % 100 == 0) fprintf(stderr, "  %d of %d fixes sent\n", i + 1, run->fixes);
  }
  // The last fix's notifications and lines, one period later.
  Pump(run, start_us + run->fixes * kIntervalMs * 1000.0);
  const double wall = (MonotonicUs() - wall0) / 1e6;
  for (int k = 0; k < 2; ++k) {
    Engine* e = run->engines[k];
    e->cpu_seconds = CpuSeconds(e->side->engine_pid()) - cpu0[k];
    fprintf(stderr, "  %s: %.3f s of CPU in %.1f s\n", e->name, e->cpu_seconds, wall);
  }
}

UniqueFd OpenPort(const std::string& home, int index, bool raw) {
  const std::string path = home + "/dev/" + VirtualPortName(index);
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd && raw) {
    termios tio;
    if (tcgetattr(fd.get(), &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(fd.get(), TCSANOW, &tio);
    }
  }
  return fd;
}

UniqueFd ConnectTcp(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return UniqueFd();
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

// Opens the on engine's ports and connects to its stream; false, with the
// reason on stderr, when one of them cannot be had.
bool OpenShare(const std::string& home, uint16_t tcp_port, ShareReaders* share) {
  for (int i = 0; i < kVirtualPorts; ++i) {
    UniqueFd fd = OpenPort(home, i, i < kReadPorts);
    if (!fd) {
      fprintf(stderr, "%s cannot be opened: %s\n", VirtualPortName(i).c_str(), strerror(errno));
      return false;
    }
    if (i < kReadPorts) {
      share->readers.emplace_back(VirtualPortName(i), std::move(fd));
    } else {
      share->held.push_back(std::move(fd));
    }
  }
  UniqueFd tcp = ConnectTcp(tcp_port);
  if (!tcp) {
    fprintf(stderr, "the NMEA stream on port %u does not answer: %s\n", tcp_port, strerror(errno));
    return false;
  }
  share->readers.emplace_back("TCP stream", std::move(tcp));
  return true;
}

void PrintRow(const char* label, double off, double on, const char* format, bool ratio,
              const char* target = "") {
  char a[32], b[32];
  snprintf(a, sizeof a, format, off);
  snprintf(b, sizeof b, format, on);
  printf("  %-36s%12s%12s", label, a, b);
  if (ratio && off > 0) printf("%10.2f%s", on / off, target);
  printf("\n");
}

void PrintReport(const Run& run, int timed) {
  const Engine& off = *run.engines[1];
  const Engine& on = *run.engines[0];
  const double seconds = timed * kIntervalMs / 1000.0;
  printf("Two engines side by side, one GGA at %d fixes/s, %d fixes timed after %d of warm-up\n",
         1000 / kIntervalMs, timed, kWarmUpFixes);
  printf(
      "on: %d virtual ports (%d read, %d held open unread), a loopback TCP stream with one "
      "reader; off: no share\n\n",
      kVirtualPorts, kReadPorts, kVirtualPorts - kReadPorts);
  printf("  %-36s%12s%12s%10s\n", "receiver byte -> notification", "off", "on", "on/off");
  const char* target = "  (target <= 1.1)";
  PrintRow("median (us)", Percentile(off.latency_us, 0.5), Percentile(on.latency_us, 0.5), "%.1f",
           true, target);
  PrintRow("p99 (us)", Percentile(off.latency_us, 0.99), Percentile(on.latency_us, 0.99), "%.1f",
           true, target);
  PrintRow("notifications timed", static_cast<double>(off.latency_us.size()),
           static_cast<double>(on.latency_us.size()), "%.0f", false);
  PrintRow("notifications not matched to a fix", off.unmatched, on.unmatched, "%.0f", false);
  PrintRow("engine CPU over the timed fixes (ms)", 1000 * off.cpu_seconds, 1000 * on.cpu_seconds,
           "%.1f", true, target);
  PrintRow("engine CPU share (% of a core)", 100 * off.cpu_seconds / seconds,
           100 * on.cpu_seconds / seconds, "%.3f", false);

  printf("\n  %-36s%12s%12s%10s%10s\n", "receiver byte -> first byte, on", "median (us)",
         "p99 (us)", "timed", "foreign");
  for (const ShareReader& r : run.share->readers) {
    printf("  %-36s%12.1f%12.1f%10zu%10ld%s\n", r.name.c_str(), Percentile(r.latency_us, 0.5),
           Percentile(r.latency_us, 0.99), r.latency_us.size(), r.foreign_lines,
           r.closed ? "  (closed by the engine)" : "");
  }
  for (size_t i = 0; i < run.share->held.size(); ++i) {
    int waiting = 0;
    ioctl(run.share->held[i].get(), FIONREAD, &waiting);
    printf("  %-36s%d bytes waiting unread\n",
           VirtualPortName(kReadPorts + static_cast<int>(i)).c_str(), waiting);
  }
}

int Main(int argc, char** argv) {
  const int timed = FixesToTime(argc, argv, kDefaultFixes);
  if (timed == 0) return 2;
  signal(SIGPIPE, SIG_IGN);
  Engine on("on"), off("off");
  const uint16_t tcp_port = testing::FreeLoopbackPort();
  if (!on.receiver.ok() || !off.receiver.ok() || tcp_port == 0) {
    fprintf(stderr, "no pseudo terminal or no free port\n");
    return 1;
  }
  for (Engine* e : {&off, &on}) {
    EngineSide::Settings settings{e->receiver.slave_path(), {}, {}};
    if (e == &on) {
      settings.dwords = {{kVirtualPortsValue, kVirtualPorts}, {kNmeaTcpPortValue, tcp_port}};
    }
    std::string error;
    e->side = EngineSide::Start(settings, kStartTimeoutMs, &error);
    if (!e->side) {
      fprintf(stderr, "engine \"%s\": %s\n", e->name, error.c_str());
      return 1;
    }
    // For a profiler to attach to.
    fprintf(stderr, "  engine \"%s\": process %d\n", e->name, e->side->engine_pid());
  }
  ShareReaders share;
  if (!OpenShare(on.side->home(), tcp_port, &share)) return 1;

  Run run{kWarmUpFixes + timed, {&on, &off}, &share, {}};
  for (int i = 0; i < run.fixes; ++i) {
    std::string line = GgaSentence(i);
    line.resize(line.size() - 2);  // CR LF
    run.fix_of_line[line] = i;
  }
  for (Engine* e : run.engines) e->sent_us.assign(run.fixes, 0);
  Feed(&run);
  PrintReport(run, timed);

  bool worked = !on.latency_us.empty() && !off.latency_us.empty() && !on.gone && !off.gone;
  for (const ShareReader& r : share.readers) worked = worked && !r.latency_us.empty();
  if (!worked) {
    fprintf(stderr, "an engine ended or notified nothing, or the share carried nothing\n");
  }
  return worked ? 0 : 1;
}

}  // namespace
}  // namespace kvgps::bench

int main(int argc, char** argv) { return kvgps::bench::Main(argc, argv); }
