#include "engine/devices/log_player.h"

#include <poll.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/window.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// Keeps every byte it is handed, with the reset flag that came with it.
class TapeProtocol : public GPSProtocol {
 public:
  void SetBaudRate(int) override {}
  void SetSink(GPSFixStore*) override {}
  void SetInitPosition(int, int, int) override {}
  void SetInitPositionMode(int, int, unsigned) override {}
  void OpenAccessory() override {}
  void CloseAccessory() override {}
  int PutByte(uint8_t byte, char* reply, bool reset_count) override {
    bytes.push_back(static_cast<char>(byte));
    resets.push_back(reset_count);
    reply[0] = '!';  // a reply the player must drop
    return 1;
  }
  void ClearFix(const char*) override {}
  const char* GetName() override { return "TAPE"; }
  int GetStartCommand(char*) override { return 0; }

  std::string bytes;
  std::vector<bool> resets;
};

bool WriteFile(const std::u16string& path, const std::string& content) {
  DeleteFileW(path);
  FILE* file = CreateNewFile(path);
  if (!file) return false;
  bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
  return fclose(file) == 0 && ok;
}

std::string ReadFile(const std::u16string& path) {
  std::string content;
  if (FILE* file = OpenFileToRead(path)) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    fclose(file);
  }
  return content;
}

class LogPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tape = std::make_unique<TapeProtocol>();
    tape_ = tape.get();
    ASSERT_TRUE(player_->AttachProtocol(std::move(tape)));
  }

  // Writes `content` to `path` and opens it in the player.
  void OpenLog(const std::u16string& path, const std::string& content) {
    ASSERT_TRUE(CreateDirectoryW(u"\\My Documents\\GPS Log") ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW(u"\\My Documents\\trip-a") ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(WriteFile(path, content));
    ASSERT_TRUE(player_->Open(path.c_str()));
  }

  testing::TestHome home_;
  GPSDevicePtr owner_{new CGPSDevLogPlayer()};
  CGPSDevLogPlayer* player_ = static_cast<CGPSDevLogPlayer*>(owner_.get());
  TapeProtocol* tape_ = nullptr;
};

TEST_F(LogPlayerTest, PaceComesFromTheLengthInTheName) {
  const struct {
    const char16_t* path;
    size_t size;
    int32_t duration;
    int32_t bytes_per_tick;
  } cases[] = {
      {u"\\My Documents\\GPS Log\\GPS20030701164734-3600.pgl", 3600 * 120, 3600, 120},
      {u"\\My Documents\\GPS Log\\GPS20030701164734-10.pgl", 5000, 10, 500},
      {u"\\My Documents\\GPS Log\\GPS20030701164734-95 Lake tour.pgl", 950, 95, 10},
      {u"\\My Documents\\GPS Log\\track.pgl", 5000, 0, 120},  // no "-": default pace
      // ".pgl" takes the first "-" of the whole path: here the folder's.
      {u"\\My Documents\\trip-a\\GPS20030701164734-10.pgl", 5000, 0, 120},
      {u"\\My Documents\\trip-a\\GPS20030701164734-10.PGL", 5000, 0, 120},
      // Any other spelling takes the last "-".
      {u"\\My Documents\\trip-a\\GPS20030701164734-10.Pgl", 5000, 10, 500},
      {u"\\My Documents\\trip-a\\capture-20.nmea", 5000, 20, 250},
      // Smaller than its length: one byte a tick rather than none.
      {u"\\My Documents\\GPS Log\\GPS20030701164734-3600.pgl", 100, 3600, 1},
      {u"\\My Documents\\GPS Log\\GPS20030701164734-99999999999.pgl", 100, 2147483647, 1},
      {u"\\My Documents\\GPS Log\\GPS20030701164734-0.pgl", 5000, 0, 120},
      // A burst that would hold the engine up is cut to the largest a tick takes.
      {u"\\My Documents\\GPS Log\\GPS20030701164734-1.pgl", 1 << 20, 1,
       CGPSDevLogPlayer::kMaxBytesPerTick},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::u16string_view(c.path).size()));
    OpenLog(c.path, std::string(c.size, 'x'));
    EXPECT_EQ(player_->duration(), c.duration);
    EXPECT_EQ(player_->bytes_per_tick(), c.bytes_per_tick);
  }
}

TEST_F(LogPlayerTest, OpenFailsWithoutAFile) {
  EXPECT_FALSE(player_->Open(nullptr));
  EXPECT_FALSE(player_->Open(u"\\My Documents\\GPS Log\\missing-10.pgl"));
  EXPECT_FALSE(player_->Open(u"\\..\\..\\etc\\passwd"));
  player_->Tick();  // nothing open: nothing replayed
  EXPECT_TRUE(tape_->bytes.empty());
}

// Ten bytes at three a tick: the fourth tick crosses the end and goes on
// from the first byte, telling the protocol of the rewind for the rest of
// that tick only.
TEST_F(LogPlayerTest, RewindsWithoutAPauseAndFlagsTheBytesAfterIt) {
  OpenLog(u"\\My Documents\\GPS Log\\GPS20030701164734-3.pgl", "0123456789");
  ASSERT_EQ(player_->bytes_per_tick(), 3);
  for (int i = 0; i < 5; ++i) player_->Tick();
  EXPECT_EQ(tape_->bytes, "012345678901234");
  const std::vector<bool> resets = {false, false, false, false, false, false, false, false,
                                    false, false, true,  true,  false, false, false};
  EXPECT_EQ(tape_->resets, resets);
}

TEST_F(LogPlayerTest, RecordingWhileReplayingKeepsTheReplayedBytes) {
  const std::string log = "$GPGGA,1*00\r\n$GPRMC,2*00\r\n";
  OpenLog(u"\\My Documents\\GPS Log\\GPS20030701164734-2.pgl", log);
  player_->Tick();  // before the recording: not kept
  ASSERT_TRUE(player_->StartLog(u"\\My Documents\\GPS Log\\copy.pgl"));
  for (int i = 0; i < 3; ++i) player_->Tick();
  EXPECT_EQ(player_->StopLog(), 0);
  const size_t half = log.size() / 2;
  EXPECT_EQ(ReadFile(u"\\My Documents\\GPS Log\\copy.pgl"), log.substr(half) + log);
}

TEST_F(LogPlayerTest, ALogThatCannotBeReadFromItsStartStopsThePlayer) {
  OpenLog(u"\\My Documents\\GPS Log\\GPS20030701164734-10.pgl", "");
  ASSERT_TRUE(player_->Start());
  player_->Tick();
  EXPECT_FALSE(player_->ticking());
  EXPECT_TRUE(tape_->bytes.empty());
}

TEST_F(LogPlayerTest, TheThreadTimerDrivesTheRunningPlayer) {
  OpenLog(u"\\My Documents\\GPS Log\\GPS20030701164734-1.pgl", "$GPGGA*00\r\n");
  ASSERT_TRUE(player_->Start());
  const DWORD deadline = GetTickCount() + 5000;
  while (tape_->bytes.empty() && GetTickCount() < deadline) {
    pollfd pfd{GetMessageLoopFd(), POLLIN, 0};
    poll(&pfd, 1, 100);
    PumpMessages();
  }
  EXPECT_EQ(tape_->bytes, "$GPGGA*00\r\n");
  player_->Stop();
  EXPECT_FALSE(player_->ticking());
}

}  // namespace
}  // namespace kvgps
