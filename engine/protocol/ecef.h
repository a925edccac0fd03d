// Earth-centred, earth-fixed position and velocity to the fix's units.
#ifndef KVGPS_ENGINE_PROTOCOL_ECEF_H_
#define KVGPS_ENGINE_PROTOCOL_ECEF_H_

#include <cstdint>

namespace kvgps {

// Converts a position (metres) and velocity (metres per second) on the
// WGS-84 ellipsoid with Bowring's method into latitude and longitude
// (1/100000 degree), height above the ellipsoid (metres), ground speed
// (km/h) and course (degrees 0..359). Every result is truncated toward zero;
// one that does not fit an int32 is clamped. The origin gives all zeros.
void EcefToFix(int x, int y, int z, double vx, double vy, double vz, int32_t* lat, int32_t* lon,
               int32_t* alt, int32_t* speed, int32_t* course);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_ECEF_H_
