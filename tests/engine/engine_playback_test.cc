// A real engine replaying real receiver captures in place of its receiver
// (a pseudo-terminal): clients see the capture's fixes, the receiver comes
// back afterwards, and an engine that ends while replaying resumes the
// replay at its next start.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/engine_link.h"
#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/devices/model_table.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"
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

using testing::EngineProcess;
using testing::PtyReceiver;
using testing::TestDataDir;
using testing::WaitUntil;

// A plain NMEA receiver whose flags differ from the log player's.
constexpr char16_t kReceiverModel[] = u"Scania Falcom A3D";
constexpr char16_t kLogFolder[] = u"\\My Documents\\GPS Log\\";
// Logs are named with a short length, so that one pass takes this many ticks.
constexpr int kTicksPerPass = 4;
constexpr int kPassWaitMs = 30000;

struct Position {
  int32_t lat, lon;
  bool operator==(const Position&) const = default;
};

// The positions a store holds after each record, without repeats: what a
// client that never missed a record would see.
class TrackStore : public GPSFixStore {
 public:
  void Write(const GPSFix& f) override {
    GPSFixStore::Write(f);
    GPSFix stored;
    Read(&stored);
    if (!(stored.validFlags & GPSFIX_POS)) return;
    Position p{stored.lat, stored.lon};
    if (track.empty() || !(track.back() == p)) track.push_back(p);
  }
  std::vector<Position> track;
};

// The capture's data as a log holds it: without its comment header, NMEA
// line ends with their CR, cut to a whole number of ticks so that every
// pass ends with a tick.
std::string LogBytesOf(const std::string& capture, bool sirf) {
  std::string data;
  if (!ReadCapture(TestDataDir() + "/receivers/" + capture, !sirf, &data)) return "";
  data.resize(data.size() - data.size() % kTicksPerPass);
  return data;
}

// The capture decoded offline by the protocol of the player row the engine
// must pick for it.
std::vector<Position> OfflineTrack(const std::string& data, bool sirf) {
  const GPSModel* row = FindModel(sirf ? u"Log (SiRF)" : u"Log");
  std::unique_ptr<GPSProtocol> protocol;
  if (sirf) {
    protocol = std::make_unique<SiRFBinaryProtocol>(row->protocol_options);
  } else {
    protocol = std::make_unique<NMEAProtocol>(row->protocol_options);
  }
  TrackStore store;
  protocol->SetBaudRate(4800);
  protocol->SetSink(&store);
  char reply[256];
  for (char c : data) protocol->PutByte(static_cast<uint8_t>(c), reply, false);
  return store.track;
}

bool IsSubsequence(const std::vector<Position>& part, const std::vector<Position>& whole) {
  size_t at = 0;
  for (const Position& p : part) {
    while (at < whole.size() && !(whole[at] == p)) ++at;
    if (at == whole.size()) return false;
  }
  return true;
}

std::u16string ReadText(const char16_t* name) {
  RegKey key;
  std::u16string text;
  if (key.Open(HKEY_LOCAL_MACHINE, kEngineKey)) ReadRegText(key.get(), name, 520, &text);
  return text;
}

DWORD ReadDword(const char16_t* name) {
  RegKey key;
  DWORD value = 0xFFFFFFFF;
  if (key.Open(HKEY_LOCAL_MACHINE, kEngineKey)) ReadRegDword(key.get(), name, &value);
  return value;
}

class EnginePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestDataDir().empty()) GTEST_SKIP() << "no receiver captures";
    ASSERT_TRUE(receiver_.ok());
    ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver_.slave_path()));
    ASSERT_TRUE(CreateDirectoryW(kLogFolder) || GetLastError() == ERROR_ALREADY_EXISTS);
  }

  // Starts a persistent engine, selects the terminal's receiver and, when
  // `running`, switches it on. A client is attached.
  void StartEngine(bool running, const std::string& event_log = "") {
    engine_ = std::make_unique<EngineProcess>("GPSPERSISTENT", event_log);
    hwnd_ = engine_->WaitReady();
    ASSERT_NE(hwnd_, 0u);
    int model = -1;
    for (int i = 0; i < kSelectableModelCount; ++i) {
      if (std::u16string_view(GetModelName(i)) == kReceiverModel) model = i;
    }
    ASSERT_EQ(Send(GPSM_SELECTDEVICE, model, 0), 1);
    if (running) {
      ASSERT_EQ(Send(GPSM_SETRUNNING, 0, 1), 1);
    }
    Attach();
  }
  void Attach() {
    client_ = Send(GPSM_ATTACH);
    ASSERT_NE(client_, 0);
  }

  LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(hwnd_, msg, wp, lp); }

  // Writes `data` as a log named with its length in ticks; its name.
  std::u16string WriteLog(const std::string& data) {
    std::u16string name = u"GPS20030701164734-" + ToUtf16(std::to_string(kTicksPerPass)) + u".pgl";
    DeleteFileW(kLogFolder + name);  // the log of the case before
    FILE* file = CreateNewFile(kLogFolder + name);
    EXPECT_NE(file, nullptr);
    if (!file) return name;
    EXPECT_EQ(fwrite(data.data(), 1, data.size(), file), data.size());
    fclose(file);
    return name;
  }

  // Stores the log location as the client library does and asks for the
  // replay; the engine's answer.
  LRESULT Play(std::u16string_view folder, std::u16string_view file) {
    RegKey key;
    if (!key.Create(HKEY_LOCAL_MACHINE, kEngineKey)) return -1;
    WriteRegText(key.get(), kLogPathValue.name, folder);
    WriteRegText(key.get(), kLogFileValue.name, file);
    return Send(GPSM_STARTPLAYBACK);
  }

  bool ClientPosition(Position* out) {
    if (Send(GPSM_GETFIX, static_cast<WPARAM>(client_)) != 1) return false;
    const SharedBlock block =
        SharedBlock::Open(ClientBlockName(static_cast<ClientId>(client_)), sizeof(GPSFix));
    if (!block) return false;
    const GPSFix* fix = block.As<const GPSFix>();
    if (!(fix->validFlags & GPSFIX_POS)) return false;
    *out = {fix->lat, fix->lon};
    return true;
  }

  // The positions the client sees until it sees `last`, without repeats.
  std::vector<Position> WatchUntil(const Position& last) {
    std::vector<Position> seen;
    WaitUntil(
        [&] {
          Position p;
          if (ClientPosition(&p) && (seen.empty() || !(seen.back() == p))) seen.push_back(p);
          return !seen.empty() && seen.back() == last;
        },
        kPassWaitMs);
    return seen;
  }

  testing::TestHome home_;
  PtyReceiver receiver_;
  std::unique_ptr<EngineProcess> engine_;
  HWND hwnd_ = 0;
  LRESULT client_ = 0;
};

// The protocol is the engine's choice: a SiRF capture replayed as NMEA (or
// the reverse) yields no position at all. A log that opens with a comment
// header (the form captures are passed around in) is judged by what
// follows it.
TEST_F(EnginePlayback, ClientsSeeTheCapturesFixesInOrder) {
  const struct {
    const char* capture;
    bool sirf;
    const char* header;
  } cases[] = {
      {"haicom-305N.log", false, ""},
      {"bu303-moving.log", true, ""},
      {"bu303-moving.log", true,
       "# Name: a SiRF receiver's capture, with the header it is passed around with\n"
       "# Notes: long enough that the receiver's first bytes lie beyond the probe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capture + std::string(c.header));
    std::string data = c.header + LogBytesOf(c.capture, c.sirf);
    data.resize(data.size() - data.size() % kTicksPerPass);
    ASSERT_GT(data.size(), std::strlen(c.header));
    const std::vector<Position> expected = OfflineTrack(data, c.sirf);
    ASSERT_GE(expected.size(), 3u);

    StartEngine(true);
    ASSERT_EQ(Play(kLogFolder, WriteLog(data)), 1);
    EXPECT_EQ(Send(GPSM_ISPLAYING), kAnswerYesAllBits);
    const std::vector<Position> seen = WatchUntil(expected.back());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back() == expected.back()) << "the pass did not end: " << seen.size();
    EXPECT_TRUE(IsSubsequence(seen, expected)) << "seen " << seen.size() << " positions";
    EXPECT_GE(seen.size(), 2u);
    // Ended, not left playing: the next engine of this home starts afresh.
    EXPECT_EQ(Send(GPSM_STOPPLAYBACK), 1);
    engine_->Kill(SIGTERM);
    EXPECT_EQ(engine_->WaitExit(), 0);
    ASSERT_TRUE(testing::WaitEngineEnded());
  }
}

int CountLines(const std::string& path, const std::string& part) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(part) != std::string::npos;
  return count;
}

// A log that gives no sentence in a whole pass (here a capture's header and
// text no receiver sends) is said once; the replay goes on as asked.
TEST_F(EnginePlayback, ALogWithoutASentenceIsSaid) {
  const std::string events = home_.path() + "/events.log";
  StartEngine(true, events);
  ASSERT_EQ(Play(kLogFolder, WriteLog("# Name: a receiver\n# Notes: only a header\n"
                                      "GPGGA without its dollar,1,2\nand text\n")),
            1);
  const char* said = "replay the replayed log";
  EXPECT_TRUE(WaitUntil([&] { return CountLines(events, said) > 0; }, kPassWaitMs));
  EXPECT_EQ(CountLines(events, said), 1);
  EXPECT_EQ(CountLines(events, "gave no sentence at all"), 1);
  EXPECT_EQ(Send(GPSM_ISPLAYING), kAnswerYesAllBits);
  EXPECT_EQ(Send(GPSM_STOPPLAYBACK), 1);
}

TEST_F(EnginePlayback, RefusalsLeaveTheReceiverRunning) {
  const std::u16string log = WriteLog(LogBytesOf("haicom-305N.log", false));
  StartEngine(false);
  EXPECT_EQ(Play(kLogFolder, log), 0) << "the receiver is off";
  EXPECT_EQ(Send(GPSM_ISRUNNING), 0);

  ASSERT_EQ(Send(GPSM_SETRUNNING, 0, 1), 1);
  const std::u16string folder = kLogFolder;
  ASSERT_EQ(mkfifo(HostPathOf(folder + u"GPS20030701164734-4 pipe.pgl").c_str(), 0600), 0);
  const struct {
    std::u16string folder, file;
  } cases[] = {
      {folder, u"GPS20030701164734-9.pgl"},  // no such file
      {u"\\My Documents\\", u"GPS Log"},     // a folder
      {folder + u"..\\GPS Log\\", log},
      {u"\\Windows\\", log},
      {u"My Documents\\GPS Log\\", log},
      {folder, u"..\\GPS Log\\" + log},
      {folder, u"x\\" + log},
      {folder, u""},
      {folder, u"GPS20030701164734-4 pipe.pgl"},  // opening it would wait for a writer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.folder + u" | " + c.file));
    EXPECT_EQ(Play(c.folder, c.file), 0);
    EXPECT_EQ(Send(GPSM_ISPLAYING), 0);
    EXPECT_EQ(Send(GPSM_ISRUNNING), 1);
  }
  EXPECT_NE(ReadDword(kLogPlayerValue), 1u);
}

TEST_F(EnginePlayback, StoppingGivesTheReceiverBack) {
  const std::u16string log = WriteLog(LogBytesOf("haicom-305N.log", false));
  StartEngine(true);
  const std::u16string device = ReadText(kDeviceValue.name);
  const std::u16string option = ReadText(kOptionValue.name);
  const LRESULT receiver_flags = Send(GPSM_GETCAPABILITIES);
  ASSERT_EQ(device, kReceiverModel);
  ASSERT_NE(receiver_flags, static_cast<LRESULT>(MODEL_LOGGABLE));

  ASSERT_EQ(Play(kLogFolder, log), 1);
  EXPECT_EQ(Send(GPSM_STARTPLAYBACK), 0) << "already playing";
  EXPECT_EQ(Send(GPSM_GETCAPABILITIES), receiver_flags | MODEL_LOGGABLE);
  EXPECT_EQ(ReadDword(kLogPlayerValue), 1u);
  // The player's row and the log's path never reach the registry.
  EXPECT_EQ(ReadText(kDeviceValue.name), device);
  EXPECT_EQ(ReadText(kOptionValue.name), option);
  Position p;
  ASSERT_TRUE(WaitUntil([&] { return ClientPosition(&p); }, kPassWaitMs));

  EXPECT_EQ(Send(GPSM_STOPPLAYBACK), 1);
  EXPECT_EQ(Send(GPSM_ISPLAYING), 0);
  EXPECT_EQ(ReadDword(kLogPlayerValue), 0u);
  ASSERT_TRUE(WaitUntil([&] { return Send(GPSM_ISRUNNING) == 1; }, 5000));
  EXPECT_EQ(Send(GPSM_GETCAPABILITIES), receiver_flags);
  EXPECT_EQ(Send(GPSM_STOPPLAYBACK), 1) << "nothing to stop";
  // The receiver's own port delivers again (its first line may go to the
  // protocol's start-up, so the sentence is repeated until it shows).
  int polls = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        if (polls++ % 20 == 0) {
          receiver_.Send("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
        }
        return ClientPosition(&p) && p.lat > 4800000;
      },
      5000))
      << p.lat;
}

TEST_F(EnginePlayback, AReplayEndedByTheSystemResumesAtTheNextStart) {
  const std::u16string log = WriteLog(LogBytesOf("haicom-305N.log", false));
  StartEngine(true);
  ASSERT_EQ(Play(kLogFolder, log), 1);
  engine_->Kill(SIGTERM);
  ASSERT_EQ(engine_->WaitExit(), 0);
  EXPECT_EQ(ReadText(kDeviceValue.name), kReceiverModel);
  EXPECT_EQ(ReadText(kOptionValue.name), u"COM7:");
  EXPECT_EQ(ReadDword(kEnabledValue), 1u);
  EXPECT_EQ(ReadDword(kLogPlayerValue), 1u);

  engine_ = std::make_unique<EngineProcess>("GPSPERSISTENT");
  hwnd_ = engine_->WaitReady();
  ASSERT_NE(hwnd_, 0u);
  Attach();
  ASSERT_TRUE(WaitUntil([&] { return Send(GPSM_ISPLAYING) == kAnswerYesAllBits; }, 5000));
  Position p;
  EXPECT_TRUE(WaitUntil([&] { return ClientPosition(&p); }, kPassWaitMs));
}

// The log is gone by the next start: the receiver runs, and the engine
// does not claim to replay.
TEST_F(EnginePlayback, AResumeWithoutItsLogLeavesTheReceiverRunning) {
  const std::u16string log = WriteLog(LogBytesOf("haicom-305N.log", false));
  StartEngine(true);
  ASSERT_EQ(Play(kLogFolder, log), 1);
  engine_->Kill(SIGTERM);
  ASSERT_EQ(engine_->WaitExit(), 0);
  ASSERT_TRUE(DeleteFileW(kLogFolder + log));

  engine_ = std::make_unique<EngineProcess>("GPSPERSISTENT");
  hwnd_ = engine_->WaitReady();
  ASSERT_NE(hwnd_, 0u);
  ASSERT_TRUE(WaitUntil([&] { return Send(GPSM_ISRUNNING) == 1; }, 5000));
  EXPECT_EQ(Send(GPSM_ISPLAYING), 0);
  EXPECT_EQ(Send(GPSM_GETCAPABILITIES), FindModel(kReceiverModel)->flags);
}

TEST_F(EnginePlayback, CommandLinePlaysAndStops) {
  const std::u16string log = WriteLog(LogBytesOf("haicom-305N.log", false));
  StartEngine(true);
  const std::string kvgps = std::string(KVGPS_BIN_DIR) + "/kvgps";
  const std::string play = kvgps + " play '/My Documents/GPS Log/" + ToUtf8(log) + "' >/dev/null";
  ASSERT_EQ(std::system(play.c_str()), 0);
  EXPECT_EQ(Send(GPSM_ISPLAYING), kAnswerYesAllBits);
  EXPECT_EQ(ReadText(kLogFileValue.name), log);
  ASSERT_EQ(std::system((kvgps + " stop-play >/dev/null").c_str()), 0);
  EXPECT_EQ(Send(GPSM_ISPLAYING), 0);
  EXPECT_TRUE(WaitUntil([&] { return Send(GPSM_ISRUNNING) == 1; }, 5000));
}

}  // namespace
}  // namespace kvgps
