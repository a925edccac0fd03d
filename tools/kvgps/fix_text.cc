/*
 * Turns a GPSFix into the display strings that status and watch print, one per field. Each field
 * is tested against its validity bit and becomes "-" when the bit is clear, so callers need not
 * look at flags.
 */
#include "tools/kvgps/fix_text.h"

#include <cstdio>
#include <cstdlib>

namespace kvgps {

namespace {

constexpr const char* kUnknown = "-";

// `units` 1/100000 degree as "52.50000 N"; `positive`/`negative` name the
// hemispheres.
std::string Degrees(int32_t units, char positive, char negative) {
  char text[32];
  // Widened to long long so the most negative int32_t does not overflow; -5250000 gives "52.50000
  // S".
  const long long magnitude = std::llabs(static_cast<long long>(units));
  std::snprintf(text, sizeof text, "%lld.%05lld %c", magnitude / 100000, magnitude % 100000,
                units < 0 ? negative : positive);
  return text;
}

std::string Number(bool valid, long long value, const char* unit) {
  if (!valid) return kUnknown;
  char text[48];
  std::snprintf(text, sizeof text, "%lld%s", value, unit);
  return text;
}

// Modes other than 1, 2 and 3 show as "unknown", not "-", since GPSFIX_MODE marked the value
// valid.
const char* ModeName(int32_t mode) {
  switch (mode) {
    case 1:
      return "no fix";
    case 2:
      return "2D";
    case 3:
      return "3D";
    default:
      return "unknown";
  }
}

}  // namespace

FixText DescribeFix(const GPSFix& fix) {
  const uint32_t valid = fix.validFlags;
  FixText t;
  t.position = (valid & GPSFIX_POS) ? Degrees(fix.lat, 'N', 'S') + "  " + Degrees(fix.lon, 'E', 'W')
                                    : std::string(kUnknown);
  t.altitude = Number(valid & GPSFIX_ALT, fix.altMtr, " m");
  t.speed = Number(valid & GPSFIX_SPEED, fix.velKmh, " km/h");
  t.course = Number(valid & GPSFIX_COURSE, fix.course, " deg");
  int in_view = 0;
  // A slot with a nonzero prn counts as in view; the used count comes from nrSats, so the two can
  // differ.
  for (const GPSSatellite& s : fix.sat) in_view += s.prn != 0;
  t.satellites = Number(valid & GPSFIX_NRSATS, fix.nrSats, "") + " used / " +
                 Number(valid & GPSFIX_SATS, in_view, "") + " in view";
  t.mode = (valid & GPSFIX_MODE) ? ModeName(fix.fixMode) : kUnknown;
  if (valid & GPSFIX_UTC) {
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d UTC", fix.utc.wHour, fix.utc.wMinute,
                  fix.utc.wSecond);
    t.utc = text;
  } else {
    t.utc = kUnknown;
  }
  return t;
}

}  // namespace kvgps
