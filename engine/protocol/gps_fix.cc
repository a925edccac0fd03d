/*
 * Names a fix flag with exactly one bit set by that bit's position; zero, several bits or a bit
 * past the table give nullptr.
 */
#include "engine/protocol/gps_fix.h"

namespace kvgps {

namespace {

// Indexed by bit position.
constexpr const char* kFlagNames[] = {
    "GPSFIX_POS",  "GPSFIX_SPEED", "GPSFIX_COURSE", "GPSFIX_NRSATS",
    "GPSFIX_ACTIVE", "GPSFIX_MODE", "GPSFIX_UTC",   "GPSFIX_SATS",
    "GPSFIX_ALT",  "GPSFIX_HDOP",  "GPSFIX_ACCEL",
};

}  // namespace

const char* FixFlagName(uint32_t bit) {
  for (unsigned i = 0; i < sizeof(kFlagNames) / sizeof(kFlagNames[0]); ++i) {
    if (bit == (1u << i)) return kFlagNames[i];
  }
  return nullptr;
}

}  // namespace kvgps
