// A receiver driver outside the engine: this test process, or kvgps feed,
// attaches through libkvgpscpl.so to a real engine whose receiver is a
// "... Driver" model and pushes receiver bytes into it, while a client of
// the same engine watches the fix.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/engine_link.h"
#include "client/shared_settings.h"
#include "contract/gps_fix.h"
#include "cpl/kvgpscpl.h"
#include "platform/window.h"
#include "platform/window_wire.h"
#include "tests/client/engine_home.h"
#include "tests/common/cpl_library.h"
#include "tests/common/hostile_peers.h"
#include "tests/common/write_all.h"
#include "tools/kvgps/capture_reader.h"

namespace kvgps {
namespace {

using testing::Sentence;

const std::string kBinDir = KVGPS_BIN_DIR;

// The first line a freshly started NMEA protocol sees is taken for the
// receiver's answer to set-up commands; this one goes ahead of the test's.
constexpr char kLineEnd[] = "\r\n";
const std::string kBerlin =
    Sentence("GPGGA,120000.00,5230.0000,N,01324.0000,E,1,05,1.0,34.0,M,,,,");
constexpr int32_t kBerlinLat = 5250000;
constexpr int32_t kBerlinLon = 1340000;

class ExtDriverTest : public testing::EngineHome {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(testing::LoadCplLibrary(kBinDir + "/libkvgpscpl.so", &cpl_, &error)) << error;
    link_ = EngineLink::Connect();
    ASSERT_NE(link_, nullptr);
  }
  void TearDown() override {
    link_.reset();
    EndEngine();
  }

  // Selects the model named, with its one option, and leaves it off.
  void Select(std::u16string_view model_name) {
    int model = -1;
    for (int i = 0; i < GetPublishedModelCount(); ++i) {
      if (GetPublishedModelName(i) == model_name) model = i;
    }
    ASSERT_GE(model, 0);
    ASSERT_EQ(link_->OptionCount(model), 1);
    ASSERT_TRUE(link_->SelectDevice(model, 0));
  }

  int Copy(KVGPS_ATTACH_HANDLE handle, std::string_view bytes) {
    return cpl_.copy(handle, static_cast<uint32_t>(bytes.size()), bytes.data());
  }

  GPSFix Fix() {
    GPSFix fix{};
    EXPECT_TRUE(link_->GetFix(&fix));
    return fix;
  }

  // The capture `file` of the test data without its comment header; empty
  // when there are no captures.
  static std::string Capture(const char* file, bool nmea) {
    const std::string dir = testing::TestDataDir();
    std::string data;
    if (!dir.empty()) {
      EXPECT_TRUE(ReadCapture(dir + "/receivers/" + file, nmea, &data)) << file;
    }
    return data;
  }

  testing::CplFunctions cpl_;
  std::unique_ptr<EngineLink> link_;
};

TEST_F(ExtDriverTest, ADriverFeedsTheEngineWhileItsReceiverRuns) {
  Select(u"NMEA 0183v2 Driver");
  EXPECT_EQ(cpl_.attach(), nullptr) << "selected, but the receiver is off";

  ASSERT_TRUE(link_->SetRunning(true));
  KVGPS_ATTACH_HANDLE driver = cpl_.attach();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(Copy(driver, kLineEnd), 1);
  EXPECT_EQ(cpl_.copy(driver, 0, kBerlin.data()), 0) << "nothing to send";
  // Sent straight to the window, an empty copy is taken.
  COPYDATASTRUCT empty{0, 0, nullptr};
  EXPECT_EQ(SendMessageW(link_->DataWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 1);

  // One sentence in two copies; the sender waits until it is parsed, so the
  // fix is there when the second copy returns.
  EXPECT_EQ(Copy(driver, kBerlin.substr(0, 20)), 1);
  EXPECT_EQ(Fix().sentenceCount, 0);
  EXPECT_EQ(Copy(driver, kBerlin.substr(20)), 1);
  GPSFix fix = Fix();
  EXPECT_EQ(fix.sentenceCount, 1);
  EXPECT_TRUE(fix.validFlags & GPSFIX_POS);
  EXPECT_EQ(fix.lat, kBerlinLat);
  EXPECT_EQ(fix.lon, kBerlinLon);

  // Switched off, the engine refuses the data; switched on again, it has a
  // new window that only a new attachment knows.
  ASSERT_TRUE(link_->SetRunning(false));
  EXPECT_EQ(Copy(driver, kBerlin), 0);
  ASSERT_TRUE(link_->SetRunning(true));
  EXPECT_EQ(Copy(driver, kBerlin), 0);
  KVGPS_ATTACH_HANDLE second = cpl_.attach();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Copy(second, std::string(kLineEnd) + kBerlin), 1);
  EXPECT_EQ(Fix().lat, kBerlinLat);

  cpl_.detach(driver);
  cpl_.detach(second);
  EXPECT_EQ(Copy(second, kBerlin), 0) << "detached";
}

TEST_F(ExtDriverTest, ASirfDriverFeedsBinaryFrames) {
  const std::string capture = Capture("bu303-moving.log", false);
  if (capture.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  Select(u"SiRF Driver");
  ASSERT_TRUE(link_->SetRunning(true));
  KVGPS_ATTACH_HANDLE driver = cpl_.attach();
  ASSERT_NE(driver, nullptr);
  // Chunks of an odd size split the frames anywhere.
  constexpr size_t kChunk = 37;
  for (size_t at = 0; at < capture.size(); at += kChunk) {
    ASSERT_EQ(Copy(driver, std::string_view(capture).substr(at, kChunk)), 1) << at;
  }
  const GPSFix fix = Fix();
  EXPECT_TRUE(fix.validFlags & GPSFIX_POS);
  EXPECT_GE(fix.fixMode, 2);
  EXPECT_NE(fix.lat, 0);
  cpl_.detach(driver);
}

// kvgps feed, run as a user runs it: the exit code and what it printed.
struct FeedRun {
  int exit_code;
  std::string out;
};

FeedRun RunFeed(const std::string& args) {
  FeedRun run{-1, {}};
  FILE* p = popen((kBinDir + "/kvgps feed " + args + " 2>&1").c_str(), "r");
  if (!p) return run;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) run.out += buf;
  int status = pclose(p);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(ExtDriverTest, KvgpsFeedDeliversAFileOrStandardInput) {
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  const std::string capture = "'" + dir + "/receivers/nd-1005.log'";
  Select(u"NMEA 0183v2 Driver");
  for (const char* args : {"", "- <", "<"}) {
    SCOPED_TRACE(args);
    // Off and on again: the fix starts empty.
    ASSERT_TRUE(link_->SetRunning(false));
    ASSERT_TRUE(link_->SetRunning(true));
    ASSERT_FALSE(Fix().validFlags & GPSFIX_POS);

    FeedRun run = RunFeed(std::string(args) + " " + capture);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("fed "), std::string::npos) << run.out;
    const GPSFix fix = Fix();
    EXPECT_TRUE(fix.validFlags & GPSFIX_POS);
    EXPECT_GT(fix.sentenceCount, 1);
  }
  ASSERT_TRUE(link_->SetRunning(false));
  FeedRun refused = RunFeed(capture);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("receiver is off"), std::string::npos) << refused.out;
}

// A frame written straight to the device window's socket; answers the
// procedure's answer, or -1 when the engine closed the connection instead.
int64_t RawSend(HWND window, const wire::Header& header, std::string_view payload) {
  int fd = testing::ConnectRaw(window);
  if (fd < 0) return -2;
  // Only a guard against a hang: a sound engine answers or closes at once.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int64_t answer = -1;
  wire::Header reply{};
  if (testing::WriteAll(fd, &header, sizeof header) &&
      testing::WriteAll(fd, payload.data(), payload.size()) &&
      recv(fd, &reply, sizeof reply, MSG_WAITALL) == sizeof reply) {
    answer = reply.lparam;
  }
  close(fd);
  return answer;
}

TEST_F(ExtDriverTest, MalformedFramesToTheDataWindowAreRefused) {
  Select(u"NMEA 0183v2 Driver");
  ASSERT_TRUE(link_->SetRunning(true));
  const HWND window = link_->DataWindow();
  ASSERT_NE(window, 0u);
  const std::string prefix(wire::kCopyDataPrefix, '\0');
  const std::string sentence = prefix + kLineEnd + kBerlin;
  auto frame = [&](uint32_t kind, UINT message, size_t payload_len) {
    return wire::Header{
        wire::kMagic, kind, 1, window, message, static_cast<uint32_t>(payload_len), 0, 0};
  };

  const struct {
    const char* what;
    wire::Header header;
    std::string payload;
    int64_t answer;
  } cases[] = {
      {"well formed", frame(wire::kSend, WM_COPYDATA, sentence.size()), sentence, 1},
      {"over the limit", frame(wire::kSend, WM_COPYDATA, wire::kMaxPayload + 1), sentence, -1},
      {"length near 4 GiB", frame(wire::kSend, WM_COPYDATA, 0xFFFFFFFF), sentence, -1},
      {"shorter than its prefix", frame(wire::kSend, WM_COPYDATA, 4), "\1\2\3\4", -1},
      {"posted", frame(wire::kPost, WM_COPYDATA, sentence.size()), sentence, -1},
      {"payload on another message", frame(wire::kSend, WM_USER, 4), "\1\2\3\4", -1},
      {"a reply", frame(wire::kReply, WM_COPYDATA, 0), "", -1},
      {"empty copy", frame(wire::kSend, WM_COPYDATA, prefix.size()), prefix, 1},
      // Not the window's destruction, only a number: the data keep coming.
      {"destroy from outside", frame(wire::kSend, WM_DESTROY, 0), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RawSend(window, c.header, c.payload), c.answer);
  }
  // A frame cut short by its sender's exit.
  int fd = testing::ConnectRaw(window);
  ASSERT_GE(fd, 0);
  wire::Header cut = frame(wire::kSend, WM_COPYDATA, 1000);
  ASSERT_TRUE(testing::WriteAll(fd, &cut, sizeof cut));
  ASSERT_TRUE(testing::WriteAll(fd, sentence.data(), sentence.size()));
  close(fd);

  // The engine and its device go on.
  EXPECT_EQ(link_->DataWindow(), window);
  KVGPS_ATTACH_HANDLE driver = cpl_.attach();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(Copy(driver, kBerlin), 1);
  const GPSFix fix = Fix();
  EXPECT_EQ(fix.lat, kBerlinLat);
  EXPECT_EQ(fix.sentenceCount, 2) << "once from the well-formed frame, once from the driver";
  cpl_.detach(driver);
}

}  // namespace
}  // namespace kvgps
