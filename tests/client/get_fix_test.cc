// GetFix against a real engine whose receiver is a pseudo terminal: the
// change mask, the zero-position rule, and speed and course derived from
// positions for receivers that report neither.
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/engine_link.h"
#include "platform/shared_block.h"
#include "tests/client/engine_home.h"

namespace kvgps {
namespace {

using testing::Sentence;
using testing::WaitUntil;

class GetFixTest : public testing::ReceiverHome {
 protected:
  std::unique_ptr<EngineLink> ConnectAndRun() {
    std::unique_ptr<EngineLink> link = EngineLink::Connect();
    if (!link || !RunReceiver(link.get())) return nullptr;
    return link;
  }

  // Reads fixes until one is at `lat`, `lon`.
  static bool ReadUntilAt(EngineLink* link, int32_t lat, int32_t lon, GPSFix* fix) {
    return WaitUntil(
        [&] {
          return link->GetFix(fix) && (fix->validFlags & GPSFIX_POS) && fix->lat == lat &&
                 fix->lon == lon;
        },
        5000);
  }

  // The record in the client's block, as the engine copied it last.
  static GPSFix EngineCopy(const EngineLink& link) {
    GPSFix fix{};
    std::string name = std::to_string(link.client_id());
    const SharedBlock block =
        SharedBlock::Open(std::u16string(name.begin(), name.end()), sizeof fix);
    if (block) memcpy(&fix, block.As<const GPSFix>(), sizeof fix);
    return fix;
  }
};

// A position-only sentence at whole thousandths of a minute: 0.060' is
// 100 units of GPSFix::lat, 0.600' 1000 units.
std::string PositionAt(const char* lat_minutes, const char* lon_minutes) {
  return Sentence(std::string("GPGGA,120000,00") + lat_minutes + ",N,000" + lon_minutes +
                  ",E,1,08,0.9,10.0,M,,M,,");
}

// Keeps consecutive fixes at least a few ticks apart.
void Pause() {
  timespec t{0, 20 * 1000 * 1000};
  nanosleep(&t, nullptr);
}

TEST_F(GetFixTest, AnUnchangedFixReportsNoChange) {
  std::unique_ptr<EngineLink> link = ConnectAndRun();
  ASSERT_NE(link, nullptr);
  receiver_.Send(Sentence("GPGGA,123519,3436.123,S,05822.456,W,1,08,0.9,545.4,M,46.9,M,,") +
                 Sentence("GPRMC,123519,A,3436.123,S,05822.456,W,022.4,084.4,230394,003.1,W"));
  GPSFix fix{};
  ASSERT_TRUE(WaitUntil([&] { return link->GetFix(&fix) && fix.sentenceCount == 2; }, 5000));
  EXPECT_EQ(fix.changedFlags & (GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_UTC),
            GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_UTC)
      << "what the second sentence brought";
  EXPECT_EQ(fix.velKmh, 41);
  EXPECT_EQ(fix.course, 84);

  GPSFix again{};
  ASSERT_TRUE(link->GetFix(&again));
  EXPECT_EQ(again.changedFlags, 0u);
  again.changedFlags = fix.changedFlags;
  EXPECT_EQ(memcmp(&again, &fix, sizeof fix), 0);
}

TEST_F(GetFixTest, PositionZeroWithZeroSpeedOrCourseIsNoPosition) {
  std::unique_ptr<EngineLink> link = ConnectAndRun();
  ASSERT_NE(link, nullptr);
  constexpr uint32_t kMotion = GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE;
  struct Case {
    const char* rmc;
    int second;            // of the sentence's time, to know it arrived
    int32_t speed;         // what the engine stores
    uint32_t engine_bits;  // of kMotion, in the engine's copy
    uint32_t client_bits;  // of kMotion, after GetFix
  } cases[] = {
      // 5.4 knots is 10 km/h.
      {"GPRMC,120001,A,0000.000,N,00000.000,E,005.4,045.0,010124,,", 1, 10, kMotion, kMotion},
      {"GPRMC,120002,A,0000.000,N,00000.000,E,005.4,000.0,010124,,", 2, 10, kMotion, 0},
      // Standing still, the receiver repeats its last course, here 0.
      {"GPRMC,120003,A,0000.000,N,00000.000,E,000.0,045.0,010124,,", 3, 0, GPSFIX_COURSE, 0},
  };
  for (const Case& c : cases) {
    receiver_.Send(Sentence(c.rmc));
    GPSFix fix{};
    ASSERT_TRUE(WaitUntil([&] { return link->GetFix(&fix) && fix.utc.wSecond == c.second; }, 5000))
        << c.rmc;
    EXPECT_EQ(fix.velKmh, c.speed) << c.rmc;
    EXPECT_EQ(EngineCopy(*link).validFlags & kMotion, c.engine_bits) << c.rmc;
    EXPECT_EQ(fix.validFlags & kMotion, c.client_bits) << c.rmc;
  }
}

TEST_F(GetFixTest, PositionsAloneGiveCourseAndSmoothedSpeed) {
  std::unique_ptr<EngineLink> link = ConnectAndRun();
  ASSERT_NE(link, nullptr);
  GPSFix fix{};
  receiver_.Send(PositionAt("00.000", "00.600"));
  ASSERT_TRUE(ReadUntilAt(link.get(), 0, 1000, &fix));
  EXPECT_EQ(fix.validFlags & (GPSFIX_SPEED | GPSFIX_COURSE), 0u) << "one position is no move";

  // Each move is 100 units, 111 m; the speed follows from the engine's
  // stamps of the two positions.
  struct Move {
    const char* lat;
    const char* lon;
    int32_t to_lat, to_lon;
    int32_t course;
  } moves[] = {
      {"00.000", "00.660", 0, 1100, 89},     // east
      {"00.060", "00.660", 100, 1100, 359},  // north
      {"00.000", "00.660", 0, 1100, 180},    // south
      {"00.000", "00.600", 0, 1000, 270},    // west
  };
  int32_t last_speed = 0;
  for (const Move& m : moves) {
    const GPSFix before = fix;
    Pause();
    receiver_.Send(PositionAt(m.lat, m.lon));
    ASSERT_TRUE(ReadUntilAt(link.get(), m.to_lat, m.to_lon, &fix)) << m.course;
    ASSERT_EQ(fix.validFlags & (GPSFIX_SPEED | GPSFIX_COURSE), GPSFIX_SPEED | GPSFIX_COURSE)
        << m.course;
    EXPECT_EQ(fix.course, m.course);
    const int32_t speed = static_cast<int32_t>(111u * 3600 / (fix.tick - before.tick));
    if (last_speed == 0) last_speed = speed;
    last_speed = (last_speed + speed) >> 1;
    EXPECT_EQ(fix.velKmh, last_speed) << m.course;
    EXPECT_TRUE(fix.changedFlags & GPSFIX_COURSE) << m.course;

    // Read again before the receiver moves on: the same fix, the same
    // motion, nothing changed.
    GPSFix again{};
    ASSERT_TRUE(link->GetFix(&again));
    EXPECT_EQ(again.changedFlags, 0u) << m.course;
    EXPECT_EQ(again.velKmh, fix.velKmh);
    EXPECT_EQ(again.course, fix.course);
  }
}

TEST_F(GetFixTest, OnceTheEngineGaveMotionTheLinkNeverDerivesIt) {
  std::unique_ptr<EngineLink> told = ConnectAndRun();
  ASSERT_NE(told, nullptr);
  receiver_.Send(Sentence("GPRMC,120000,A,0000.000,N,00000.600,E,010.0,090.0,010124,,"));
  GPSFix fix{};
  ASSERT_TRUE(ReadUntilAt(told.get(), 0, 1000, &fix));
  ASSERT_TRUE(fix.validFlags & GPSFIX_SPEED);

  // A restarted receiver that now sends positions only; a link that never
  // saw motion from the engine derives it, the other does not.
  ASSERT_TRUE(told->SetRunning(false));
  ASSERT_TRUE(StartReceiver(told.get()));
  std::unique_ptr<EngineLink> fresh = EngineLink::Connect();
  ASSERT_NE(fresh, nullptr);
  GPSFix told_fix{}, fresh_fix{};
  receiver_.Send(PositionAt("00.000", "00.600"));
  ASSERT_TRUE(ReadUntilAt(told.get(), 0, 1000, &told_fix));
  ASSERT_TRUE(ReadUntilAt(fresh.get(), 0, 1000, &fresh_fix));
  Pause();
  receiver_.Send(PositionAt("00.000", "00.660"));
  ASSERT_TRUE(ReadUntilAt(told.get(), 0, 1100, &told_fix));
  ASSERT_TRUE(ReadUntilAt(fresh.get(), 0, 1100, &fresh_fix));
  EXPECT_EQ(told_fix.validFlags & (GPSFIX_SPEED | GPSFIX_COURSE), 0u);
  EXPECT_EQ(fresh_fix.validFlags & (GPSFIX_SPEED | GPSFIX_COURSE), GPSFIX_SPEED | GPSFIX_COURSE);
  EXPECT_EQ(fresh_fix.course, 89);
}

}  // namespace
}  // namespace kvgps
