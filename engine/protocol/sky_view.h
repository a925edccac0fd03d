// The whole sky: every satellite in view of every satellite system, as the
// engine keeps it beside the fix record.
//
// The record's satellite table has room for twelve satellites of one
// numbering; a receiver of today sees forty of five systems. The engine
// keeps them all here, keyed by system and the system's own satellite
// number, and the record gets twelve of them by ChooseSlots.
#ifndef KVGPS_ENGINE_PROTOCOL_SKY_VIEW_H_
#define KVGPS_ENGINE_PROTOCOL_SKY_VIEW_H_

#include <cstdint>

#include "contract/gps_fix.h"

namespace kvgps {

// Satellite systems, numbered as the JSON protocol's "gnssid" numbers them.
enum GnssSystem : uint8_t {
  kGnssGps = 0,
  kGnssSbas = 1,
  kGnssGalileo = 2,
  kGnssBeidou = 3,
  kGnssQzss = 5,
  kGnssGlonass = 6,
  kGnssNavic = 7,
};

struct SkySatellite {
  uint8_t system;     // GnssSystem
  uint8_t used;       // 1 when used in the solution
  int16_t svid;       // the system's own number (SBAS: 120..158)
  int16_t elevation;  // degrees above the horizon
  int16_t azimuth;    // degrees from true north
  int16_t snr;        // dB-Hz, 0 when not tracked
  int16_t prn;        // the receiver's number where it gave one of the shared range, else 0
};

struct SkyView {
  static constexpr int kCapacity = 128;
  int count = 0;
  SkySatellite sat[kCapacity];
};

// Which system a talker's numbers belong to before NMEA 4.10 said it: "GL"
// GLONASS, "GA" Galileo, "GB" and "BD" BeiDou, "GQ" and "QZ" QZSS, "GI"
// NavIC; every other talker ("GP", "GN") numbers all systems in one range.
// Returns -1 for that shared range.
int TalkerSystem(const char* talker);

// The system a NMEA 4.10 GSA system id (1..6) names; -1 for none or unknown.
int GsaSystem(int system_id);

// The satellite that `number` names in a sentence of `system` (a
// GnssSystem, or -1 for the shared range: 1-32 GPS, 33-64 SBAS, 65-96
// GLONASS, 120-158 SBAS, 193-202 QZSS, 201-237 and 401-437 BeiDou, 301-336
// Galileo). Sets `system`, `svid` and `prn` of `out`; false when the number
// names no satellite.
bool IdentifySatellite(int system, int32_t number, SkySatellite* out);

// The satellite's number in the shared range, which the record's table and
// the JSON protocol's "PRN" use: the receiver's own where it gave one (an
// SBAS satellite stays 120 or 33 as it was named), else GPS 1-32, SBAS
// 33-64 (120-158 beyond), GLONASS 65-96, QZSS 193-202, Galileo 301-336,
// BeiDou 401-437, NavIC 801-.
int32_t SharedNumber(const SkySatellite& s);

// Fills the record's twelve slots from the sky. When more than twelve are in
// view, the used satellites are chosen first, then those of the strongest
// signal, ties broken by system and then number; the chosen keep the order
// in which they stand in the sky (the receiver's order), so that a receiver
// of at most twelve satellites fills the table as it lists them. Unfilled
// slots are zero.
void ChooseSlots(const SkyView& sky, GPSSatellite (&slots)[kMaxSatellites]);

// The sky that a record's own table describes: for receivers that report no
// more than it holds (SiRF binary, the simulator).
void SkyFromSlots(const GPSFix& fix, SkyView* sky);

// Satellites of the sky that are used in the solution.
int UsedCount(const SkyView& sky);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_SKY_VIEW_H_
