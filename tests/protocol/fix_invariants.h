// What every record that leaves the fix store guarantees its readers. The
// unit tests check it on real captures and the fuzz targets after every
// Write.
#ifndef KVGPS_TESTS_PROTOCOL_FIX_INVARIANTS_H_
#define KVGPS_TESTS_PROTOCOL_FIX_INVARIANTS_H_

#include "contract/gps_fix.h"

namespace kvgps::testing {

// Null when `f` (a stored record) keeps every rule, else the rule it breaks.
inline const char* BrokenFixInvariant(const GPSFix& f) {
  const uint32_t v = f.validFlags;
  if (v & ~GPSFIX_ALL) return "a bit no parser sets";
  // (tick is not checked: Read drops GPSFIX_POS from an all-zero position
  // and leaves the tick at which it was stored.)
  if (!(v & GPSFIX_POS) && (f.lat != 0 || f.lon != 0)) return "position without POS";
  if (!(v & GPSFIX_SPEED) && f.velKmh != 0) return "speed without SPEED";
  if (!(v & GPSFIX_COURSE) && f.course != 0) return "course without COURSE";
  if ((v & GPSFIX_COURSE) && (f.course < 0 || f.course > 359)) return "course outside 0..359";
  if (!(v & GPSFIX_NRSATS) && f.nrSats != 0) return "nrSats without NRSATS";
  if (!(v & GPSFIX_ACTIVE) && f.active != 0) return "active without ACTIVE";
  if ((v & GPSFIX_ACTIVE) && f.active != 1) return "ACTIVE without active 1";
  if (!(v & GPSFIX_MODE) && f.fixMode != 0) return "fixMode without MODE";
  if (!(v & GPSFIX_ALT) && f.altMtr != 0) return "altitude without ALT";
  if (!(v & GPSFIX_HDOP) && f.hdop100 != 0) return "hdop without HDOP";
  if (!(v & GPSFIX_ACCEL) && (f.accelX != 0 || f.accelY != 0)) return "accel without ACCEL";
  if (f.changedFlags != 0) return "changedFlags set in the engine";
  for (const GPSSatellite& s : f.sat) {
    if (!(v & GPSFIX_SATS) && (s.prn || s.elevation || s.azimuth || s.snr || s.used)) {
      return "satellites without SATS";
    }
    if (s.used != 0 && (s.used != 1 || s.prn == 0)) return "bad used mark";
  }
  return nullptr;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_PROTOCOL_FIX_INVARIANTS_H_
