// The accelerometer protocol: readings from 4-byte packets, the reply that
// asks for the next one, and which readings reach the log.
#include "engine/recording/accel_protocol.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/engine_registry.h"
#include "engine/protocol/fix_store.h"
#include "engine/recording/accel_log.h"
#include "platform/files.h"
#include "platform/registry_values.h"
#include "tests/common/scoped_clock.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

std::atomic<DWORD> g_tick{0};
DWORD FakeTick() { return g_tick.load(); }

// Feeds one reading and answers the reply.
std::string Feed(AccelProtocol& p, std::initializer_list<uint8_t> bytes) {
  std::string replies;
  for (uint8_t b : bytes) {
    char reply[kReplyBufferMin];
    const int n = p.PutByte(b, reply, false);
    replies.append(reply, static_cast<size_t>(n));
  }
  return replies;
}

// The lines of the one accelerometer log in "\My Documents\", header first.
std::vector<std::string> LogLines() {
  std::vector<FindData> found = FindFiles(u"\\My Documents\\GPSA*.ALG");
  if (found.size() != 1) return {};
  std::ifstream in(HostPathOf(u"\\My Documents\\" + found[0].name), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AccelProtocolTest, PacketsBecomeReadingsAndAskForTheNext) {
  testing::TestHome home;
  GPSFixStore sink;
  AccelProtocol p(nullptr);
  p.SetSink(&sink);

  char start[kReplyBufferMin];
  ASSERT_EQ(p.GetStartCommand(start), 1);
  EXPECT_EQ(start[0], 'G');

  // Nothing is answered until a packet is complete.
  EXPECT_EQ(Feed(p, {0x01, 0x02, 0x03}), "");
  EXPECT_EQ(Feed(p, {0x04}), "G");
  GPSFix f;
  sink.Read(&f);
  EXPECT_EQ(f.accelX, 258);
  EXPECT_EQ(f.accelY, 772);
  EXPECT_EQ(f.active, 1);
  EXPECT_EQ(f.validFlags, GPSFIX_ACTIVE | GPSFIX_ACCEL);

  // Big-endian 16-bit values, sign included; the packets stay aligned.
  EXPECT_EQ(Feed(p, {0xFF, 0xFE, 0x80, 0x00, 0x00}), "G");
  sink.Read(&f);
  EXPECT_EQ(f.accelX, -2);
  EXPECT_EQ(f.accelY, -32768);
  EXPECT_EQ(Feed(p, {0x10, 0x00, 0x01}), "G");
  sink.Read(&f);
  EXPECT_EQ(f.accelX, 0x0010);
  EXPECT_EQ(f.accelY, 0x0001);

  p.ClearFix("closing");
  sink.Read(&f);
  EXPECT_EQ(f.validFlags, 0u);
  EXPECT_EQ(f.accelX, 0);
}

TEST(AccelProtocolTest, LogsReadingsFartherApartThanTheInterval) {
  struct Case {
    const char* name;
    bool set_interval;
    DWORD interval_ms;
    DWORD step_ms;
    size_t logged;  // of five readings
  } cases[] = {
      {"default, 50 ms apart", false, 0, 50, 0},
      {"default, 150 ms apart", false, 0, 150, 5},
      {"default, exactly 100 ms apart", false, 0, 100, 0},
      {"40 ms setting, 50 ms apart", true, 40, 50, 5},
      {"1000 ms setting, 150 ms apart", true, 1000, 150, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestHome home;
    testing::ScopedClock clock(&FakeTick);
    if (c.set_interval) {
      ASSERT_EQ(WriteRegDword(CreateEngineKey().get(), kMinLogIntervalValue, c.interval_ms),
                ERROR_SUCCESS);
    }
    AccelLog log;
    ASSERT_TRUE(log.Open());
    GPSFixStore sink;
    AccelProtocol p(&log);
    p.SetSink(&sink);
    // The first gap is measured from tick 0.
    std::vector<DWORD> ticks;
    for (DWORD i = 1; i <= 5; ++i) {
      g_tick = i * c.step_ms;
      ticks.push_back(g_tick);
      Feed(p, {0x00, static_cast<uint8_t>(i), 0x00, 0x07});
      GPSFix f;
      sink.Read(&f);
      EXPECT_EQ(f.accelX, static_cast<int16_t>(i));  // every reading reaches the sink
    }
    log.Close();
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1 + c.logged);
    EXPECT_EQ(lines[0] + "\n", kAccelLogHeader);
    for (size_t k = 1; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k], std::to_string(ticks[k - 1]) + ",0,0,0,0,0,0,00000000000000,0,0," +
                              std::to_string(k) + ",7\r");
    }
  }
}

}  // namespace
}  // namespace kvgps
