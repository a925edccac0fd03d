#include "client/fix_delta.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kvgps {

namespace {

constexpr double kRadiansPerUnit = 1.745329251993791e-07;  // pi / 180 / 100000
constexpr double kEarthRadiusMetres = 6378000.0;
constexpr int kMilliradiansPerTurn = 6283;
constexpr double kDegreesPerMilliradian = 0.0572957795131;

// The four words of a satellite entry that a display shows.
constexpr size_t kSatelliteShownBytes = 16;

struct FieldBit {
  size_t offset;
  size_t size;
  uint32_t bit;
};

// Each compared field, with the bit it sets when it differs.
constexpr FieldBit kFields[] = {
    {offsetof(GPSFix, lat), sizeof(int32_t) * 2, GPSFIX_POS},  // lat and lon
    {offsetof(GPSFix, velKmh), sizeof(int32_t), GPSFIX_SPEED},
    {offsetof(GPSFix, course), sizeof(int32_t), GPSFIX_COURSE},
    {offsetof(GPSFix, altMtr), sizeof(int32_t), GPSFIX_ALT},
    {offsetof(GPSFix, nrSats), sizeof(int32_t), GPSFIX_NRSATS},
    {offsetof(GPSFix, active), sizeof(int32_t), GPSFIX_ACTIVE},
    {offsetof(GPSFix, fixMode), sizeof(int32_t), GPSFIX_MODE},
    {offsetof(GPSFix, utc), sizeof(SYSTEMTIME), GPSFIX_UTC},
    {offsetof(GPSFix, hdop100), sizeof(int32_t), GPSFIX_HDOP},
    {offsetof(GPSFix, accelX), sizeof(int16_t) * 2, GPSFIX_ACCEL},  // accelX and accelY
};

bool Differs(const GPSFix& a, const GPSFix& b, size_t offset, size_t size) {
  return memcmp(reinterpret_cast<const char*>(&a) + offset,
                reinterpret_cast<const char*>(&b) + offset, size) != 0;
}

}  // namespace

uint32_t ChangedFlags(const GPSFix& previous, const GPSFix& next) {
  uint32_t changed = 0;
  for (const FieldBit& f : kFields) {
    if (Differs(previous, next, f.offset, f.size)) changed |= f.bit;
  }
  for (int i = 0; i < kMaxSatellites; ++i) {
    if (memcmp(&previous.sat[i], &next.sat[i], kSatelliteShownBytes) != 0) {
      changed |= GPSFIX_SATS;
      break;
    }
  }
  return changed;
}

void DeriveMotion(const GPSFix& previous, GPSFix* next, int32_t* last_speed) {
  const uint32_t dt = next->tick - previous.tick;  // right across a wrap of the tick count
  if (dt == 0 && next->lat == previous.lat && next->lon == previous.lon &&
      (previous.validFlags & next->validFlags & GPSFIX_POS)) {
    // The engine's fix has not moved on since: it keeps what was derived.
    next->velKmh = previous.velKmh;
    next->course = previous.course;
    next->validFlags = (next->validFlags & ~(GPSFIX_SPEED | GPSFIX_COURSE)) |
                       (previous.validFlags & (GPSFIX_SPEED | GPSFIX_COURSE));
    return;
  }
  if (!(previous.validFlags & GPSFIX_POS) || !(next->validFlags & GPSFIX_POS) || dt == 0 ||
      dt > kMaxDeriveIntervalMs) {
    next->validFlags &= ~(GPSFIX_SPEED | GPSFIX_COURSE);
    return;
  }
  const double phi1 = previous.lat * kRadiansPerUnit;
  const double lambda1 = previous.lon * kRadiansPerUnit;
  const double phi2 = next->lat * kRadiansPerUnit;
  const double lambda2 = next->lon * kRadiansPerUnit;
  const double d = lambda1 - lambda2;

  const double a =
      atan2(cos(phi2) * sin(d), cos(phi1) * sin(phi2) - sin(phi1) * cos(phi2) * cos(d));
  const int m = static_cast<int>(a * 1000.0) % kMilliradiansPerTurn;
  const double b = m < 0 ? -m : static_cast<double>(kMilliradiansPerTurn) - m;
  next->course = static_cast<int32_t>(b * kDegreesPerMilliradian);
  next->validFlags |= GPSFIX_COURSE;

  // Rounding can carry the cosine of a zero angle just past 1, where acos
  // has no value; an unmoved position is a distance of 0.
  const double cosine = cos(lambda2) * cos(phi2) * cos(lambda1) * cos(phi1) +
                        sin(lambda2) * cos(phi2) * sin(lambda1) * cos(phi1) + sin(phi1) * sin(phi2);
  const auto metres =
      static_cast<uint64_t>(acos(std::clamp(cosine, -1.0, 1.0)) * kEarthRadiusMetres);
  // 64 bits: a jump of more than 1193 km would wrap a 32-bit product.
  const int64_t speed = static_cast<int64_t>(
      std::min<uint64_t>(metres * 3600 / dt, std::numeric_limits<int32_t>::max()));
  if (*last_speed == 0) *last_speed = static_cast<int32_t>(speed);
  const auto smoothed = static_cast<int32_t>((*last_speed + speed) >> 1);
  next->velKmh = smoothed;
  *last_speed = smoothed;
  next->validFlags |= GPSFIX_SPEED;
}

}  // namespace kvgps
