#include "engine/share/nmea_feed.h"

#include <gtest/gtest.h>

#include <string>

namespace kvgps {
namespace {

GPSFix FixAt(int second, int lat = 5000000) {
  GPSFix fix{};
  fix.validFlags = GPSFIX_UTC | GPSFIX_POS | GPSFIX_ACTIVE;
  fix.utc = SYSTEMTIME{2026, 12, 0, 13, 14, 30, static_cast<uint16_t>(second), 0};
  fix.lat = lat;
  return fix;
}

TEST(NmeaFeedTest, GeneratesOneEpochPerUtcTime) {
  NmeaFeed feed;
  std::string out;
  EXPECT_TRUE(feed.OnFix(FixAt(1), &out));
  EXPECT_TRUE(out.starts_with("$GP")) << out;
  // A binary receiver writes the record again for each message of the
  // epoch; the epoch still goes out once.
  out.clear();
  EXPECT_FALSE(feed.OnFix(FixAt(1, 5000001), &out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(feed.OnFix(FixAt(2), &out));
  // The tracking message of second 2 after the navigation message of 3.
  EXPECT_TRUE(feed.OnFix(FixAt(3), &out));
  out.clear();
  EXPECT_FALSE(feed.OnFix(FixAt(2), &out));
  EXPECT_TRUE(out.empty());
  // A replay that starts over goes back further, and is heard.
  EXPECT_TRUE(feed.OnFix(FixAt(1), &out));

  GPSFix no_time = FixAt(4);
  no_time.validFlags &= ~GPSFIX_UTC;
  out.clear();
  EXPECT_FALSE(feed.OnFix(no_time, &out));
  EXPECT_TRUE(out.empty());
}

TEST(NmeaFeedTest, AReceiverThatSpeaksNmeaIsPassedAsReceived) {
  NmeaFeed feed;
  std::string out;
  EXPECT_TRUE(feed.OnSentence("$PSRF150,1*3E", &out));
  EXPECT_EQ(out, "$PSRF150,1*3E\r\n");
  // Its records are built from those sentences: nothing is generated.
  out.clear();
  EXPECT_FALSE(feed.OnFix(FixAt(1), &out));
  EXPECT_TRUE(out.empty());

  // Noise before the sentence goes; a line with bytes no line reader takes
  // goes whole.
  EXPECT_TRUE(feed.OnSentence("\x01\xff$GPGLL,1*00", &out));
  EXPECT_EQ(out, "$GPGLL,1*00\r\n");
  out.clear();
  EXPECT_FALSE(feed.OnSentence("$GPGLL,\x01*00", &out));
  EXPECT_FALSE(feed.OnSentence("no sentence", &out));
  EXPECT_TRUE(out.empty());

  // The next receiver may be a binary one.
  feed.Restart();
  EXPECT_TRUE(feed.OnFix(FixAt(1), &out));
}

}  // namespace
}  // namespace kvgps
