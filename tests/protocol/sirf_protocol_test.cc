#include "engine/protocol/sirf_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "tests/common/scoped_clock.h"
#include "tests/protocol/protocol_test_util.h"

namespace kvgps {
namespace {

using testing::Feed;
using testing::Packet;
using testing::RecordingStore;

void Put16(std::vector<uint8_t>& p, size_t at, int v) {
  p[at] = static_cast<uint8_t>(v >> 8);
  p[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t>& p, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i)
    p[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * i));
}

struct Nav {
  int32_t x = 4360953, y = 579351, z = 4604558;  // near Adelboden, Switzerland
  int vx8 = 0, vy8 = 0, vz8 = 0;
  int fix_type = 4;
  int hdop = 5;
  int week = 1326, tow100 = 39808400;  // 2005-06-09 14:34:44
  std::vector<uint8_t> prns = {5, 9, 14};
  size_t length = SiRFBinaryProtocol::kNavPayloadMin;

  std::string packet() const {
    std::vector<uint8_t> p(length);
    p[0] = 2;
    Put32(p, 1, x);
    Put32(p, 5, y);
    Put32(p, 9, z);
    Put16(p, 13, vx8);
    Put16(p, 15, vy8);
    Put16(p, 17, vz8);
    p[19] = static_cast<uint8_t>(fix_type);
    p[20] = static_cast<uint8_t>(hdop);
    Put16(p, 22, week);
    Put32(p, 24, tow100);
    for (size_t i = 0; i < prns.size() && 29 + i < length; ++i) p[29 + i] = prns[i];
    return Packet(p);
  }
};

struct Channel {
  uint8_t prn, azimuth, elevation;
  int state;
  uint8_t cno[10];
};

std::string Tracker(const std::vector<Channel>& channels,
                    size_t length = SiRFBinaryProtocol::kTrackerPayloadMin,
                    int32_t tow100 = 39808400) {
  std::vector<uint8_t> p(length);
  p[0] = 4;
  Put16(p, 1, 1326);
  Put32(p, 3, tow100);
  p[7] = 12;
  for (size_t c = 0; c < channels.size(); ++c) {
    size_t at = 8 + 15 * c;
    p[at] = channels[c].prn;
    p[at + 1] = channels[c].azimuth;
    p[at + 2] = channels[c].elevation;
    Put16(p, at + 3, channels[c].state);
    std::memcpy(&p[at + 5], channels[c].cno, 10);
  }
  return Packet(p);
}

int64_t Jan2010() { return 1262304000000; }

// A protocol already in binary mode (it saw an end sequence).
struct Binary {
  Binary() {
    sirf.SetSink(&store);
    Feed(sirf, "\xB0\xB3");
  }
  std::string operator()(const std::string& bytes) { return Feed(sirf, bytes); }
  const GPSFix& fix() const { return sirf.fix(); }
  RecordingStore store;
  SiRFBinaryProtocol sirf{0};
  testing::ScopedClock clock{Jan2010};  // ten-bit weeks resolve into the first epoch
};

TEST(SirfProtocol, AsksAnNmeaReceiverForBinaryUntilPacketsArrive) {
  RecordingStore store;
  SiRFBinaryProtocol sirf(0);
  sirf.SetSink(&store);
  const std::string nmea = "$GPGGA,1,2*00\r\n$GPGSA,3*00\r\n$GPRMC,4*00\r\n";
  EXPECT_EQ(Feed(sirf, nmea), "$PSRF100,0,4800,8,1,0*0F\r\n$PSRF100,0,4800,8,1,0*0F\r\n");
  sirf.SetBaudRate(38400);
  EXPECT_EQ(Feed(sirf, nmea),
            "$PSRF100,0,38400,8,1,0*3C\r\n$PSRF100,0,38400,8,1,0*3C\r\n"
            "$PSRF100,0,38400,8,1,0*3C\r\n");
  // The first end sequence means binary mode; NMEA is ignored from then on.
  EXPECT_EQ(Feed(sirf, Nav().packet()), "");
  EXPECT_TRUE(store.written.empty());  // the packet that revealed the mode is lost
  EXPECT_EQ(Feed(sirf, nmea + Nav().packet()), "");
  EXPECT_EQ(store.written.size(), 1u);
}

TEST(SirfProtocol, FixTypeDecidesTheSolution) {
  constexpr uint32_t kSolution =
      GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_ALT | GPSFIX_HDOP;
  struct Case {
    int type, mode;
    bool valid;
  } cases[] = {{0, 1, false}, {1, 1, false}, {2, 1, false}, {3, 2, true},
               {4, 3, true},  {5, 2, true},  {6, 3, true},  {7, 0, false}};
  for (const Case& c : cases) {
    Binary b;
    Nav nav;
    nav.fix_type = c.type | 0x08;  // higher mode bits are not the type
    b(nav.packet());
    ASSERT_EQ(b.store.written.size(), 1u);
    const GPSFix& f = b.fix();
    EXPECT_EQ(f.fixMode, c.mode) << c.type;
    EXPECT_EQ(f.validFlags & kSolution, c.valid ? kSolution : 0u) << c.type;
    EXPECT_EQ(f.validFlags & (GPSFIX_MODE | GPSFIX_UTC | GPSFIX_ACTIVE),
              GPSFIX_MODE | GPSFIX_UTC | GPSFIX_ACTIVE);
  }
}

TEST(SirfProtocol, NavigationMessageFields) {
  Binary b;
  Nav nav;
  nav.vx8 = -80;  // -10 m/s
  nav.vy8 = 24;
  nav.vz8 = 40;
  b(nav.packet());
  const GPSFix& f = b.fix();
  EXPECT_EQ(f.lat, 4649828);
  EXPECT_EQ(f.lon, 756741);
  EXPECT_EQ(f.altMtr, 1390);
  EXPECT_EQ(f.velKmh, 40);
  EXPECT_EQ(f.course, 22);
  EXPECT_EQ(f.hdop100, 100);
  EXPECT_EQ(f.utc.wYear, 2005);
  EXPECT_EQ(f.utc.wMonth, 6);
  EXPECT_EQ(f.utc.wDay, 9);
  EXPECT_EQ(f.utc.wHour, 14);
  EXPECT_EQ(f.utc.wMinute, 34);
  EXPECT_EQ(f.utc.wSecond, 31);  // GPS time ran 13 s ahead of UTC in 2005
  EXPECT_EQ(f.sentenceCount, 0);  // binary packets are not sentences
}

// A negative time of week is no time: the flag goes, the last good time stays.
TEST(SirfProtocol, NegativeTimeOfWeekIsNoTime) {
  Binary b;
  b(Nav().packet());
  ASSERT_TRUE(b.fix().validFlags & GPSFIX_UTC);
  Nav nav;
  nav.tow100 = -100;
  b(nav.packet());
  EXPECT_FALSE(b.fix().validFlags & GPSFIX_UTC);
  EXPECT_EQ(b.fix().utc.wMinute, 34);
  b(Nav().packet());
  EXPECT_TRUE(b.fix().validFlags & GPSFIX_UTC);
  b(Tracker({}, SiRFBinaryProtocol::kTrackerPayloadMin, INT32_MIN));
  EXPECT_FALSE(b.fix().validFlags & GPSFIX_UTC);
  EXPECT_EQ(b.fix().utc.wHour, 14);
}

std::string Geodetic(int week, int64_t tow_ms, int year, int month, int day, int hour, int minute,
                     int second_ms) {
  std::vector<uint8_t> p(SiRFBinaryProtocol::kGeodeticPayloadMin);
  p[0] = 41;
  Put16(p, 5, week);
  Put32(p, 7, static_cast<int32_t>(tow_ms));
  Put16(p, 11, year);
  p[13] = static_cast<uint8_t>(month);
  p[14] = static_cast<uint8_t>(day);
  p[15] = static_cast<uint8_t>(hour);
  p[16] = static_cast<uint8_t>(minute);
  Put16(p, 17, second_ms);
  return Packet(p);
}

// The record's time is UTC: GPS time less the leap seconds the receiver
// states in message 41, or else the built-in table's at that time (the day
// before and the day a leap second took effect, across midnight and a
// month's end). Message 41 with its UTC fields still 0 states nothing.
TEST(SirfProtocol, TimeIsUtcByTheReceiversOrTheTablesLeapSeconds) {
  struct Case {
    int week, tow_s;
    const char* geodetic;  // "" or which message 41 comes first
    const char* utc;
  } cases[] = {
      {1326, 398084, "", "2005-06-09 14:34:31"},
      {1356, 0, "", "2005-12-31 23:59:47"},     // 2006-01-01 00:00:00 GPS, 13 s
      {1356, 14, "", "2006-01-01 00:00:00"},    // the 14th from here on
      {1356, 13, "", "2006-01-01 00:00:00"},    // the leap second itself: no :60
      {1929, 604700, "", "2016-12-31 23:58:03"},  // before 2017: 17
      {1930, 100, "", "2017-01-01 00:01:22"},
      {2400, 0, "", "2026-01-03 23:59:42"},     // the last row holds on
      {1326, 398084, "states 15", "2005-06-09 14:34:29"},
      {1326, 398084, "zero", "2005-06-09 14:34:31"},
  };
  for (const Case& c : cases) {
    Binary b;
    if (!std::strcmp(c.geodetic, "states 15")) {
      // GPS 2005-06-09 14:34:44.500 is UTC 14:34:29.500 for this receiver.
      b(Geodetic(1326, 398084500, 2005, 6, 9, 14, 34, 29500));
    } else if (!std::strcmp(c.geodetic, "zero")) {
      b(Geodetic(1326, 398084500, 0, 0, 0, 0, 0, 0));
    }
    Nav nav;
    nav.week = c.week;
    nav.tow100 = c.tow_s * 100;
    b(nav.packet());
    const SYSTEMTIME& t = b.fix().utc;
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    EXPECT_STREQ(text, c.utc) << c.week << " " << c.tow_s << " " << c.geodetic;
    EXPECT_TRUE(b.fix().validFlags & GPSFIX_UTC);
  }
}

// Velocities are eighths of m/s divided toward zero: -7 is 0, -8 is -1.
TEST(SirfProtocol, VelocityTruncatesTowardZero) {
  Binary b;
  Nav nav;
  nav.x = 6378137;
  nav.y = nav.z = 0;
  nav.vy8 = -8;
  b(nav.packet());
  EXPECT_EQ(b.fix().velKmh, 3);
  EXPECT_EQ(b.fix().course, 270);
  nav.vy8 = -7;
  b(nav.packet());
  EXPECT_EQ(b.fix().velKmh, 0);
  EXPECT_EQ(b.fix().course, 270);  // standing still keeps the last course
}

TEST(SirfProtocol, TrackerMessageBuildsTheSatelliteTable) {
  Binary b;
  b(Nav().packet());  // PRNs 5, 9 and 14 used
  b(Tracker({
      {5, 200, 91, 0xBF, {40, 41, 42, 43, 44, 45, 46, 47, 0, 99}},
      {9, 10, 20, 0xBD, {40, 41, 42, 43, 44, 45, 46, 47, 0, 0}},
      {7, 0, 0, 0xBF, {30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
  }));
  const GPSFix& f = b.fix();
  EXPECT_EQ(f.sat[0].prn, 5);
  EXPECT_EQ(f.sat[0].azimuth, 300);
  EXPECT_EQ(f.sat[0].elevation, 45);
  EXPECT_EQ(f.sat[0].snr, 43);
  EXPECT_EQ(f.sat[0].used, 1);
  EXPECT_EQ(f.sat[1].snr, 0);  // not fully tracked
  EXPECT_EQ(f.sat[1].used, 1);
  EXPECT_EQ(f.sat[2].used, 0);
  EXPECT_EQ(f.sat[3].prn, 0);
  EXPECT_EQ(f.sat[3].used, 0);  // PRN 0 is never used, though 0 fills the list
  EXPECT_EQ(f.nrSats, 2);
  EXPECT_TRUE(f.validFlags & GPSFIX_SATS);
  EXPECT_TRUE(f.validFlags & GPSFIX_NRSATS);
}

TEST(SirfProtocol, FramingRejectsBadPackets) {
  std::vector<uint8_t> big(200, 0xFF);  // payload sum 51000: the top bit matters
  std::string good = Packet(big);
  std::string top_bit = good;
  top_bit[top_bit.size() - 4] = static_cast<char>(top_bit[top_bit.size() - 4] | 0x80);
  std::string bad_length = good;
  bad_length[3] = static_cast<char>(bad_length[3] + 1);
  std::string bad_sum = good;
  bad_sum[10] = 0x00;
  std::string with_end_inside = Packet({0x09, 0xB0, 0xB3, 0x01});
  struct Case {
    const char* name;
    std::string bytes;
    size_t accepted;
  } cases[] = {
      {"good", good, 1},
      {"checksum with its top bit", top_bit, 0},
      {"length field", bad_length, 0},
      {"checksum", bad_sum, 0},
      {"end sequence inside the payload", with_end_inside, 0},
      {"empty payload", std::string("\xA0\xA2\x00\x00\x00\x00\xB0\xB3", 8), 0},
      {"noise between packets", "noise" + good + "\x01\x02" + good, 2},
      {"over-long packet, then a good one",
       std::string("\xA0\xA2\x01\x00", 4) + std::string(600, 'x') + good, 1},
  };
  for (const Case& c : cases) {
    Binary b;
    b(c.bytes);
    EXPECT_EQ(b.store.written.size(), c.accepted) << c.name;
  }
}

// Messages 2 and 4 are read at fixed offsets; a packet too short for them is
// delivered without touching a field, and longer ones (later receivers) are
// read from the same offsets.
TEST(SirfProtocol, PayloadLengthGuardsTheFixedOffsets) {
  Binary b;
  b(Nav().packet());
  GPSFix before = b.fix();
  Nav short_nav;
  short_nav.x = 6378137;
  short_nav.length = SiRFBinaryProtocol::kNavPayloadMin - 1;
  b(short_nav.packet());
  b(Tracker({{5, 1, 1, 0xBF, {}}}, SiRFBinaryProtocol::kTrackerPayloadMin - 1));
  ASSERT_EQ(b.store.written.size(), 3u);
  EXPECT_EQ(std::memcmp(&b.store.written[2], &before, sizeof(before)), 0);

  Nav long_nav;
  long_nav.x = 6378137;
  long_nav.y = long_nav.z = 0;
  long_nav.length = 47;
  b(long_nav.packet());
  EXPECT_EQ(b.fix().lat, 0);
  EXPECT_EQ(b.fix().altMtr, 0);
  b(Tracker({{5, 2, 4, 0xBF, {}}}, 278));
  EXPECT_EQ(b.fix().sat[0].elevation, 2);
}

TEST(SirfProtocol, ClearFixAndConstants) {
  Binary b;
  b(Nav().packet());
  b.sirf.ClearFix("gone");
  GPSFix zero{};
  EXPECT_EQ(std::memcmp(&b.store.written.back(), &zero, sizeof(zero)), 0);
  EXPECT_STREQ(b.sirf.GetName(), "SiRF Binary");
  char buf[kReplyBufferMin];
  EXPECT_EQ(b.sirf.GetStartCommand(buf), 0);
}

}  // namespace
}  // namespace kvgps
