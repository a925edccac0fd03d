#include "engine/share/nmea_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/nmea_text.h"
#include "tests/protocol/protocol_test_util.h"

namespace kvgps {
namespace {

using testing::Feed;

// The engine's reader, past its configuration phase (which swallows the
// first line end), storing what it parses as the engine's store would.
struct Reader {
  explicit Reader(NmeaTalkers talkers = NmeaTalkers::kGpsOnly) : nmea(0, nullptr, talkers) {
    nmea.SetSink(&store);
    Feed(nmea, "\r\n");
  }
  // The stored record after `text`, as a client reads it.
  GPSFix Read(const std::string& text) {
    Feed(nmea, text);
    GPSFix out;
    store.Read(&out);
    return out;
  }
  GPSFixStore store;
  NMEAProtocol nmea;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    end = end == std::string::npos ? text.size() : end + 2;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Every line is "$GP...*HH" ("$GN" for a combined solution) and CR LF, the
// checksum the exclusive-or of the bytes between "$" and "*", at most 82
// bytes in all.
void ExpectWellFormed(const std::string& text) {
  for (const std::string& line : Lines(text)) {
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), 82u);
    ASSERT_GE(line.size(), 11u);
    EXPECT_TRUE(line.compare(0, 3, "$GP") == 0 || line.compare(0, 3, "$GN") == 0);
    const size_t star = line.size() - 5;
    ASSERT_EQ(line[star], '*');
    EXPECT_EQ(line.compare(star + 3, 2, "\r\n"), 0);
    EXPECT_EQ(line.find('*'), star);
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
    EXPECT_EQ(std::strtoul(line.substr(star + 1, 2).c_str(), nullptr, 16), sum);
  }
}

std::string Epoch(const GPSFix& fix) {
  std::string text;
  AppendNmeaEpoch(fix, &text);
  ExpectWellFormed(text);
  return text;
}

// The lines of an epoch without their checksums (checked on their own).
std::vector<std::string> Bodies(const GPSFix& fix) {
  std::vector<std::string> bodies;
  for (const std::string& line : Lines(Epoch(fix)))
    bodies.push_back(line.substr(0, line.size() - 5));
  return bodies;
}

void ExpectSameFix(const GPSFix& want, const GPSFix& got) {
  EXPECT_EQ(got.validFlags, want.validFlags);
  EXPECT_EQ(got.lat, want.lat);
  EXPECT_EQ(got.lon, want.lon);
  EXPECT_EQ(got.velKmh, want.velKmh);
  EXPECT_EQ(got.course, want.course);
  EXPECT_EQ(got.altMtr, want.altMtr);
  EXPECT_EQ(got.nrSats, want.nrSats);
  EXPECT_EQ(got.hdop100, want.hdop100);
  EXPECT_EQ(got.fixMode, want.fixMode);
  // Without a time the reader takes the clock's; the day of the week it
  // always takes from the clock.
  if (want.validFlags & GPSFIX_UTC) {
    EXPECT_EQ(got.utc.wYear, want.utc.wYear);
    EXPECT_EQ(got.utc.wMonth, want.utc.wMonth);
    EXPECT_EQ(got.utc.wDay, want.utc.wDay);
    EXPECT_EQ(got.utc.wHour, want.utc.wHour);
    EXPECT_EQ(got.utc.wMinute, want.utc.wMinute);
    EXPECT_EQ(got.utc.wSecond, want.utc.wSecond);
    EXPECT_EQ(got.utc.wMilliseconds, want.utc.wMilliseconds);
  }
  for (int i = 0; i < kMaxSatellites; ++i) {
    SCOPED_TRACE("satellite " + std::to_string(i));
    EXPECT_EQ(got.sat[i].prn, want.sat[i].prn);
    EXPECT_EQ(got.sat[i].elevation, want.sat[i].elevation);
    EXPECT_EQ(got.sat[i].azimuth, want.sat[i].azimuth);
    EXPECT_EQ(got.sat[i].snr, want.sat[i].snr);
    EXPECT_EQ(got.sat[i].used, want.sat[i].used);
  }
}

constexpr uint32_t kEverything = GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_NRSATS |
                                 GPSFIX_ACTIVE | GPSFIX_MODE | GPSFIX_UTC | GPSFIX_SATS |
                                 GPSFIX_ALT | GPSFIX_HDOP;
constexpr uint32_t kNoPosition =
    GPSFIX_ACTIVE | GPSFIX_MODE | GPSFIX_UTC | GPSFIX_SATS | GPSFIX_NRSATS;

// Records as the engine's reader makes them: lat and lon among the values
// three decimals of a minute give, milliseconds in hundredths, satellites
// used only with a fix and counted in nrSats.
struct Row {
  const char* name;
  GPSFix fix;
};

GPSFix Fix(uint32_t flags, int32_t lat, int32_t lon, int32_t kmh, int32_t course, int32_t alt,
           int32_t hdop100, int32_t mode, std::vector<GPSSatellite> sats) {
  GPSFix f{};
  f.validFlags = flags;
  f.active = 1;
  f.lat = lat;
  f.lon = lon;
  f.velKmh = kmh;
  f.course = course;
  f.altMtr = alt;
  f.hdop100 = hdop100;
  f.fixMode = mode;
  f.utc = {2026, 12, 0, 13, 14, 15, 16, 250};
  for (size_t i = 0; i < sats.size(); ++i) {
    f.sat[i] = sats[i];
    f.nrSats += sats[i].used;
  }
  return f;
}

std::vector<Row> RoundTripRows() {
  const std::vector<GPSSatellite> four = {
      {5, 37, 106, 44, 1}, {13, 12, 58, 38, 1}, {17, 71, 301, 47, 1}, {28, 5, 197, 0, 0}};
  const std::vector<GPSSatellite> twelve = {
      {2, 80, 0, 51, 1},    {4, 45, 90, 45, 1},   {7, 30, 359, 40, 1}, {9, 15, 270, 33, 1},
      {11, 3, 12, 0, 0},    {14, 62, 181, 48, 1}, {16, 0, 44, 20, 0},  {19, 25, 123, 36, 1},
      {22, 90, 300, 50, 1}, {27, 8, 210, 29, 1},  {31, 54, 75, 43, 1}, {32, 1, 5, 0, 0}};
  const std::vector<GPSSatellite> unused = {{3, 20, 140, 31, 0}, {8, 44, 17, 0, 0}};
  std::vector<Row> rows = {
      {"3D fix north-east", Fix(kEverything, 4811731, 1151603, 87, 254, 545, 95, 3, four)},
      {"2D fix south-west without altitude",
       Fix(kEverything & ~GPSFIX_ALT, -2290621, -4317233, 12, 3, 0, 240, 2, four)},
      {"below sea level with twelve satellites",
       Fix(kEverything, 3151136, 3546813, 401, 359, -28, 105, 3, twelve)},
      {"no position", Fix(kNoPosition, 0, 0, 0, 0, 0, 0, 1, unused)},
      {"no time", Fix(kEverything & ~GPSFIX_UTC, -3386911, 15120933, 33, 180, 12, 130, 3, four)},
      {"no satellites in view", Fix(kNoPosition, 0, 0, 0, 0, 0, 0, 1, {})},
      {"at a pole on the date line", Fix(kEverything, 9000000, -18000000, 1, 0, 2835, 99, 3, four)},
      {"at the other pole", Fix(kEverything, -9000000, 18000000, 2, 1, 2835, 99, 3, four)},
      {"beside 0, 0", Fix(kEverything, -1, 3, 5, 90, 0, 0, 3, four)},
  };
  rows[4].fix.utc = {};
  return rows;
}

TEST(NmeaWriter, ReaderGetsBackTheRecordItMade) {
  for (NmeaTalkers talkers : {NmeaTalkers::kGpsOnly, NmeaTalkers::kAny}) {
    SCOPED_TRACE(talkers == NmeaTalkers::kAny ? "any talker" : "GPS talker");
    for (const Row& row : RoundTripRows()) {
      SCOPED_TRACE(row.name);
      Reader reader(talkers);
      ExpectSameFix(row.fix, reader.Read(Epoch(row.fix)));
    }
  }
}

// A solution of GPS and GLONASS satellites is a combined one: "$GN".
TEST(NmeaWriter, CombinedTalkerForMoreThanOneSystem) {
  const GPSFix fix = Fix(kEverything, 4811731, 1151603, 87, 254, 545, 95, 3,
                         {{5, 37, 106, 44, 1}, {13, 12, 58, 38, 1}, {67, 71, 301, 47, 1}});
  const std::string epoch = Epoch(fix);
  for (const char* head : {"$GNGGA", "$GNRMC", "$GNGSA", "$GPGSV", "$GNVTG"}) {
    EXPECT_NE(epoch.find(head), std::string::npos) << head;
  }
  EXPECT_EQ(epoch.find("$GPGGA"), std::string::npos);
  Reader reader(NmeaTalkers::kAny);
  ExpectSameFix(fix, reader.Read(epoch));
}

// One epoch after another, as a receiver's reader sees them: nothing of one
// lingers into the next. (Reading any talker, the reader keeps the last
// satellite count through a GGA without a fix, whatever follows.)
TEST(NmeaWriter, ReaderFollowsAStreamOfEpochs) {
  Reader reader;
  for (const Row& row : RoundTripRows()) {
    SCOPED_TRACE(row.name);
    ExpectSameFix(row.fix, reader.Read(Epoch(row.fix)));
  }
}

TEST(NmeaWriter, ShapeOfAnEpoch) {
  const std::vector<std::string> full = {
      "$GPGGA,141516.25,4807.0390,N,01130.9620,E,1,03,0.95,545,M,,M,,",
      "$GPRMC,141516.25,A,4807.0390,N,01130.9620,E,46.98,254,131226,,",
      "$GPGSA,A,3,05,13,17,,,,,,,,,,,0.95,",
      "$GPGSV,1,1,04,05,37,106,44,13,12,058,38,17,71,301,47,28,05,197,",
      "$GPVTG,254,T,,M,46.98,N,87,K",
  };
  EXPECT_EQ(Bodies(RoundTripRows()[0].fix), full);

  // Nothing known: no GSV, no VTG, and the fields that say "no fix".
  GPSFix nothing{};
  nothing.validFlags = GPSFIX_ACTIVE;
  nothing.active = 1;
  const std::vector<std::string> empty = {
      "$GPGGA,,,,,,0,,,,M,,M,,",
      "$GPRMC,,V,,,,,,,,,",
      "$GPGSA,A,1,,,,,,,,,,,,,,,",
  };
  EXPECT_EQ(Bodies(nothing), empty);

  // An empty table that is known says that no satellite is in view.
  nothing.validFlags |= GPSFIX_SATS;
  EXPECT_EQ(Bodies(nothing).back(), "$GPGSV,1,1,00");

  // A position whose record has no mode, or mode 0 (as the simulator's
  // every fourth second), still says its dimension.
  const struct {
    uint32_t valid;
    int32_t mode;
    const char* gsa;
  } modes[] = {
      {GPSFIX_POS | GPSFIX_ALT | GPSFIX_MODE, 0, "$GPGSA,A,3,"},
      {GPSFIX_POS | GPSFIX_ALT, 2, "$GPGSA,A,3,"},
      {GPSFIX_POS, 0, "$GPGSA,A,2,"},
      {GPSFIX_POS | GPSFIX_MODE, 2, "$GPGSA,A,2,"},
  };
  for (const auto& m : modes) {
    GPSFix fix = RoundTripRows()[0].fix;
    fix.validFlags = m.valid | GPSFIX_ACTIVE;
    fix.fixMode = m.mode;
    std::string gsa;
    for (const std::string& body : Bodies(fix)) {
      if (body.rfind("$GPGSA", 0) == 0) gsa = body;
    }
    EXPECT_EQ(gsa.rfind(m.gsa, 0), 0u) << m.valid << "/" << m.mode << ": " << gsa;
  }
}

// What the engine's reader makes of three decimals of a minute.
std::vector<bool> ReachableFractions() {
  std::vector<bool> reachable(100000);
  for (int thousandths = 0; thousandths < 60000; ++thousandths) {
    char text[16];  // room for any int, which the compiler cannot rule out
    std::snprintf(text, sizeof text, "%02d.%03d", thousandths / 1000, thousandths % 1000);
    reachable[static_cast<size_t>(NmeaMinutesToDegrees(NmeaField{text, 6}))] = true;
  }
  return reachable;
}

// "ddmm.mmmm" (or "dddmm.mmmm") read exactly, in ten-thousandths of a minute.
int64_t TenThousandthsOfMinute(std::string_view field, int degree_digits) {
  const int64_t degrees = std::stoll(std::string(field.substr(0, degree_digits)));
  const int64_t minutes = std::stoll(std::string(field.substr(degree_digits, 2)));
  const int64_t fraction = std::stoll(std::string(field.substr(degree_digits + 3, 4)));
  return (degrees * 60 + minutes) * 10000 + fraction;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
    fields.push_back(line.substr(start, comma - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

// A value the reader can produce comes back exactly, any other one unit
// nearer 0; the text is within one unit of the value for exact readers.
void ExpectCoordinate(int32_t value, int32_t back, const std::string& field, char hemisphere,
                      int degree_digits, const std::vector<bool>& reachable) {
  const int32_t magnitude = std::abs(value);
  const int32_t want =
      reachable[static_cast<size_t>(magnitude % 100000)] ? magnitude : magnitude - 1;
  EXPECT_EQ(back, value < 0 ? -want : want) << field;
  EXPECT_LE(std::abs(TenThousandthsOfMinute(field, degree_digits) - 6 * int64_t{magnitude}), 6)
      << field;
  EXPECT_EQ(hemisphere == 'S' || hemisphere == 'W', value < 0) << field;
}

void ExpectPositionBack(int32_t lat, int32_t lon, Reader* reader,
                        const std::vector<bool>& reachable) {
  GPSFix fix{};
  fix.validFlags = GPSFIX_POS | GPSFIX_ACTIVE;
  fix.lat = lat;
  fix.lon = lon;
  const std::string text = Epoch(fix);
  const GPSFix back = reader->Read(text);
  ASSERT_TRUE(back.validFlags & GPSFIX_POS);
  const std::vector<std::string> gga = Fields(Lines(text)[0]);
  ExpectCoordinate(lat, back.lat, gga[2], gga[3][0], 2, reachable);
  ExpectCoordinate(lon, back.lon, gga[4], gga[5][0], 3, reachable);
}

TEST(NmeaWriter, EveryFractionOfADegree) {
  const std::vector<bool> reachable = ReachableFractions();
  Reader reader;
  for (int32_t f = 0; f < 100000; ++f) {
    const int32_t lat = (f % 90) * 100000 + f;
    const int32_t lon = (179 - f % 180) * 100000 + f;
    ExpectPositionBack(f % 2 ? -lat : lat, f % 3 ? lon : -lon, &reader, reachable);
    if (::testing::Test::HasFailure()) FAIL() << "at fraction " << f;
  }
}

TEST(NmeaWriter, CoordinatesAtTheEnds) {
  const std::vector<bool> reachable = ReachableFractions();
  const int32_t kCases[][2] = {
      {9000000, 18000000},
      {-9000000, -18000000},
      {8999999, 17999999},
      {-8999999, -17999999},
      {1, -1},
      {-1, 1},
      {0, 2},
      {99999, -99999},
      {100000, -100000},
      {-4, 4},
  };
  Reader reader;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c[0]) + ", " + std::to_string(c[1]));
    ExpectPositionBack(c[0], c[1], &reader, reachable);
  }
}

// One record field swept over its values, each written and read back alone.
struct Sweep {
  const char* name;
  int32_t first, last;
  std::function<void(GPSFix*, int32_t)> set;
  std::function<int32_t(const GPSFix&)> get;
};

TEST(NmeaWriter, SweptFieldsComeBackExactly) {
  const Sweep kSweeps[] = {
      // Up to 2000 km/h: the reader's factor outgrows the exact one at 1527.
      {"velKmh", 0, 2000, [](GPSFix* f, int32_t v) { f->velKmh = v; },
       [](const GPSFix& f) { return f.velKmh; }},
      // Moving, as the reader keeps the last course when standing still.
      {"course", 0, 359, [](GPSFix* f, int32_t v) { f->course = v; },
       [](const GPSFix& f) { return f.course; }},
      {"hdop100", 0, 9999, [](GPSFix* f, int32_t v) { f->hdop100 = v; },
       [](const GPSFix& f) { return f.hdop100; }},
      {"altMtr", -500, 9000, [](GPSFix* f, int32_t v) { f->altMtr = v; },
       [](const GPSFix& f) { return f.altMtr; }},
  };
  for (const Sweep& sweep : kSweeps) {
    Reader reader;
    GPSFix fix = RoundTripRows()[0].fix;
    for (int32_t v = sweep.first; v <= sweep.last; ++v) {
      sweep.set(&fix, v);
      const GPSFix back = reader.Read(Epoch(fix));
      ASSERT_EQ(sweep.get(back), v) << sweep.name;
      ASSERT_EQ(back.validFlags, fix.validFlags) << sweep.name << " " << v;
    }
  }
}

// Readers that convert knots with the exact factor get at least the stored
// km/h back, and less than one more.
TEST(NmeaWriter, KnotsForExactReaders) {
  GPSFix fix = RoundTripRows()[0].fix;
  for (int32_t kmh = 0; kmh <= 1526; ++kmh) {
    fix.velKmh = kmh;
    const std::vector<std::string> rmc = Fields(Lines(Epoch(fix))[1]);
    const double back = std::stod(rmc[7]) * 1.852;
    ASSERT_GE(back, kmh) << rmc[7];
    ASSERT_LT(back, kmh + 1) << rmc[7];
  }
}

// Values no field can hold are left out rather than written at any width:
// every line stays within 82 bytes and the reader is not misled.
TEST(NmeaWriter, ExtremeRecords) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  GPSFix widest = Fix(kEverything, -8999999, -17999999, kMax, 359, kMin, 99999, 3, {});
  GPSFix hostile = Fix(kEverything | 0xFFFF0000u, kMin, kMax, kMin, kMin, kMax, kMin, kMax, {});
  hostile.nrSats = kMin;
  hostile.utc = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535};
  for (int i = 0; i < kMaxSatellites; ++i) {
    widest.sat[i] = {999 - i, 90, 359, 99, 1};
    hostile.sat[i] = {i % 2 ? kMax : 1000 + i, kMin, kMax, kMin, 1};
  }
  widest.nrSats = 99;
  for (const GPSFix& fix : {widest, hostile}) Epoch(fix);

  // Nothing of the hostile record is fit to be written but its flags.
  const std::vector<std::string> bodies = Bodies(hostile);
  EXPECT_EQ(bodies[0], "$GPGGA,,,,,,0,,,2147483647,M,,M,,");
  EXPECT_EQ(bodies[1], "$GPRMC,,V,,,,,,,,,");
  EXPECT_EQ(bodies[2], "$GPGSA,A,1,,,,,,,,,,,,,,,");
  EXPECT_EQ(bodies[3], "$GPGSV,1,1,00");
  EXPECT_EQ(bodies.size(), 4u);
}

}  // namespace
}  // namespace kvgps
