#include "engine/protocol/nmea_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/protocol/accessory.h"
#include "engine/protocol/receiver_commands.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "tests/common/scoped_clock.h"
#include "tests/protocol/protocol_test_util.h"

namespace kvgps {
namespace {

using testing::Feed;
using testing::RecordingStore;
using testing::Sentence;

const std::string kGGA = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// A protocol without the SiRF option, past its configuration phase (which
// swallows the first line end).
struct Parser {
  explicit Parser(uint32_t options = 0, NmeaTalkers talkers = NmeaTalkers::kGpsOnly)
      : nmea(options, nullptr, talkers) {
    nmea.SetSink(&store);
    Feed(nmea, "\r\n");
  }
  std::string operator()(std::string_view bytes) { return Feed(nmea, bytes); }
  const GPSFix& fix() const { return nmea.fix(); }
  RecordingStore store;
  NMEAProtocol nmea;
};

TEST(NmeaProtocol, ParsesTheTextbookGGA) {
  Parser p;
  p(kGGA);
  ASSERT_EQ(p.store.written.size(), 1u);
  const GPSFix& f = p.store.written[0];
  EXPECT_EQ(f.lat, 4811730);
  EXPECT_EQ(f.lon, 1151666);
  EXPECT_EQ(f.nrSats, 8);
  EXPECT_EQ(f.hdop100, 90);
  EXPECT_EQ(f.altMtr, 545);
  EXPECT_EQ(f.validFlags, GPSFIX_POS | GPSFIX_NRSATS | GPSFIX_HDOP | GPSFIX_ALT | GPSFIX_ACTIVE);
  EXPECT_EQ(f.active, 1);
  EXPECT_EQ(f.sentenceCount, 1);
}

TEST(NmeaProtocol, ChecksumDecidesWhetherALineCounts) {
  const std::string body = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
  struct Case {
    std::string line;
    bool accepted;
  } cases[] = {
      {body + "*47\r\n", true},
      {body + "*4\r\n", false},  // one digit of the right two
      {body + "*48\r\n", false},
      {body + "\r\n", false},  // no checksum at all
      {body + "*\r\n", false},
      {body + "*047\r\n", false},  // three digits
      {"$GPZZZ,k*0A\r\n", true},
      {"$GPZZZ,k*A\r\n", true},  // a single digit is enough when it matches
      {"$GPZZZ,k*0a\r\n", true},
  };
  for (const Case& c : cases) {
    Parser p;
    p(c.line);
    EXPECT_EQ(p.store.written.size(), c.accepted ? 1u : 0u) << c.line;
  }
}

TEST(NmeaProtocol, CrFollowedByDollarEndsTheLineAndStartsTheNext) {
  Parser p;
  std::string gga = kGGA.substr(0, kGGA.size() - 1);  // CR without LF
  p(gga + Sentence("GPGLL,4916.45,N,12311.12,W,225444,A"));
  ASSERT_EQ(p.store.written.size(), 2u);
  EXPECT_EQ(p.store.written[0].lat, 4811730);
  EXPECT_EQ(p.store.written[1].lat, 4927416);
  EXPECT_EQ(p.store.written[1].lon, -12318533);
}

TEST(NmeaProtocol, RmcWithStatusVUpdatesValuesButNotValidity) {
  // 2023-11-14 22:13:20.123 UTC, a Tuesday: what the sentence leaves out.
  testing::ScopedClock clock([]() -> int64_t { return 1700000000123; });
  Parser p;
  p(kGGA);
  p("$GPRMC,225446.12,V,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E*52\r\n");
  const GPSFix& f = p.fix();
  EXPECT_EQ(f.lat, 4927416);
  EXPECT_EQ(f.lon, -12318533);
  EXPECT_EQ(f.velKmh, 0);  // 0.5 knots x 1.8532, truncated
  EXPECT_EQ(f.course, 0);  // standing still: the last course while moving
  EXPECT_EQ(f.validFlags & (GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE), 0u);
  EXPECT_TRUE(f.validFlags & GPSFIX_UTC);
  EXPECT_EQ(f.utc.wYear, 2094);  // yy is always 20yy
  EXPECT_EQ(f.utc.wMonth, 11);
  EXPECT_EQ(f.utc.wDay, 19);
  EXPECT_EQ(f.utc.wHour, 22);
  EXPECT_EQ(f.utc.wMinute, 54);
  EXPECT_EQ(f.utc.wSecond, 46);
  EXPECT_EQ(f.utc.wMilliseconds, 120);

  p(Sentence("GPRMC,225447.5,A,4916.45,N,12311.12,W,10.0,054.7,,020.3,E"));
  EXPECT_EQ(p.fix().validFlags & (GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_UTC),
            GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE);
  EXPECT_EQ(p.fix().velKmh, 18);  // 10 knots x 1.8532
  EXPECT_EQ(p.fix().course, 54);
  EXPECT_EQ(p.fix().utc.wMilliseconds, 500);  // a missing second decimal is 0
  p(Sentence("GPRMC,225448,A,4916.45,N,12311.12,W,10.0,054.7,,020.3,E"));
  EXPECT_EQ(p.fix().utc.wMilliseconds, 0);  // whole seconds, whatever the clock says
  EXPECT_EQ(p.fix().utc.wDayOfWeek, 2);     // the day of week is the clock's
  EXPECT_EQ(p.fix().utc.wYear, 2023);       // and so is the date when none is sent
}

TEST(NmeaProtocol, StandingStillKeepsTheLastCourseWhileMoving) {
  Parser p;
  p("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r\n");
  EXPECT_EQ(p.fix().course, 54);
  EXPECT_EQ(p.fix().velKmh, 10);
  p("$GPVTG,,T,,M,0.0,N,0.0,K*4E\r\n");
  EXPECT_EQ(p.fix().course, 54);
  EXPECT_EQ(p.fix().velKmh, 0);
  EXPECT_EQ(p.fix().validFlags & (GPSFIX_SPEED | GPSFIX_COURSE), GPSFIX_SPEED | GPSFIX_COURSE);
}

TEST(NmeaProtocol, SatelliteGroupIsCompleteOnlyWithItsLastMessage) {
  Parser p;
  p(Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
  p(Sentence("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"));
  EXPECT_FALSE(p.fix().validFlags & GPSFIX_SATS);

  p(Sentence("GPGSV,3,2,11,14,25,170,00,16,57,208,39,18,67,296,40,19,40,246,00"));
  EXPECT_FALSE(p.fix().validFlags & GPSFIX_SATS);
  p(Sentence("GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00"));
  const GPSFix& f = p.fix();
  EXPECT_TRUE(f.validFlags & GPSFIX_SATS);
  EXPECT_EQ(f.sat[9].prn, 24);
  EXPECT_EQ(f.sat[9].elevation, 14);
  EXPECT_EQ(f.sat[9].azimuth, 311);
  EXPECT_EQ(f.sat[9].snr, 43);
  EXPECT_EQ(f.sat[9].used, 1);
  EXPECT_EQ(f.sat[1].prn, 4);
  EXPECT_EQ(f.sat[1].used, 1);  // PRN 4 is in the GSA list
  EXPECT_EQ(f.sat[0].used, 0);
  EXPECT_EQ(f.sat[11].prn, 0);
  // With a GSA seen the count comes from the complete group: 4 and 24.
  EXPECT_EQ(f.nrSats, 2);
  EXPECT_TRUE(f.validFlags & GPSFIX_NRSATS);

  // The last message of a group whose first ones were lost: the bit
  // follows it, the table keeps the last whole group.
  GPSFix before = f;
  p(Sentence("GPGSV,4,4,16,30,10,100,30"));
  EXPECT_EQ(std::memcmp(before.sat, p.fix().sat, sizeof(before.sat)), 0);
  EXPECT_TRUE(p.fix().validFlags & GPSFIX_SATS);
  p(Sentence("GPGSV,5,4,16,30,10,100,30"));
  EXPECT_FALSE(p.fix().validFlags & GPSFIX_SATS);
}

TEST(NmeaProtocol, GsaWithoutAFixUnmarksEverySatellite) {
  Parser p;
  p(Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
  p(Sentence("GPGSV,1,1,02,04,15,270,30,05,20,100,31"));
  ASSERT_EQ(p.fix().sat[0].used, 1);
  p("$GPGSA,A,1,,,,,,,,,,,,,2.5,1.3,2.1*36\r\n");
  for (const GPSSatellite& s : p.fix().sat) EXPECT_EQ(s.used, 0);
  EXPECT_EQ(p.fix().fixMode, 1);
  // No position yet: the HDOP of a GSA is not taken.
  EXPECT_FALSE(p.fix().validFlags & GPSFIX_HDOP);
}

// Each understood sentence under talkers other than "GP": taken only with
// any talker accepted. Whatever is not taken is still counted and
// delivered.
TEST(NmeaProtocol, TalkersDecideWhichSentencesAreUnderstood) {
  struct Type {
    const char* body;  // after the talker
    uint32_t flag;     // what the sentence sets when understood
  } types[] = {
      {"GGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", GPSFIX_POS},
      {"GLL,4916.45,N,12311.12,W,225444,A", GPSFIX_POS},
      {"RMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", GPSFIX_UTC},
      {"VTG,054.7,T,034.4,M,005.5,N,010.2,K", GPSFIX_SPEED},
      {"GSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1", GPSFIX_MODE},
      {"GSV,1,1,02,04,15,270,30,05,20,100,31", GPSFIX_SATS},
  };
  struct Talker {
    const char* name;
    bool talker;  // not proprietary, not malformed
  } talkers[] = {{"GP", true}, {"GN", true}, {"GL", true}, {"GA", true}, {"GB", true},
                 {"BD", true}, {"GQ", true}, {"PX", false}, {"gn", false}, {"G1", false}};
  for (NmeaTalkers accept : {NmeaTalkers::kGpsOnly, NmeaTalkers::kAny}) {
    for (const Talker& t : talkers) {
      const std::string name = t.name;
      for (const Type& type : types) {
        const bool understood = name == "GP" || (accept == NmeaTalkers::kAny && t.talker);
        Parser p(0, accept);
        p(Sentence(name + type.body));
        SCOPED_TRACE(name + type.body + (accept == NmeaTalkers::kAny ? " any" : " GP only"));
        ASSERT_EQ(p.store.written.size(), 1u);
        EXPECT_EQ(p.fix().sentenceCount, 1);
        EXPECT_EQ((p.fix().validFlags & type.flag) != 0, understood);
      }
    }
  }
}

// A receiver of two systems: its combined solution under "GN", a GSA for
// each system back to back, and a GSV group per system, all in one sky.
TEST(NmeaProtocol, MultiSystemEpochsFillOneSkyWithTheirUsedMarks) {
  Parser p(0, NmeaTalkers::kAny);
  p(Sentence("GNGGA,123519,4807.038,N,01131.000,E,1,14,0.9,545.4,M,46.9,M,,"));
  p(Sentence("GNGSA,A,3,04,09,,,,,,,,,,,1.8,0.9,1.5"));
  p(Sentence("GNGSA,A,3,65,66,72,,,,,,,,,,1.8,0.9,1.5"));
  // A newer receiver names the system: Galileo's 07 is not GPS satellite 7.
  p(Sentence("GNGSA,A,3,07,,,,,,,,,,,,1.8,0.9,1.5,3"));
  p(Sentence("GNGSA,A,3,05,,,,,,,,,,,,1.8,0.9,1.5,1"));
  p(Sentence("GPGSV,1,1,03,04,15,270,30,05,20,100,31,07,40,050,35"));
  p(Sentence("GLGSV,1,1,02,65,30,120,33,66,10,300,25"));
  p(Sentence("GAGSV,1,1,01,07,50,010,40,7"));
  const GPSFix& f = p.fix();
  EXPECT_TRUE(f.validFlags & GPSFIX_SATS);
  const int32_t prns[] = {4, 5, 7, 65, 66, 307};
  const int32_t used[] = {1, 1, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f.sat[i].prn, prns[i]) << i;
    EXPECT_EQ(f.sat[i].used, used[i]) << i;
  }
  EXPECT_EQ(f.sat[6].prn, 0);
  EXPECT_EQ(f.nrSats, 5);  // the used satellites of the whole sky
  const SkyView& sky = p.nmea.sky();
  ASSERT_EQ(sky.count, 6);
  EXPECT_EQ(sky.sat[5].system, kGnssGalileo);
  EXPECT_EQ(sky.sat[5].svid, 7);
  EXPECT_EQ(sky.sat[3].system, kGnssGlonass);
  EXPECT_EQ(sky.sat[3].svid, 1);

  // The next epoch's GSA run replaces the list.
  p(Sentence("GNGSA,A,3,07,,,,,,,,,,,,1.8,0.9,1.5"));
  p(Sentence("GNGSA,A,1,,,,,,,,,,,,,1.8,0.9,1.5"));
  p(Sentence("GPGSV,1,1,03,04,15,270,30,05,20,100,31,07,40,050,35"));
  EXPECT_EQ(p.fix().fixMode, 3);  // the best of the run
  EXPECT_EQ(p.fix().sat[0].used, 0);
  EXPECT_EQ(p.fix().sat[2].used, 1);
  EXPECT_EQ(p.fix().nrSats, 1);
}

// More than twelve in view: the used ones first, then the strongest; the
// chosen keep the receiver's order.
TEST(NmeaProtocol, TwelveSlotsOfALargerSky) {
  Parser p(0, NmeaTalkers::kAny);
  p(Sentence("GNGSA,A,3,30,,,,,,,,,,,,1.8,0.9,1.5,1"));
  p(Sentence("GPGSV,2,1,07,01,10,100,20,02,10,100,00,03,10,100,30,04,10,100,25"));
  p(Sentence("GPGSV,2,2,07,05,10,100,20,06,10,100,00,30,10,100,00"));
  p(Sentence("GLGSV,2,1,06,65,10,100,20,66,10,100,40,67,10,100,00,68,10,100,00"));
  p(Sentence("GLGSV,2,2,06,69,10,100,20,70,10,100,21"));
  ASSERT_EQ(p.nmea.sky().count, 13);
  // Out: of the signal-less ones (2, 6, 67, 68), 68 is the last by system
  // and number.
  const int32_t prns[] = {1, 2, 3, 4, 5, 6, 30, 65, 66, 67, 69, 70};
  for (int i = 0; i < kMaxSatellites; ++i) EXPECT_EQ(p.fix().sat[i].prn, prns[i]) << i;
  EXPECT_EQ(p.fix().sat[6].used, 1);
}

// Sentences of a combined solution win over the same sentences of one
// system; a receiver without RMC gets its time from ZDA and GGA.
TEST(NmeaProtocol, CombinedSolutionAndTimeWithoutRmc) {
  Parser p(0, NmeaTalkers::kAny);
  p(Sentence("GPGGA,235959,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  EXPECT_EQ(p.fix().nrSats, 8);
  EXPECT_FALSE(p.fix().validFlags & GPSFIX_UTC);  // no date known yet
  p(Sentence("GLGGA,235959,4807.038,N,01131.000,E,1,02,0.9,545.4,M,46.9,M,,"));
  EXPECT_EQ(p.fix().nrSats, 8);  // the first talker of the sentence stays
  p(Sentence("GNGGA,235959,4807.038,N,01131.000,E,1,10,0.9,545.4,M,46.9,M,,"));
  EXPECT_EQ(p.fix().nrSats, 10);  // a combined one takes over
  p(Sentence("GPGGA,235959,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  EXPECT_EQ(p.fix().nrSats, 10);

  p(Sentence("GPZDA,235959.50,31,12,2024,00,00"));
  SYSTEMTIME t = p.fix().utc;
  EXPECT_TRUE(p.fix().validFlags & GPSFIX_UTC);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wDay, 31);
  EXPECT_EQ(t.wMilliseconds, 500);
  EXPECT_EQ(t.wDayOfWeek, 2);  // a Tuesday
  // After midnight the GGA's time moves the date on.
  p(Sentence("GNGGA,000001,4807.038,N,01131.000,E,1,10,0.9,545.4,M,46.9,M,,"));
  t = p.fix().utc;
  EXPECT_EQ(t.wYear, 2025);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(t.wSecond, 1);
}

// GNS gives the solution of a receiver that sends no GGA.
TEST(NmeaProtocol, GnsWithoutGga) {
  Parser p(0, NmeaTalkers::kAny);
  p(Sentence("GNGNS,122310.2,3722.425671,N,12258.856215,W,AAN,14,0.9,1005.543,6.5,,"));
  EXPECT_TRUE(p.fix().validFlags & GPSFIX_POS);
  EXPECT_NEAR(p.fix().lat, 3737375, 1);
  EXPECT_EQ(p.fix().nrSats, 14);
  EXPECT_EQ(p.fix().hdop100, 90);
  EXPECT_EQ(p.fix().altMtr, 1005);
  p(Sentence("GNGNS,122311.2,3722.425671,N,12258.856215,W,NN,00,,,,,"));
  EXPECT_FALSE(p.fix().validFlags & GPSFIX_POS);
}

// A checksum that fits does not make a damaged number a number; a lone LF
// ends a sentence.
TEST(NmeaProtocol, DamagedNumbersAndBareLineFeeds) {
  Parser p(0, NmeaTalkers::kAny);
  p(Sentence("GPGGA,|19322|1.00,|2037.|72792,N,08704.08478,W,1,04,1.7,-30.40,M,-13.9,M,,"));
  EXPECT_TRUE(p.store.written.empty());
  std::string bare = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  bare.erase(bare.size() - 2, 1);  // the CR
  p(bare);
  ASSERT_EQ(p.store.written.size(), 1u);
  EXPECT_EQ(p.fix().lat, 4811730);
}

TEST(NmeaProtocol, GgaWithoutQualityClearsTheSolution) {
  Parser p;
  p("$GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,-12.5,M,,M,,*75\r\n");
  EXPECT_EQ(p.fix().altMtr, -12);
  p(Sentence("GPGGA,1,4807.038,N,01131.000,E,0,08,0.9,545.4,M,,M,,"));
  EXPECT_EQ(p.fix().validFlags & (GPSFIX_POS | GPSFIX_HDOP | GPSFIX_ALT), 0u);
  EXPECT_EQ(p.fix().altMtr, 0);
  p(Sentence("GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,,M,,M,,"));
  EXPECT_FALSE(p.fix().validFlags & GPSFIX_ALT);  // no altitude digits
}

// Fixed-position fields are read only as far as they reach; a short field
// never borrows characters from the next field or from beyond the line.
TEST(NmeaProtocol, ShortFixedPositionFieldsReadWhatIsThere) {
  struct Case {
    const char* body;
    int32_t lat, lon;
  } cases[] = {
      {"GPGGA,1,4807.038,N,01131.000,E,1,08,,,", 4811730, 1151666},
      {"GPGGA,1,48,N,011,E,1,08,,,", 4800000, 1100000},
      {"GPGGA,1,4,N,1,W,1,08,,,", 400000, -100000},
      {"GPGGA,1,4807,S,01131,E,1,08,,,", -4811666, 1151666},
      {"GPGGA,1,4807.038", 4811730, 0},  // ends inside the latitude
      {"GPGLL,4916.4", 4927333, 0},
  };
  for (const Case& c : cases) {
    Parser p;
    p(Sentence(c.body));
    ASSERT_EQ(p.store.written.size(), 1u) << c.body;
    EXPECT_EQ(p.fix().lat, c.lat) << c.body;
    EXPECT_EQ(p.fix().lon, c.lon) << c.body;
  }

  Parser p;
  // A two-character quality does not shift the satellite count.
  p(Sentence("GPGGA,1,4807.038,N,01131.000,E,12,05,0.9,545.4,M,,M,,"));
  EXPECT_EQ(p.fix().nrSats, 5);
  p(Sentence("GPGGA,1,4807.038,N,01131.000,E,1,7"));
  EXPECT_EQ(p.fix().nrSats, 7);

  // A time of fewer than six digits sets what it holds.
  p(Sentence("GPRMC,12,A,4807.038,N,01131.000,E,,,0104"));
  EXPECT_EQ(p.fix().utc.wHour, 12);
  EXPECT_EQ(p.fix().utc.wMinute, 0);
  EXPECT_EQ(p.fix().utc.wSecond, 0);
  EXPECT_EQ(p.fix().utc.wDay, 1);
  EXPECT_EQ(p.fix().utc.wMonth, 4);
  EXPECT_EQ(p.fix().utc.wYear, 2000);
}

TEST(NmeaProtocol, UnknownSentencesAreCountedAndDeliveredUnchanged) {
  Parser p;
  p(kGGA);
  GPSFix before = p.fix();
  p(Sentence("GPZDA,201530.00,04,07,2002,00,00"));
  p(Sentence("GNGGA,123519,5000.000,N,01000.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  ASSERT_EQ(p.store.written.size(), 3u);
  EXPECT_EQ(p.fix().lat, before.lat);
  EXPECT_EQ(p.fix().sentenceCount, 3);
}

TEST(NmeaProtocol, ResetFlagRestartsTheSentenceCount) {
  Parser p;
  p(kGGA + kGGA);
  EXPECT_EQ(p.fix().sentenceCount, 2);
  char reply[256];
  p.nmea.PutByte('$', reply, true);
  EXPECT_EQ(p.fix().sentenceCount, 0);
  p(kGGA.substr(1));
  EXPECT_EQ(p.fix().sentenceCount, 1);
}

TEST(NmeaProtocol, NulBytesAreSkipped) {
  Parser p;
  std::string with_nuls;
  for (char c : kGGA) {
    with_nuls += c;
    with_nuls += '\0';
  }
  p(with_nuls);
  ASSERT_EQ(p.store.written.size(), 1u);
  EXPECT_EQ(p.fix().lat, 4811730);
}

TEST(NmeaProtocol, OverlongLineIsLostAndReceptionResynchronises) {
  Parser p;
  p("$GPGGA," + std::string(600, '9'));
  p(kGGA);
  // The garbage tail and the next sentence form one bad line; the one after
  // that is whole again.
  p(kGGA);
  EXPECT_GE(p.store.written.size(), 1u);
  EXPECT_EQ(p.store.written.back().lat, 4811730);
}

TEST(NmeaProtocol, AstralIsAnsweredNotCounted) {
  Parser p;
  // The line has no "$"; its checksum covers the characters after the first.
  std::string reply = p("A" + Sentence("STRAL").substr(1));
  EXPECT_EQ(reply, "ASTRAL\r\nASTRAL\r\nASTRAL\r\n");
  EXPECT_TRUE(p.store.written.empty());
}

TEST(NmeaProtocol, SirfChipsetGetsSixRateCommandsBeforeParsing) {
  RecordingStore store;
  NMEAProtocol nmea(kOptionSirfChipset);
  nmea.SetSink(&store);
  std::string expected;
  char command[kReplyBufferMin];
  for (int step = 0; step < kRateCommandCount; ++step) {
    expected.append(command, RateCommand(step, command));
  }
  std::string replies;
  for (int i = 0; i < kRateCommandCount; ++i) replies += Feed(nmea, kGGA);
  EXPECT_EQ(replies, expected);
  EXPECT_TRUE(store.written.empty());
  EXPECT_EQ(Feed(nmea, kGGA), "");
  EXPECT_EQ(store.written.size(), 1u);
}

TEST(NmeaProtocol, BinaryEndSequenceSwitchesBackToNmeaAndRestartsSetUp) {
  RecordingStore store;
  NMEAProtocol nmea(kOptionSirfChipset);
  nmea.SetSink(&store);
  nmea.SetBaudRate(4800);
  std::string reply = Feed(nmea, std::string("\xA0\xA2\x00\x02\x04\x05\x00\x09\xB0\xB3", 10));
  char expected[kReplyBufferMin];
  ASSERT_EQ(reply.size(), kSwitchToNmeaLength);
  SwitchToNmeaPacket(4800, expected);
  EXPECT_EQ(std::memcmp(reply.data(), expected, kSwitchToNmeaLength), 0);
  // Set-up starts over: the next line end is answered with rate command 0.
  char rate0[kReplyBufferMin];
  EXPECT_EQ(Feed(nmea, kGGA), std::string(rate0, RateCommand(0, rate0)));
}

// Initialisation needs a SiRF chipset and the init option; these clocks
// make the command's time and week known.
DWORD g_tick;
DWORD FakeTick() { return g_tick; }
int64_t Jan2010() { return 1262304010000; }  // 2010-01-01 00:00:10 UTC

class NmeaInit : public ::testing::Test {
 protected:
  NmeaInit() : nmea(kOptionSirfChipset | kOptionInitAllowed) {
    g_tick = 1000;
    nmea.SetSink(&store);
    for (int i = 0; i < kRateCommandCount; ++i) Feed(nmea, "\r\n");
    TakeRecordedBeeps();
  }
  RecordingStore store;
  NMEAProtocol nmea;
  testing::ScopedClock clock_{FakeTick, Jan2010};
};

TEST_F(NmeaInit, SendsOnceWhenDue) {
  nmea.SetInitPosition(5250000, 1340000, 2);
  g_tick += 2000;
  EXPECT_EQ(Feed(nmea, kGGA), "");  // due only after the delay has passed
  g_tick += 1;
  EXPECT_EQ(Feed(nmea, kGGA), "$PSRF104,52.50000,13.40000,0,0,432010,1564,12,3*14\r\n");
  EXPECT_EQ(TakeRecordedBeeps(), (std::vector<UINT>{0, 0, 0}));
  g_tick += 10000;
  EXPECT_EQ(Feed(nmea, kGGA), "");
}

TEST_F(NmeaInit, ValidFixDecidesByModeAndForce) {
  Feed(nmea, kGGA);  // a valid position
  struct Case {
    bool with_mode;
    unsigned bits;
    std::string expected;
  } cases[] = {
      {false, 0, "$PSRF104,52.50000,13.40000,0,0,432010,1564,12,3*14\r\n"},
      {true, 0x0C, "$PSRF104,52.50000,13.40000,0,0,432010,1564,12,4*13\r\n"},
      {true, 0x04, ""},  // a receiver with a fix is left alone
  };
  for (const Case& c : cases) {
    if (c.with_mode) {
      nmea.SetInitPositionMode(5250000, 1340000, c.bits);
    } else {
      nmea.SetInitPosition(5250000, 1340000, 0);
    }
    g_tick += 1;
    EXPECT_EQ(Feed(nmea, kGGA), c.expected) << c.bits;
  }
}

TEST_F(NmeaInit, ZeroCoordinateOrMissingOptionSendsNothing) {
  nmea.SetInitPosition(0, 1340000, 0);
  g_tick += 10;
  EXPECT_EQ(Feed(nmea, kGGA), "");

  NMEAProtocol plain(kOptionSirfChipset);
  plain.SetSink(&store);
  for (int i = 0; i < kRateCommandCount; ++i) Feed(plain, "\r\n");
  plain.SetInitPosition(5250000, 1340000, 0);
  g_tick += 10;
  EXPECT_EQ(Feed(plain, kGGA), "");
}

TEST_F(NmeaInit, DueTimeAcrossTheTickWrapStillComes) {
  g_tick = 0xFFFFFF00u;
  nmea.SetInitPosition(5250000, 1340000, 0);  // due just before the wrap
  g_tick = 0x10;
  EXPECT_EQ(Feed(nmea, kGGA).substr(0, 9), "$PSRF104,");
}

TEST(NmeaProtocol, ClearFixHandsTheSinkAnEmptyRecord) {
  Parser p;
  p(kGGA);
  p.nmea.ClearFix("port lost");
  ASSERT_EQ(p.store.written.size(), 2u);
  GPSFix zero{};
  EXPECT_EQ(std::memcmp(&p.store.written[1], &zero, sizeof(zero)), 0);
  EXPECT_STREQ(p.nmea.GetName(), "NMEA 0183 V2.20");
  char buf[kReplyBufferMin];
  EXPECT_EQ(p.nmea.GetStartCommand(buf), 0);
}

// A unit that is opened and closed on the protocol's word, and remembers
// what it was given to log. Opening fails while `refuse` is set.
struct FakeUnit {
  static inline int opened = 0;
  static inline int open_now = 0;
  static inline bool refuse = false;
  static inline GPSFixStore* store = nullptr;
  static inline std::vector<GPSFix> logged;

  class Unit : public Accessory {
   public:
    Unit() { ++open_now; }
    ~Unit() override { --open_now; }
    void LogRecord(const GPSFix& record) override { logged.push_back(record); }
  };
  static std::unique_ptr<Accessory> Open(uint32_t options, GPSFixStore* into) {
    EXPECT_TRUE(options & kOptionAccelerometer);
    ++opened;
    if (refuse) return nullptr;
    store = into;
    return std::make_unique<Unit>();
  }
  static void Reset() {
    opened = 0;
    refuse = false;
    store = nullptr;
    logged.clear();
  }
};

DWORD TickOf4711() { return 4711; }

TEST(NmeaAccessory, OpensOnlyWithTheOptionAndOnce) {
  struct Case {
    uint32_t options;
    AccessoryOpener opener;
    int opened;
  } cases[] = {
      {kOptionAccelerometer, &FakeUnit::Open, 1},
      {0x37, &FakeUnit::Open, 0},  // every other option bit
      {kOptionAccelerometer, nullptr, 0},
  };
  for (const Case& c : cases) {
    FakeUnit::Reset();
    {
      NMEAProtocol nmea(c.options, c.opener);
      nmea.OpenAccessory();
      nmea.OpenAccessory();  // already open: no second unit
      EXPECT_EQ(FakeUnit::opened, c.opened) << c.options;
      EXPECT_EQ(FakeUnit::open_now, c.opened);
      nmea.CloseAccessory();
      EXPECT_EQ(FakeUnit::open_now, 0);
      nmea.OpenAccessory();  // and again after a close
    }
    // Ending the protocol closes the unit.
    EXPECT_EQ(FakeUnit::open_now, 0);
  }
}

TEST(NmeaAccessory, MergesTheLastReadingAndLogsTheRecord) {
  FakeUnit::Reset();
  testing::ScopedClock clock(&TickOf4711);
  testing::RecordingStore sink;
  NMEAProtocol with_unit(kOptionAccelerometer, &FakeUnit::Open);
  with_unit.SetSink(&sink);
  Feed(with_unit, "\r\n");
  with_unit.OpenAccessory();
  ASSERT_NE(FakeUnit::store, nullptr);

  // No reading yet: the record is the plain one, and it is logged.
  Feed(with_unit, kGGA);
  ASSERT_EQ(FakeUnit::logged.size(), 1u);
  EXPECT_FALSE(sink.written.back().validFlags & GPSFIX_ACCEL);
  EXPECT_EQ(FakeUnit::logged[0].tick, 4711u);
  EXPECT_EQ(FakeUnit::logged[0].lat, 4811730);

  GPSFix reading{};
  reading.validFlags = GPSFIX_ACTIVE | GPSFIX_ACCEL;
  reading.accelX = 258;
  reading.accelY = -772;
  FakeUnit::store->Write(reading);
  Feed(with_unit, kGGA);
  const GPSFix& merged = sink.written.back();
  EXPECT_TRUE(merged.validFlags & GPSFIX_ACCEL);
  EXPECT_EQ(merged.accelX, 258);
  EXPECT_EQ(merged.accelY, -772);
  ASSERT_EQ(FakeUnit::logged.size(), 2u);
  EXPECT_EQ(FakeUnit::logged[1].accelX, 258);
  EXPECT_EQ(FakeUnit::logged[1].lat, 4811730);

  // Closed, the unit's readings no longer reach the fix.
  with_unit.CloseAccessory();
  Feed(with_unit, kGGA);
  EXPECT_EQ(sink.written.back().accelX, 0);
  EXPECT_EQ(FakeUnit::logged.size(), 2u);
}

TEST(NmeaAccessory, UnitThatCannotOpenLeavesParsingAsItWas) {
  FakeUnit::Reset();
  FakeUnit::refuse = true;
  testing::RecordingStore store;
  NMEAProtocol nmea(kOptionAccelerometer, &FakeUnit::Open);
  nmea.SetSink(&store);
  Feed(nmea, "\r\n");
  nmea.OpenAccessory();
  nmea.OpenAccessory();  // tried again, still refused
  EXPECT_EQ(FakeUnit::opened, 2);
  Feed(nmea, kGGA);
  ASSERT_EQ(store.written.size(), 1u);
  EXPECT_EQ(store.written[0].lat, 4811730);
  EXPECT_TRUE(FakeUnit::logged.empty());
}

}  // namespace
}  // namespace kvgps
