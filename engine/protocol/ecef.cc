/*
 * Converts an ECEF position and velocity into latitude, longitude, height, speed and course.
 * Latitude comes from Bowring's closed form, and the velocity is rotated into its north and east
 * parts.
 */
#include "engine/protocol/ecef.h"

#include <cmath>

#include "engine/protocol/truncate.h"

namespace kvgps {

namespace {

// The constants as the receivers' own conversion uses them.
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.31424518;
constexpr double kE2 = 0.00669437999;
constexpr double kE2A = 42697.672707179;
constexpr double kEp2B = 42841.31151346;
constexpr double kPi = 3.1415926535898;
constexpr double kRadTo1e5Deg = 5729577.95131;

}  // namespace

void EcefToFix(int x, int y, int z, double vx, double vy, double vz, int32_t* lat, int32_t* lon,
               int32_t* alt, int32_t* speed, int32_t* course) {
  double L = 0;
  // On the z axis atan2 gives no longitude, so it stays 0; only the origin returns early with all
  // zeros.
  if (x == 0 && y == 0) {
    if (z == 0) {
      *lat = *lon = *alt = *speed = *course = 0;
      return;
    }
  } else {
    L = std::atan2(static_cast<double>(y), static_cast<double>(x));
  }
  *lon = TruncToInt32(L * kRadTo1e5Deg);

  const double X = x, Y = y, Z = z;
  const double p = std::sqrt(X * X + Y * Y);
  double t = std::atan2(Z * kA, p * kB);
  if (t < 0) t += 2 * kPi;
  const double st = std::sin(t), ct = std::cos(t);
  const double P = std::atan2(Z + kEp2B * st * st * st, p - kE2A * ct * ct * ct);
  *lat = TruncToInt32(P * kRadTo1e5Deg);

  const double sP = std::sin(P), cP = std::cos(P);
  // N is the prime-vertical radius at latitude P; the height is p / cos(P) minus it.
  const double N = kA / std::sqrt(1 - kE2 * sP * sP);
  *alt = TruncToInt32(p / cP - N);

  const double sL = std::sin(L), cL = std::cos(L);
  // vN and vE are the velocity's north and east parts in the local horizon; m/s times 3.6 gives
  // km/h.
  const double vN = -sP * cL * vx - sP * sL * vy + cP * vz;
  const double vE = -sL * vx + cL * vy;
  *speed = TruncToInt32(std::sqrt(vN * vN + vE * vE) * 3.6);

  // atan2(east, north) measures the course clockwise from north; negative angles wrap into 0..2π
  // before conversion.
  double H = std::atan2(vE, vN);
  if (H < 0) H += 2 * kPi;
  *course = TruncToInt32(H * kRadTo1e5Deg * 0.00001);
}

}  // namespace kvgps
