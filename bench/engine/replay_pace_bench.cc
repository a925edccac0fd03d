// How closely a replay keeps the pace its log was recorded at, for a real
// capture written as a log named with its length:
//  - the bytes per second the log player achieves on its thread timer (in
//    this process), next to the rate the name promises;
//  - the spacing of the position changes a client of a real engine sees,
//    next to the player's tick period.
// Replay comes in one burst a second, so a client sees positions a second
// apart however densely they were recorded (the recording's own average
// spacing is printed for comparison); the spread shows how regularly the
// bursts arrive on a busy machine.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/devices/log_player.h"
#include "engine/devices/model_table.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "platform/files.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/shared_block.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"
#include "tools/kvgps/capture_reader.h"

namespace kvgps {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kCapture[] = "haicom-305N.log";
constexpr int kLengthSeconds = 10;  // the length the log's name states
constexpr int kMeasureSeconds = 12;
constexpr char16_t kLogFolder[] = u"\\My Documents\\GPS Log\\";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts what the player hands its parser, bursts included, and passes it on.
class CountingProtocol : public NMEAProtocol {
 public:
  CountingProtocol() : NMEAProtocol(0) {}
  int PutByte(uint8_t byte, char* reply, bool reset_count) override {
    const Clock::time_point now = Clock::now();
    if (bytes_ == 0) first_ = now;
    last_ = now;
    ++bytes_;
    return NMEAProtocol::PutByte(byte, reply, reset_count);
  }
  // Bytes per second from the first burst to the last, the last burst's
  // bytes left out (they arrived at its start).
  double Rate(int64_t last_burst) const {
    const double span = std::chrono::duration<double>(last_ - first_).count();
    return span > 0 ? (bytes_ - last_burst) / span : 0;
  }
  int64_t bytes() const { return bytes_; }

 private:
  int64_t bytes_ = 0;
  Clock::time_point first_, last_;
};

void MeasurePlayer(const std::u16string& path, double intended) {
  auto* player = new CGPSDevLogPlayer();
  GPSDevicePtr owner(player);
  auto counting = std::make_unique<CountingProtocol>();
  CountingProtocol* counter = counting.get();
  GPSFixStore store;
  player->AttachProtocol(std::move(counting));
  player->SetSink(&store);
  if (!player->Open(path.c_str()) || !player->Start()) {
    printf("player: the log did not open\n");
    return;
  }
  const Clock::time_point start = Clock::now();
  while (SecondsSince(start) < kMeasureSeconds) {
    pollfd pfd{GetMessageLoopFd(), POLLIN, 0};
    poll(&pfd, 1, 50);
    PumpMessages();
  }
  printf("%-28s %12.1f %12.1f %8.3f\n", "player bytes/s", intended,
         counter->Rate(player->bytes_per_tick()),
         counter->Rate(player->bytes_per_tick()) / intended);
}

bool ClientPosition(HWND hwnd, LRESULT id, int32_t* lat, int32_t* lon) {
  if (SendMessageW(hwnd, GPSM_GETFIX, static_cast<WPARAM>(id), 0) != 1) return false;
  const SharedBlock block =
      SharedBlock::Open(ClientBlockName(static_cast<ClientId>(id)), sizeof(GPSFix));
  if (!block || !(block.As<const GPSFix>()->validFlags & GPSFIX_POS)) return false;
  *lat = block.As<const GPSFix>()->lat;
  *lon = block.As<const GPSFix>()->lon;
  return true;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * (v.size() - 1))];
}

void MeasureClient(const std::u16string& file) {
  const double period_s = CGPSDevLogPlayer::kTickPeriodMs / 1000.0;
  testing::PtyReceiver receiver;
  if (!receiver.ok() || !testing::AddPortEntry(u"GPS7", u"COM7:", receiver.slave_path())) {
    printf("client: no receiver terminal\n");
    return;
  }
  testing::EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady();
  const GPSModel* nmea = FindModel(u"NMEA 0183v2 4800");
  int model = static_cast<int>(nmea - GPSModelTable);
  if (!hwnd || SendMessageW(hwnd, GPSM_SELECTDEVICE, model, 0) != 1 ||
      SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1) != 1) {
    printf("client: the engine did not run the receiver\n");
    return;
  }
  LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  {
    RegKey key;
    key.Create(HKEY_LOCAL_MACHINE, kEngineKey);
    WriteRegText(key.get(), kLogPathValue.name, kLogFolder);
    WriteRegText(key.get(), kLogFileValue.name, file);
  }
  if (SendMessageW(hwnd, GPSM_STARTPLAYBACK, 0, 0) != 1) {
    printf("client: the engine refused the replay\n");
    return;
  }
  std::vector<double> changes;
  int32_t last_lat = 0, last_lon = 0;
  const Clock::time_point start = Clock::now();
  while (SecondsSince(start) < kMeasureSeconds) {
    int32_t lat, lon;
    if (ClientPosition(hwnd, id, &lat, &lon) && (lat != last_lat || lon != last_lon)) {
      changes.push_back(SecondsSince(start));
      last_lat = lat;
      last_lon = lon;
    }
    poll(nullptr, 0, 2);
  }
  SendMessageW(hwnd, GPSM_STOPPLAYBACK, 0, 0);
  engine.Kill(SIGTERM);
  engine.WaitExit();
  std::vector<double> gaps;
  for (size_t i = 1; i < changes.size(); ++i) gaps.push_back(changes[i] - changes[i - 1]);
  if (gaps.empty()) {
    printf("client: fewer than two positions seen\n");
    return;
  }
  printf("%-28s %12.3f %12.3f %8.3f\n", "client fix interval, median", period_s,
         Percentile(gaps, 0.5), Percentile(gaps, 0.5) / period_s);
  printf("%-28s %12s %12.3f  (p10 %.3f, p90 %.3f, min %.3f, max %.3f; %zu intervals)\n",
         "client fix interval, spread", "", Percentile(gaps, 0.9) - Percentile(gaps, 0.1),
         Percentile(gaps, 0.1), Percentile(gaps, 0.9), Percentile(gaps, 0.0), Percentile(gaps, 1.0),
         gaps.size());
}

// The capture's distinct positions, decoded as the engine will.
size_t PositionsIn(const std::string& data) {
  struct Count : GPSFixStore {
    void Write(const GPSFix& f) override {
      GPSFixStore::Write(f);
      GPSFix s;
      Read(&s);
      if ((s.validFlags & GPSFIX_POS) && (s.lat != lat || s.lon != lon)) {
        ++n;
        lat = s.lat;
        lon = s.lon;
      }
    }
    size_t n = 0;
    int32_t lat = 0, lon = 0;
  } store;
  NMEAProtocol nmea(FindModel(u"Log")->protocol_options);
  nmea.SetSink(&store);
  char reply[CGPSDevLogPlayer::kReplyBytes];
  for (char c : data) nmea.PutByte(static_cast<uint8_t>(c), reply, false);
  return store.n;
}

int Run() {
  testing::TestHome home;
  std::string data;
  if (!ReadCapture(testing::TestDataDir() + "/receivers/" + kCapture, true, &data)) {
    fprintf(stderr, "no capture %s\n", kCapture);
    return 1;
  }
  CreateDirectoryW(kLogFolder);
  const std::u16string file =
      u"GPS20030701164734-" + ToUtf16(std::to_string(kLengthSeconds)) + u".pgl";
  FILE* out = CreateNewFile(kLogFolder + file);
  if (!out || fwrite(data.data(), 1, data.size(), out) != data.size() || fclose(out) != 0) {
    fprintf(stderr, "cannot write the log\n");
    return 1;
  }
  const double intended = static_cast<double>(data.size()) / kLengthSeconds;
  const size_t positions = PositionsIn(data);
  printf("%s: %zu bytes, %zu positions (%.3f s apart as recorded), named %d s; %d s each\n",
         kCapture, data.size(), positions,
         positions ? static_cast<double>(kLengthSeconds) / positions : 0.0, kLengthSeconds,
         kMeasureSeconds);
  printf("%-28s %12s %12s %8s\n", "", "intended", "achieved", "ratio");
  MeasurePlayer(kLogFolder + file, intended);
  MeasureClient(file);
  return 0;
}

}  // namespace
}  // namespace kvgps

int main() { return kvgps::Run(); }
