// Real receivers: every capture runs through the protocols without breaking
// a stored record's rules, and the positions delivered agree with another
// program's decoding of the same captures (the .chk files beside them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"
#include "engine/protocol/sky_view.h"
#include "platform/clock.h"
#include "tests/common/scoped_clock.h"
#include "tests/common/test_home.h"
#include "tests/protocol/fix_invariants.h"
#include "tests/protocol/protocol_test_util.h"
#include "tools/kvgps/capture_reader.h"

namespace kvgps {
namespace {

struct Capture {
  const char* file;
  bool sirf;
  bool fixes;                   // the capture has position fixes
  bool several_systems = false;  // talkers other than "GP"
};

void PrintTo(const Capture& c, std::ostream* os) { *os << c.file; }

constexpr Capture kCaptures[] = {
    {"bu303-moving.log", true, true},    {"bu303-nofix.log", true, false},
    {"foretrex-201.log", false, true},   {"gp-320fw-2019-04-07-coldboot.log", false, true},
    {"haicom-305N.log", false, true},    {"myguide-3100.log", false, true},
    {"navika-100-fix.log", false, true}, {"nd-1005.log", false, true},
    {"polarx2.log", false, true},        {"telit-he910.log", false, true},
    {"ublox-lea-4h.log", false, true},   {"ublox-sirf1.log", true, true},
    // Receivers of several systems and awkward inputs.
    {"beidou-bd.log", false, true, true},      {"garmin25lp.log", false, true},
    {"hemi.log", false, true},           {"neo-m8n.log", false, true, true},
    {"rx210.log", false, true, true},          {"sirfstarv-nmea.log", false, true, true},
    {"skytraq-dgps.log", false, true, true},   {"sl869.log", false, true, true},
    {"tcp-torture.log", false, true},    {"ublox-zed-f9p-nmea.log", false, true, true},
};

// A delivered position and what pairs it with a reference report: the UTC
// second of an NMEA record, the earth-centred position of a SiRF one.
struct Delivered {
  int32_t lat, lon;
  std::string key;
};

// Checks every stored record and keeps the positions of the records that
// can be paired: those of "$GPRMC" lines (they carry their time) and of
// SiRF message 2 (its position, which the reference reports beside its own).
class CheckingStore : public GPSFixStore {
 public:
  void Write(const GPSFix& f) override {
    GPSFixStore::Write(f);
    GPSFix stored;
    Read(&stored);
    ++writes;
    if (const char* broken = testing::BrokenFixInvariant(stored)) {
      ADD_FAILURE() << "record " << writes << ": " << broken;
    }
    if ((stored.validFlags & GPSFIX_UTC) && ecef_key.empty()) {
      const SYSTEMTIME& t = stored.utc;
      const std::string key =
          std::to_string((t.wHour * 3600 + t.wMinute * 60 + t.wSecond) * 1000 + t.wMilliseconds);
      if (stored.validFlags & GPSFIX_SATS) {
        SkyView sky;
        ReadSky(&sky);
        skies[key] = {sky.count, UsedCount(sky)};
      }
      if (stored.validFlags & GPSFIX_MODE) modes[key] = stored.fixMode;
    }
    if (!(stored.validFlags & GPSFIX_POS)) return;
    if (!ecef_key.empty()) {
      positions.push_back({stored.lat, stored.lon, ecef_key});
    } else if (rmc && (stored.validFlags & GPSFIX_UTC)) {
      const SYSTEMTIME& t = stored.utc;
      positions.push_back({stored.lat, stored.lon,
                           std::to_string((t.wHour * 3600 + t.wMinute * 60 + t.wSecond) * 1000 +
                                          t.wMilliseconds)});
    }
  }
  bool rmc = false;
  std::string ecef_key;
  int writes = 0;
  std::vector<Delivered> positions;
  // NMEA: the last sky (in view, used) and fix mode of each UTC time.
  std::map<std::string, std::pair<int, int>> skies;
  std::map<std::string, int> modes;
};

// The peer's last sky (distinct satellites in view, used) and its fix mode
// at each UTC time of an NMEA capture where it has a fix.
struct PeerEpochs {
  std::map<std::string, std::pair<int, int>> skies;
  std::map<std::string, int> modes;
};

struct Reference {
  double lat, lon;  // 1/100000 degree
};

std::string EcefKey(long x, long y, long z) {
  return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
}

// The positions of the TPV reports of a .chk file with a fix, keyed by UTC
// millisecond of day (NMEA) or by earth-centred position (SiRF).
std::multimap<std::string, Reference> ReadReferences(const std::string& path, bool sirf) {
  std::multimap<std::string, Reference> refs;
  std::ifstream in(path);
  std::string line;
  auto field = [&line](const char* name) -> const char* {
    size_t at = line.find(name);
    return at == std::string::npos ? nullptr : line.c_str() + at + std::strlen(name);
  };
  while (std::getline(in, line)) {
    if (line.find("\"class\":\"TPV\"") == std::string::npos) continue;
    const char *t = field("\"time\":\""), *lat = field("\"lat\":"), *lon = field("\"lon\":");
    const char *mode = field("\"mode\":"), *x = field("\"ecefx\":");
    if (!t || !lat || !lon || !mode || std::atoi(mode) < 2) continue;
    std::string key;
    if (sirf) {
      if (!x) continue;
      key = EcefKey(std::atol(x), std::atol(field("\"ecefy\":")), std::atol(field("\"ecefz\":")));
    } else {
      // Receivers of several epochs a second (hemi, sl869) need the
      // milliseconds; the reference writes three decimals, ours are tens.
      const int ms = t[19] == '.' ? std::atoi(t + 20) / 10 * 10 : 0;
      key = std::to_string(
          (std::atoi(t + 11) * 3600 + std::atoi(t + 14) * 60 + std::atoi(t + 17)) * 1000 + ms);
    }
    refs.emplace(key, Reference{std::atof(lat) * 1e5, std::atof(lon) * 1e5});
  }
  return refs;
}

PeerEpochs ReadPeerEpochs(const std::string& path) {
  PeerEpochs peer;
  std::ifstream in(path);
  std::string line, key;
  while (std::getline(in, line)) {
    const size_t t = line.find("\"time\":\"");
    if (line.find("\"class\":\"TPV\"") != std::string::npos) {
      const size_t m = line.find("\"mode\":");
      key.clear();
      if (t == std::string::npos || m == std::string::npos) continue;
      const char* time = line.c_str() + t + 8;
      const int ms = time[19] == '.' ? std::atoi(time + 20) / 10 * 10 : 0;
      key = std::to_string(
          (std::atoi(time + 11) * 3600 + std::atoi(time + 14) * 60 + std::atoi(time + 17)) * 1000 +
          ms);
      const int mode = std::atoi(line.c_str() + m + 7);
      if (mode >= 2) peer.modes[key] = mode;
    } else if (line.find("\"class\":\"SKY\"") != std::string::npos && !key.empty() &&
               peer.modes.count(key)) {
      // One entry per signal: count satellites by system and number.
      std::set<std::pair<int, int>> seen, used;
      for (size_t at = line.find("{\"PRN\""); at != std::string::npos;
           at = line.find("{\"PRN\"", at + 1)) {
        const size_t end = line.find('}', at);
        const std::string entry = line.substr(at, end - at);
        const size_t g = entry.find("\"gnssid\":"), v = entry.find("\"svid\":");
        if (g == std::string::npos || v == std::string::npos) continue;
        const std::pair<int, int> id{std::atoi(entry.c_str() + g + 9),
                                     std::atoi(entry.c_str() + v + 7)};
        seen.insert(id);
        if (entry.find("\"used\":true") != std::string::npos) used.insert(id);
      }
      peer.skies[key] = {static_cast<int>(seen.size()), static_cast<int>(used.size())};
    }
  }
  return peer;
}

// A reference angle (1/100000 degree) as an NMEA receiver writes it and the
// parser reads it back: whole degrees and minutes cut to three decimals.
double ThreeDecimalMinutes(double value) {
  const double a = std::fabs(value) / 1e5;
  const double degrees = std::floor(a);
  // The reference has nine decimals of degree: allow for its rounding.
  const double minutes = std::floor((a - degrees) * 60 * 1000 + 1e-3) / 1000;
  return std::copysign(degrees * 1e5 + minutes * 1e5 / 60, value);
}

class Receivers : public ::testing::TestWithParam<Capture> {};

int32_t BigEndian32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

TEST_P(Receivers, DecodeAndAgreeWithTheReference) {
  const Capture& c = GetParam();
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  const std::string path = dir + "/receivers/" + c.file;
  std::string data;
  ASSERT_TRUE(ReadCapture(path, !c.sirf, &data)) << path;

  CheckingStore store;
  std::unique_ptr<GPSProtocol> protocol;
  if (c.sirf) {
    protocol = std::make_unique<SiRFBinaryProtocol>(0);
  } else {
    protocol = std::make_unique<NMEAProtocol>(0);
  }
  protocol->SetSink(&store);
  char reply[kReplyBufferMin];
  std::string line;       // NMEA: the line being received
  int since_start = -1;   // SiRF: bytes since the last start sequence
  uint8_t head[16] = {};  // SiRF: length, id, X, Y, Z of that packet
  uint8_t previous = 0;
  const bool has_rmc = data.find("RMC,") != std::string::npos;
  for (char ch : data) {
    const uint8_t byte = static_cast<uint8_t>(ch);
    if (c.sirf) {
      since_start = previous == 0xA0 && byte == 0xA2 ? 0 : since_start + 1;
      if (since_start >= 1 && since_start < 16) head[since_start] = byte;
      store.ecef_key.clear();
      if (since_start >= 16 && head[3] == 2) {
        store.ecef_key =
            EcefKey(BigEndian32(head + 4), BigEndian32(head + 8), BigEndian32(head + 12));
      }
    } else {
      line = previous == '\n' ? std::string(1, ch) : line + ch;
      // The sentences that carry the epoch's time (RMC; GGA of a receiver
      // without RMC).
      store.rmc = line.size() >= 6 && (line.compare(3, 3, "RMC") == 0 ||
                                       (!has_rmc && line.compare(3, 3, "GGA") == 0));
    }
    previous = byte;
    protocol->PutByte(byte, reply, false);
  }
  EXPECT_GT(store.writes, 5) << c.file;
  if (!c.fixes) {
    EXPECT_TRUE(store.positions.empty());
    return;
  }

  // Tolerances: one unit for our truncation, plus what the input cannot
  // say: NMEA minutes are read to three decimals (1/60 unit per 0.001
  // minute); SiRF positions are whole metres on each axis, while the
  // reference takes its position from a finer message of the same epoch.
  // Read with the same three decimals, an NMEA reference is within our one
  // unit of truncation.
  std::multimap<std::string, Reference> refs = ReadReferences(path + ".chk", c.sirf);
  ASSERT_FALSE(refs.empty());
  double worst_lat = 0, worst_lon = 0, worst_read_alike = 0;
  int paired = 0;
  for (const Delivered& d : store.positions) {
    double tol_lat = 1 + 1e5 * 0.001 / 60, tol_lon = tol_lat;
    if (c.sirf) {
      const double metre = 1e5 / 111195.0 * std::sqrt(3.0) / 2;
      tol_lat = 1 + metre;
      tol_lon = 1 + metre / std::cos(d.lat / 1e5 * M_PI / 180);
    }
    auto [first, last] = refs.equal_range(d.key);
    if (first == last) continue;  // the reference had no fix there
    ++paired;
    for (auto it = first; it != last; ++it) {
      double dlat = std::fabs(d.lat - it->second.lat), dlon = std::fabs(d.lon - it->second.lon);
      worst_lat = std::max(worst_lat, dlat);
      worst_lon = std::max(worst_lon, dlon);
      EXPECT_LE(dlat, tol_lat) << c.file << " at " << d.key;
      EXPECT_LE(dlon, tol_lon) << c.file << " at " << d.key;
      if (!c.sirf) {
        double q = std::max(std::fabs(d.lat - ThreeDecimalMinutes(it->second.lat)),
                            std::fabs(d.lon - ThreeDecimalMinutes(it->second.lon)));
        worst_read_alike = std::max(worst_read_alike, q);
        EXPECT_LE(q, 1.0 + 1e-6) << c.file << " at " << d.key;
      }
    }
  }
  EXPECT_GT(paired, 0) << c.file;
  std::printf(
      "%-34s writes %5d paired %3d worst |dlat| %.2f |dlon| %.2f, read alike %.2f"
      " (1/100000 deg)\n",
      c.file, store.writes, paired, worst_lat, worst_lon, worst_read_alike);
  if (c.sirf) return;

  // Fix modes and skies of the epochs where the peer has a fix.
  const PeerEpochs peer = ReadPeerEpochs(path + ".chk");
  int modes = 0, modes_equal = 0, skies = 0, seen_equal = 0, used_equal = 0;
  for (const auto& [key, mode] : peer.modes) {
    auto ours = store.modes.find(key);
    if (ours == store.modes.end()) continue;
    ++modes;
    modes_equal += ours->second == mode;
  }
  for (const auto& [key, counts] : peer.skies) {
    auto ours = store.skies.find(key);
    if (ours == store.skies.end()) continue;
    ++skies;
    seen_equal += ours->second.first == counts.first;
    used_equal += ours->second.second == counts.second;
  }
  std::printf("%-34s modes %3d/%3d equal, skies %3d: in view %3d equal, used %3d equal\n", c.file,
              modes_equal, modes, skies, seen_equal, used_equal);
  // A receiver of several systems: the whole sky, as the peer counts it.
  // (Used marks and modes differ where the peer reads a GSA of NMEA 4.10 by
  // its numbers alone, or takes its mode from GGA; the report of the issue
  // lists them.)
  if (c.several_systems) {
    EXPECT_EQ(seen_equal, skies) << c.file;
  }
}

// The capture as a multi-system receiver would send it: the solution's
// sentences (all but GSV, which such receivers send per system) under the
// "GN" talker. A checksum changes by the letter's difference, so a line
// that was damaged stays damaged.
std::string AsCombinedSolution(const std::string& capture) {
  std::string out = capture;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = std::min(out.find('\n', start), out.size());
    const std::string head = out.substr(start, 6);
    if (head.size() == 6 && head.compare(0, 3, "$GP") == 0 && head.compare(3, 3, "GSV") != 0 &&
        std::strstr("GGA GLL RMC VTG GSA GNS ZDA", head.c_str() + 3) != nullptr) {
      out[start + 2] = 'N';
      const size_t star = out.find('*', start);
      unsigned sum;
      if (star < end && star + 3 <= end && std::sscanf(out.c_str() + star + 1, "%2x", &sum) == 1) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", sum ^ ('P' ^ 'N'));
        out.replace(star + 1, 2, hex);
      }
    }
    start = end + 1;
  }
  return out;
}

std::vector<GPSFix> DecodeNmea(const std::string& data, NmeaTalkers talkers) {
  testing::RecordingStore store;
  NMEAProtocol protocol(0, nullptr, talkers);
  protocol.SetSink(&store);
  testing::Feed(protocol, data);
  return store.written;
}

// With any talker accepted, the "GN" capture reads as the original does
// without. Without, the "GN" capture gives no position at all.
class CombinedSolution : public ::testing::TestWithParam<Capture> {};

TEST_P(CombinedSolution, ReadsAsGpsWithAnyTalker) {
  const Capture& c = GetParam();
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  std::string data;
  ASSERT_TRUE(ReadCapture(dir + "/receivers/" + c.file, true, &data));
  const std::string combined = AsCombinedSolution(data);
  ASSERT_NE(combined, data);

  const std::vector<GPSFix> gps = DecodeNmea(data, NmeaTalkers::kGpsOnly);
  const std::vector<GPSFix> any = DecodeNmea(combined, NmeaTalkers::kAny);
  ASSERT_EQ(any.size(), gps.size());
  int positions = 0;
  for (size_t i = 0; i < gps.size(); ++i) {
    const GPSFix &a = any[i], &g = gps[i];
    SCOPED_TRACE("record " + std::to_string(i));
    ASSERT_EQ(a.validFlags, g.validFlags);
    EXPECT_EQ(a.nrSats, g.nrSats);
    EXPECT_EQ(a.lat, g.lat);
    EXPECT_EQ(a.lon, g.lon);
    EXPECT_EQ(a.altMtr, g.altMtr);
    EXPECT_EQ(a.velKmh, g.velKmh);
    EXPECT_EQ(a.course, g.course);
    EXPECT_EQ(a.hdop100, g.hdop100);
    EXPECT_EQ(a.fixMode, g.fixMode);
    EXPECT_EQ(a.sentenceCount, g.sentenceCount);
    ASSERT_EQ(std::memcmp(a.sat, g.sat, sizeof a.sat), 0);
    positions += (g.validFlags & GPSFIX_POS) != 0;
  }
  EXPECT_EQ(positions > 0, c.fixes);

  for (const GPSFix& f : DecodeNmea(combined, NmeaTalkers::kGpsOnly)) {
    ASSERT_FALSE(f.validFlags & (GPSFIX_POS | GPSFIX_UTC | GPSFIX_MODE));
  }
}

// SiRF binary reports GPS time; the record's time is UTC, and in every
// epoch it is the peer's. These receivers state no leap seconds, and their
// ten-bit weeks fall in 2025 under a clock of 2026, so the table gives 18.
TEST(SirfCaptures, TimeIsTheReferenceUtc) {
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  testing::ScopedClock clock{[] { return int64_t{1767225600000}; }};  // 2026-01-01
  for (const char* file : {"bu303-moving.log", "ublox-sirf1.log"}) {
    const std::string path = dir + "/receivers/" + file;
    std::string data;
    ASSERT_TRUE(ReadCapture(path, false, &data)) << path;
    std::set<std::string> peer;
    std::ifstream chk(path + ".chk");
    for (std::string line; std::getline(chk, line);) {
      const size_t t = line.find("\"class\":\"TPV\"");
      const size_t time = line.find("\"time\":\"");
      if (t != std::string::npos && time != std::string::npos) peer.insert(line.substr(time + 19, 8));
    }
    ASSERT_FALSE(peer.empty()) << file;
    CheckingStore store;
    SiRFBinaryProtocol sirf(0);
    sirf.SetSink(&store);
    char reply[kReplyBufferMin];
    std::set<std::string> ours;
    // Already in binary mode, so the first packet is not lost finding it.
    for (char ch : "\xB0\xB3" + data) {
      sirf.PutByte(static_cast<uint8_t>(ch), reply, false);
      const GPSFix& f = sirf.fix();
      if (!(f.validFlags & GPSFIX_POS) || !(f.validFlags & GPSFIX_UTC)) continue;
      char hms[32];
      std::snprintf(hms, sizeof(hms), "%02d:%02d:%02d", f.utc.wHour, f.utc.wMinute, f.utc.wSecond);
      ours.insert(hms);
    }
    // The peer leaves some epochs out; the first fix is at the same second
    // and none of ours lies after its last.
    ASSERT_FALSE(ours.empty()) << file;
    EXPECT_EQ(*ours.begin(), *peer.begin()) << file;
    EXPECT_LE(*ours.rbegin(), *peer.rbegin()) << file;
  }
}

std::string CaptureName(const ::testing::TestParamInfo<Capture>& capture) {
  std::string name;
  for (const char* p = capture.param.file; *p && *p != '.'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

std::vector<Capture> NmeaCaptures() {
  std::vector<Capture> nmea;
  for (const Capture& c : kCaptures) {
    if (!c.sirf && !c.several_systems) nmea.push_back(c);
  }
  return nmea;
}

INSTANTIATE_TEST_SUITE_P(Captures, Receivers, ::testing::ValuesIn(kCaptures), CaptureName);
INSTANTIATE_TEST_SUITE_P(Captures, CombinedSolution, ::testing::ValuesIn(NmeaCaptures()),
                         CaptureName);

}  // namespace
}  // namespace kvgps
