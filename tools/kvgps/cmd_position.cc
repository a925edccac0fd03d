// kvgps position: gives the engine a position to start its receiver from,
// as decimal degrees (negative: south, west).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"

namespace kvgps {

namespace {

constexpr double kUnitsPerDegree = 100000.0;

// Degrees in [-limit, limit] as 1/100000 degree.
bool ParseDegrees(const char* arg, double limit, int32_t* units) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(arg, &end);
  if (end == arg || *end != 0 || errno != 0 || !std::isfinite(v) || std::fabs(v) > limit) {
    return false;
  }
  *units = static_cast<int32_t>(std::lround(v * kUnitsPerDegree));
  return true;
}

}  // namespace

int PositionMain(int argc, char** argv) {
  if (argc != 2) return UsageError("position", "expects LAT and LON");
  int32_t lat = 0, lon = 0;
  if (!ParseDegrees(argv[0], 90.0, &lat)) {
    return UsageError("position", "LAT must be decimal degrees from -90 to 90, not \"%s\"",
                      argv[0]);
  }
  if (!ParseDegrees(argv[1], 180.0, &lon)) {
    return UsageError("position", "LON must be decimal degrees from -180 to 180, not \"%s\"",
                      argv[1]);
  }
  std::unique_ptr<EngineLink> link = ConnectOrComplain("position");
  if (!link) return kExitNoEngine;
  // Posted; it reaches the engine before the detach that follows, as the
  // messages of one sender arrive in order.
  link->SetLastPosition(lat, lon);
  std::printf("position %.5f %.5f sent\n", lat / kUnitsPerDegree, lon / kUnitsPerDegree);
  return kExitOk;
}

}  // namespace kvgps
