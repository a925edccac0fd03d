#include "engine/protocol/sky_view.h"

#include <cstring>

namespace kvgps {

namespace {

// One range of the shared numbering: numbers first..last are the
// satellites first - offset .. last - offset of `system`.
struct NumberRange {
  int32_t first, last;
  uint8_t system;
  int32_t offset;
};

// Receivers that name every system in one range ("GP", "GN") use these.
// The first range of a system is the one SharedNumber writes.
constexpr NumberRange kSharedRanges[] = {
    {1, 32, kGnssGps, 0},         {33, 64, kGnssSbas, -87},     {65, 96, kGnssGlonass, 64},
    {120, 158, kGnssSbas, 0},     {193, 202, kGnssQzss, 192},   {201, 237, kGnssBeidou, 200},
    {301, 336, kGnssGalileo, 300}, {401, 463, kGnssBeidou, 400}, {801, 814, kGnssNavic, 800},
};

// A system's own talker may use its own numbers or the shared range.
struct OwnRange {
  uint8_t system;
  int32_t first, last;
};
constexpr OwnRange kOwnRanges[] = {
    {kGnssGlonass, 1, 32}, {kGnssGalileo, 1, 36}, {kGnssBeidou, 1, 63},
    {kGnssQzss, 1, 10},    {kGnssNavic, 1, 14},
};

// The number SharedNumber gives each system's svid 0.
struct SharedBase {
  uint8_t system;
  int32_t offset;
};
constexpr SharedBase kSharedBase[] = {
    {kGnssGps, 0},      {kGnssGlonass, 64},  {kGnssQzss, 192},
    {kGnssGalileo, 300}, {kGnssBeidou, 400}, {kGnssNavic, 800},
};

struct TalkerName {
  char name[3];
  uint8_t system;
};
constexpr TalkerName kTalkers[] = {
    {"GL", kGnssGlonass}, {"GA", kGnssGalileo}, {"GB", kGnssBeidou}, {"BD", kGnssBeidou},
    {"GQ", kGnssQzss},    {"QZ", kGnssQzss},    {"GI", kGnssNavic},
};

// NMEA 4.10 GSA system ids 1..6.
constexpr int kGsaSystems[] = {-1, -1, kGnssGlonass, kGnssGalileo, kGnssBeidou, kGnssQzss,
                               kGnssNavic};

// The order ChooseSlots takes satellites in: true when `a` goes before `b`.
bool Before(const SkySatellite& a, const SkySatellite& b) {
  if (a.used != b.used) return a.used > b.used;
  if (a.snr != b.snr) return a.snr > b.snr;
  if (a.system != b.system) return a.system < b.system;
  return a.svid < b.svid;
}

}  // namespace

int TalkerSystem(const char* talker) {
  for (const TalkerName& t : kTalkers) {
    if (talker[0] == t.name[0] && talker[1] == t.name[1]) return t.system;
  }
  return -1;
}

int GsaSystem(int system_id) {
  if (system_id < 0 || system_id >= static_cast<int>(std::size(kGsaSystems))) return -1;
  return kGsaSystems[system_id];
}

bool IdentifySatellite(int system, int32_t number, SkySatellite* out) {
  for (const OwnRange& r : kOwnRanges) {
    if (r.system == system && number >= r.first && number <= r.last) {
      out->system = r.system;
      out->svid = static_cast<int16_t>(number);
      out->prn = 0;
      return true;
    }
  }
  for (const NumberRange& r : kSharedRanges) {
    // A system's own talker only names its own satellites.
    if (system >= 0 && r.system != system) continue;
    if (number >= r.first && number <= r.last) {
      out->system = r.system;
      out->svid = static_cast<int16_t>(number - r.offset);
      // 201-237 is BeiDou only to some receivers; the rest name it 401-437.
      out->prn = r.system == kGnssBeidou ? 0 : static_cast<int16_t>(number);
      return true;
    }
  }
  return false;
}

int32_t SharedNumber(const SkySatellite& s) {
  if (s.prn != 0) return s.prn;
  if (s.system == kGnssSbas) return s.svid <= 151 ? s.svid - 87 : s.svid;
  for (const SharedBase& b : kSharedBase) {
    if (b.system == s.system) return s.svid + b.offset;
  }
  return s.svid;
}

void ChooseSlots(const SkyView& sky, GPSSatellite (&slots)[kMaxSatellites]) {
  std::memset(slots, 0, sizeof slots);
  int filled = 0;
  for (int i = 0; i < sky.count && filled < kMaxSatellites; ++i) {
    const SkySatellite& s = sky.sat[i];
    // Chosen when fewer than twelve others go before it.
    int ahead = 0;
    for (int j = 0; j < sky.count && ahead < kMaxSatellites; ++j) {
      ahead += j != i && Before(sky.sat[j], s);
    }
    if (ahead >= kMaxSatellites) continue;
    slots[filled++] = {SharedNumber(s), s.elevation, s.azimuth, s.snr, s.used};
  }
}

void SkyFromSlots(const GPSFix& fix, SkyView* sky) {
  sky->count = 0;
  if (!(fix.validFlags & GPSFIX_SATS)) return;
  for (const GPSSatellite& s : fix.sat) {
    SkySatellite out{};
    if (!IdentifySatellite(-1, s.prn, &out)) continue;
    out.used = s.used != 0;
    out.elevation = static_cast<int16_t>(s.elevation);
    out.azimuth = static_cast<int16_t>(s.azimuth);
    out.snr = static_cast<int16_t>(s.snr);
    sky->sat[sky->count++] = out;
  }
}

int UsedCount(const SkyView& sky) {
  int used = 0;
  for (int i = 0; i < sky.count; ++i) used += sky.sat[i].used;
  return used;
}

}  // namespace kvgps
