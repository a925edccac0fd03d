// The fix record: everything a receiver reports, in one fixed-layout block.
//
// Clients receive this record byte for byte through shared memory, so its
// layout is an external interface: 312 bytes, little-endian, no gaps. The
// offsets are checked at compile time below; never reorder or resize a field.
#ifndef KVGPS_CONTRACT_GPS_FIX_H_
#define KVGPS_CONTRACT_GPS_FIX_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/clock.h"

namespace kvgps {

// Validity bits of GPSFix::validFlags (and the bits of changedFlags). A field
// whose bit is clear holds 0 in every stored record, except `utc`.
constexpr uint32_t GPSFIX_POS = 0x001;     // lat, lon
constexpr uint32_t GPSFIX_SPEED = 0x002;   // velKmh
constexpr uint32_t GPSFIX_COURSE = 0x004;  // course, 0..359
constexpr uint32_t GPSFIX_NRSATS = 0x008;  // nrSats
constexpr uint32_t GPSFIX_ACTIVE = 0x010;  // active; set on every parsed record
constexpr uint32_t GPSFIX_MODE = 0x020;    // fixMode
constexpr uint32_t GPSFIX_UTC = 0x040;     // utc
constexpr uint32_t GPSFIX_SATS = 0x080;    // the whole sat table
constexpr uint32_t GPSFIX_ALT = 0x100;     // altMtr
constexpr uint32_t GPSFIX_HDOP = 0x200;    // hdop100
constexpr uint32_t GPSFIX_ACCEL = 0x400;   // accelX, accelY
// Every bit a parser may set. The simulator sets all sixteen low bits, so
// readers test only the bits they know.
constexpr uint32_t GPSFIX_ALL = 0x7FF;

constexpr int kMaxSatellites = 12;

// One satellite in view; an entry with prn 0 is empty and never used.
struct GPSSatellite {
  int32_t prn;
  int32_t elevation;  // degrees above the horizon, 0..90
  int32_t azimuth;    // degrees from true north, 0..359
  int32_t snr;        // dB-Hz; 0 when not tracked
  int32_t used;       // 1 when used in the solution
};

// Fields keep the record's published camelCase names, which client code is written against.
struct GPSFix {
  int32_t lat;            // 1/100000 degree, north positive
  int32_t lon;            // 1/100000 degree, east positive
  int32_t velKmh;         // whole km/h, truncated
  int32_t course;         // whole degrees true
  int32_t nrSats;         // satellites used in the solution
  uint32_t validFlags;    // GPSFIX_* bits
  int32_t active;         // 1 once a record was produced from receiver data
  uint32_t changedFlags;  // filled by the client library only; 0 in the engine
  int32_t fixMode;        // 0 unknown, 1 none, 2 two-dimensional, 3 three-dimensional
  SYSTEMTIME utc;
  int32_t altMtr;  // whole metres, truncated toward zero
  GPSSatellite sat[kMaxSatellites];
  int32_t hdop100;        // horizontal dilution of precision x 100
  uint32_t tick;          // tick count of the store's last valid position; 0 without one
  int32_t sentenceCount;  // NMEA sentences parsed since the last reset
  int16_t accelX;         // raw accelerometer readings
  int16_t accelY;
};

static_assert(sizeof(GPSSatellite) == 20);
static_assert(offsetof(GPSSatellite, prn) == 0);
static_assert(offsetof(GPSSatellite, elevation) == 4);
static_assert(offsetof(GPSSatellite, azimuth) == 8);
static_assert(offsetof(GPSSatellite, snr) == 12);
static_assert(offsetof(GPSSatellite, used) == 16);

static_assert(sizeof(GPSFix) == 312);
static_assert(offsetof(GPSFix, lat) == 0);
static_assert(offsetof(GPSFix, lon) == 4);
static_assert(offsetof(GPSFix, velKmh) == 8);
static_assert(offsetof(GPSFix, course) == 12);
static_assert(offsetof(GPSFix, nrSats) == 16);
static_assert(offsetof(GPSFix, validFlags) == 20);
static_assert(offsetof(GPSFix, active) == 24);
static_assert(offsetof(GPSFix, changedFlags) == 28);
static_assert(offsetof(GPSFix, fixMode) == 32);
static_assert(offsetof(GPSFix, utc) == 36);
static_assert(offsetof(GPSFix, altMtr) == 52);
static_assert(offsetof(GPSFix, sat) == 56);
static_assert(offsetof(GPSFix, hdop100) == 296);
static_assert(offsetof(GPSFix, tick) == 300);
static_assert(offsetof(GPSFix, sentenceCount) == 304);
static_assert(offsetof(GPSFix, accelX) == 308);
static_assert(offsetof(GPSFix, accelY) == 310);

// The record travels as raw bytes and is defined as little-endian.
static_assert(std::endian::native == std::endian::little);

// The name of one validity bit ("GPSFIX_POS"), or null for a bit no parser
// sets. Tools list a record's flags with it.
constexpr const char* FixFlagName(uint32_t bit) {
  // Indexed by bit position.
  constexpr const char* kNames[] = {
      "GPSFIX_POS",    "GPSFIX_SPEED", "GPSFIX_COURSE", "GPSFIX_NRSATS",
      "GPSFIX_ACTIVE", "GPSFIX_MODE",  "GPSFIX_UTC",    "GPSFIX_SATS",
      "GPSFIX_ALT",    "GPSFIX_HDOP",  "GPSFIX_ACCEL",
  };
  for (unsigned i = 0; i < std::size(kNames); ++i) {
    if (bit == (1u << i)) return kNames[i];
  }
  return nullptr;
}

}  // namespace kvgps

#endif  // KVGPS_CONTRACT_GPS_FIX_H_
