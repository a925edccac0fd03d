// Receivers that speak only the GPS talker ("$GP...") give the same stored
// records whichever talkers the engine accepts, and the same records as the
// parser gave before it read other talkers, whole skies, GNS and ZDA: the
// record is what every client reads, and these receivers' clients must see
// no change.
//
// The table holds, for each capture, the number of records and a hash of
// their bytes as the parser of that time stored them (tick left out: it is
// the store's clock). Two changes are meant and masked on both sides:
// before a receiver's first RMC the record now carries the time of its GGA,
// GLL, GNS or ZDA, where it carried none; and while more than twelve
// satellites are in view, the table holds the twelve that ChooseSlots
// picks (and nrSats counts the used ones of all), where it held the first
// twelve listed. SlotsOfALargeSky below shows the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "tests/common/scoped_clock.h"
#include "tests/common/test_home.h"
#include "tools/kvgps/capture_reader.h"

namespace kvgps {
namespace {

struct Golden {
  const char* file;
  int records;
  uint64_t hash;
};

constexpr Golden kGolden[] = {
    {"foretrex-201.log", 135, 0x2c03ba1ca830dfbbull},
    {"garmin25lp.log", 105, 0xd048536f39e319e7ull},
    {"gp-320fw-2019-04-07-coldboot.log", 85, 0x5c68e4830bbe4d5cull},
    {"haicom-305N.log", 324, 0x003dc67e2aca1b9bull},
    {"hemi.log", 752, 0x40ffc02a87d9d3abull},
    {"myguide-3100.log", 99, 0x2ccb10705082913aull},
    {"navika-100-fix.log", 179, 0x6d658ed5118516cbull},
    {"nd-1005.log", 88, 0x143f4b91b267129full},
    {"polarx2.log", 74, 0x3609245f569a41a4ull},
    {"telit-he910.log", 1557, 0x528af36a9f98a879ull},
    {"ublox-lea-4h.log", 107, 0x40f55bf3f6cecb5bull},
};

// A fixed wall clock: RMC takes the day of week from it.
int64_t FixedWall() { return int64_t{1765584000} * 1000; }  // 2025-12-13 00:00 UTC

// Hashes the records as stored, masked as said above.
class HashingStore : public GPSFixStore {
 public:
  void Write(const GPSFix& f) override {
    GPSFixStore::Write(f);
    GPSFix stored;
    Read(&stored);
    stored.tick = 0;
    if (!rmc_seen) {
      std::memset(&stored.utc, 0, sizeof stored.utc);
      stored.validFlags &= ~GPSFIX_UTC;
    }
    if (large_sky) {
      std::memset(stored.sat, 0, sizeof stored.sat);
      stored.nrSats = 0;
    }
    for (size_t i = 0; i < sizeof stored; ++i) {
      hash ^= reinterpret_cast<const uint8_t*>(&stored)[i];
      hash *= 0x100000001b3ull;
    }
    ++records;
  }
  bool rmc_seen = false;   // an RMC was parsed
  bool large_sky = false;  // the table shows more than twelve in view
  uint64_t hash = 0xcbf29ce484222325ull;
  int records = 0;
};

struct Decoded {
  int records;
  uint64_t hash;
};

Decoded Decode(const std::string& data, NmeaTalkers talkers) {
  HashingStore store;
  NMEAProtocol protocol(0, nullptr, talkers);
  protocol.SetSink(&store);
  char reply[kReplyBufferMin];
  size_t line = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // The record of a line is written at its LF. The first line ends the
    // configuration phase unparsed.
    if (data[i] == '\n') {
      if (line > 0 && data.compare(line, 6, "$GPRMC") == 0) store.rmc_seen = true;
      // A large sky lasts until a group of a smaller one is complete.
      if (data.compare(line, 6, "$GPGSV") == 0) {
        size_t in_view = line;  // after the third comma
        for (int commas = 0; commas < 3 && in_view < i; ++in_view) commas += data[in_view] == ',';
        const bool complete = data[line + 7] == data[line + 9];
        if (std::atoi(data.c_str() + in_view) > 12) {
          store.large_sky = true;
        } else if (complete) {
          store.large_sky = false;
        }
      }
    }
    protocol.PutByte(static_cast<uint8_t>(data[i]), reply, false);
    if (data[i] == '\n') line = i + 1;
  }
  return {store.records, store.hash};
}

class GpsOnlyRecords : public ::testing::TestWithParam<Golden> {};

TEST_P(GpsOnlyRecords, SameAsBefore) {
  const Golden& g = GetParam();
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  testing::ScopedClock clock(FixedWall);
  const std::string path = dir + "/receivers/" + g.file;
  std::string with_cr, as_stored;
  ASSERT_TRUE(ReadCapture(path, true, &with_cr)) << path;
  ASSERT_TRUE(ReadCapture(path, false, &as_stored)) << path;
  for (NmeaTalkers talkers : {NmeaTalkers::kAny, NmeaTalkers::kGpsOnly}) {
    for (const std::string* data : {&with_cr, &as_stored}) {
      const Decoded store = Decode(*data, talkers);
      std::printf("{\"%s\", %d, 0x%016" PRIx64 "ull},\n", g.file, store.records, store.hash);
      EXPECT_EQ(store.records, g.records) << g.file;
      EXPECT_EQ(store.hash, g.hash) << g.file;
    }
  }
}

// A sky of more than twelve: the table holds the used satellites first,
// then the strongest, and nrSats counts every used one.
TEST(GpsOnlyRecords, SlotsOfALargeSky) {
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  for (const char* file : {"ublox-lea-4h.log", "myguide-3100.log", "polarx2.log"}) {
    std::string data;
    ASSERT_TRUE(ReadCapture(dir + "/receivers/" + file, true, &data));
    GPSFixStore store;
    NMEAProtocol protocol(0);
    protocol.SetSink(&store);
    char reply[kReplyBufferMin];
    int large = 0;
    for (char c : data) {
      protocol.PutByte(static_cast<uint8_t>(c), reply, false);
      const GPSFix& fix = protocol.fix();
      const SkyView& sky = protocol.sky();
      if (c != '\n' || !(fix.validFlags & GPSFIX_SATS) || sky.count <= kMaxSatellites) continue;
      ++large;
      int used = 0, weakest = 1000;
      for (const GPSSatellite& s : fix.sat) {
        used += s.used;
        if (!s.used) weakest = std::min(weakest, s.snr);
      }
      ASSERT_EQ(used, std::min(UsedCount(sky), kMaxSatellites)) << file;
      for (int i = 0; i < sky.count; ++i) {
        const SkySatellite& s = sky.sat[i];
        bool in_table = false;
        for (const GPSSatellite& t : fix.sat) in_table = in_table || t.prn == SharedNumber(s);
        if (!in_table && used < kMaxSatellites) {
          ASSERT_LE(s.snr, weakest) << file;
        }
      }
      if (fix.validFlags & GPSFIX_NRSATS) {
        ASSERT_EQ(fix.nrSats, UsedCount(sky)) << file;
      }
    }
    EXPECT_GT(large, 0) << file;
  }
}

std::string CaptureName(const ::testing::TestParamInfo<Golden>& golden) {
  std::string name;
  for (const char* p = golden.param.file; *p && *p != '.'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Captures, GpsOnlyRecords, ::testing::ValuesIn(kGolden), CaptureName);

}  // namespace
}  // namespace kvgps
