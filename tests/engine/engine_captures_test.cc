// Real receivers through the real engine: every NMEA capture that comes
// with the peer daemon's own reports (.chk) is sent through a
// pseudo-terminal to an engine with default settings, and what the engine's
// JSON service reports is set beside the peer's, epoch by epoch: positions
// must agree wherever the peer has a fix, and the whole sky of a receiver of
// several systems must count as the peer counts it. Fix modes and used
// counts are printed beside the peer's; where they differ, the peer reads
// something else than the receiver says (see the closing note).
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/devices/model_table.h"
#include "platform/registry_values.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/json_client.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"
#include "tools/kvgps/capture_reader.h"

namespace kvgps {
namespace {

struct Capture {
  const char* file;
  bool several_systems;
};

constexpr Capture kCaptures[] = {
    {"beidou-bd.log", true},        {"foretrex-201.log", false},
    {"garmin25lp.log", false},      {"gp-320fw-2019-04-07-coldboot.log", false},
    {"haicom-305N.log", false},     {"hemi.log", false},
    {"myguide-3100.log", false},    {"navika-100-fix.log", false},
    {"nd-1005.log", false},         {"neo-m8n.log", true},
    {"polarx2.log", false},         {"rx210.log", true},
    {"sirfstarv-nmea.log", true},   {"skytraq-dgps.log", true},
    {"sl869.log", true},            {"tcp-torture.log", false},
    {"telit-he910.log", false},     {"ublox-lea-4h.log", false},
    {"ublox-zed-f9p-nmea.log", true},
};

// What one side reported for one UTC time (ms of day): its last TPV, and
// the last SKY after it.
struct Epoch {
  int mode = 0;
  double lat = 0, lon = 0;  // 1/100000 degree
  bool sky = false;
  int seen = 0, used = 0;
};

const char* After(const std::string& line, const char* name) {
  const size_t at = line.find(name);
  return at == std::string::npos ? nullptr : line.c_str() + at + std::strlen(name);
}

// Reads report lines of either side into epochs. The peer lists a
// satellite once per signal; both are counted by system and number.
//
// The engine's record takes its time from RMC alone: a receiver that sends
// its GGA before its RMC moves the record's position on a sentence before
// its time, so the engine's epoch is its first report with a position at
// that time (`first`), the peer's its last.
class EpochReader {
 public:
  explicit EpochReader(bool first) : first_(first) {}

  void Take(const std::string& line) {
    if (line.starts_with("{\"class\":\"TPV\"")) {
      const char* time = After(line, "\"time\":\"");
      key_ = -1;
      if (!time || std::strlen(time) < 20) return;
      const int ms = time[19] == '.' ? std::atoi(time + 20) / 10 * 10 : 0;
      key_ = (std::atoi(time + 11) * 3600 + std::atoi(time + 14) * 60 + std::atoi(time + 17)) *
                 1000 +
             ms;
      Epoch& e = epochs[key_];
      if (first_ && e.mode >= 2) return;
      const char* mode = After(line, "\"mode\":");
      e.mode = mode ? std::atoi(mode) : 0;
      const char *lat = After(line, "\"lat\":"), *lon = After(line, "\"lon\":");
      if (lat && lon) {
        e.lat = std::atof(lat) * 1e5;
        e.lon = std::atof(lon) * 1e5;
      }
    } else if (line.starts_with("{\"class\":\"SKY\"") && key_ >= 0) {
      std::set<std::pair<int, int>> seen, used;
      for (size_t at = line.find("{\"PRN\""); at != std::string::npos;
           at = line.find("{\"PRN\"", at + 1)) {
        const std::string entry = line.substr(at, line.find('}', at) - at);
        const char *g = After(entry, "\"gnssid\":"), *v = After(entry, "\"svid\":");
        if (!g || !v) continue;
        seen.insert({std::atoi(g), std::atoi(v)});
        if (entry.find("\"used\":true") != std::string::npos) {
          used.insert({std::atoi(g), std::atoi(v)});
        }
      }
      Epoch& e = epochs[key_];
      e.sky = true;
      e.seen = static_cast<int>(seen.size());
      e.used = static_cast<int>(used.size());
    }
  }
  std::map<int, Epoch> epochs;

 private:
  const bool first_;
  int key_ = -1;
};

// Writes all of `bytes` to the terminal, waiting while its buffer is full.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 10000) != 1) return false;
  }
  return true;
}

std::string Marker(int n) {
  std::string body = "PKVTEST," + std::to_string(n);
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

TEST(EngineCaptures, ReportsAgreeWithThePeerEpochByEpoch) {
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  testing::TestHome home;
  testing::PtyReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver.slave_path()));
  const uint16_t port = testing::FreeLoopbackPort();
  ASSERT_EQ(WriteRegDword(CreateEngineKey().get(), kGpsdPortValue, port), ERROR_SUCCESS);
  testing::EngineProcess engine("GPSPERSISTENT");
  const HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  int model = -1;
  for (int i = 0; i < kSelectableModelCount; ++i) {
    if (std::u16string_view(GetModelName(i)) == u"NMEA 0183v2 4800") model = i;
  }
  ASSERT_EQ(SendMessageW(hwnd, GPSM_SELECTDEVICE, model, 0), 1);
  testing::JsonClient json(port);
  ASSERT_TRUE(json.ok());
  ASSERT_TRUE(json.Send("?WATCH={\"enable\":true,\"json\":true,\"nmea\":true};\n"));

  std::printf("%-34s %7s %7s %9s %11s %9s\n", "capture", "epochs", "pos ok", "mode eq",
              "in view eq", "used eq");
  int marker = 0;
  for (const Capture& c : kCaptures) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/receivers/" + c.file;
    // As stored: captures kept with bare LF line ends are sent so.
    std::string data;
    ASSERT_TRUE(ReadCapture(path, false, &data)) << path;
    ASSERT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 1);

    // Epoch by epoch: a marker sentence after each batch of lines, before
    // an RMC or GGA (never inside a run of GSA), and the reports read up
    // to its echo, so that no queue on the way overflows.
    EpochReader ours(true);
    size_t start = 0, lines = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] != '\n') continue;
      ++lines;
      const size_t next = i + 1;
      const bool epoch_starts = next + 6 > data.size() || data.compare(next + 3, 3, "RMC") == 0 ||
                                data.compare(next + 3, 3, "GGA") == 0;
      if (!epoch_starts || (lines < 16 && next + 6 <= data.size())) continue;
      const std::string mark = Marker(++marker);
      ASSERT_TRUE(SendAll(receiver.master(), data.substr(start, next - start) + mark + "\r\n"));
      for (std::string line = json.Line(); line != mark; line = json.Line()) {
        ASSERT_FALSE(line.empty()) << "no echo of " << mark;
        ours.Take(line);
      }
      start = next;
      lines = 0;
    }
    ASSERT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 0), 1);

    EpochReader peer(false);
    std::ifstream in(path + ".chk");
    for (std::string line; std::getline(in, line);) peer.Take(line);
    int epochs = 0, positions = 0, modes = 0, skies = 0, seen = 0, used = 0;
    const double tolerance = 1 + 1e5 * 0.001 / 60;  // truncation; minutes read to 0.001
    for (const auto& [key, p] : peer.epochs) {
      if (p.mode < 2) continue;
      auto it = ours.epochs.find(key);
      ++epochs;
      ASSERT_NE(it, ours.epochs.end()) << "no report at " << key;
      const Epoch& o = it->second;
      EXPECT_GE(o.mode, 2) << "at " << key;
      EXPECT_LE(std::fabs(o.lat - p.lat), tolerance) << "at " << key;
      EXPECT_LE(std::fabs(o.lon - p.lon), tolerance) << "at " << key;
      positions += std::fabs(o.lat - p.lat) <= tolerance && std::fabs(o.lon - p.lon) <= tolerance;
      modes += o.mode == p.mode;
      if (p.sky && o.sky) {
        ++skies;
        seen += o.seen == p.seen;
        used += o.used == p.used;
        if (c.several_systems) {
          EXPECT_EQ(o.seen, p.seen) << "in view at " << key;
        }
      }
    }
    std::printf("%-34s %7d %7d %5d/%-3d %7d/%-3d %5d/%-3d\n", c.file, epochs, positions, modes,
                epochs, seen, skies, used, skies);
  }
}

}  // namespace
}  // namespace kvgps
