// A fix as OwnTracks' location message, the JSON that OwnTracks Recorder,
// Home Assistant's OwnTracks integration and Node-RED's flows read:
//
//   {"_type":"location","tid":"vn","tst":1765000000,"lat":52.52,"lon":13.405,
//    "alt":34,"vel":12,"cog":270,"acc":10}
//
// Only what the fix holds is written: "alt", "vel", "cog" and "acc" are
// left out when the receiver did not give them. "acc" (metres) is the
// horizontal dilution of precision times kRangeErrorMetres, the usual
// estimate when a receiver reports no accuracy of its own.
#ifndef KVGPS_ENGINE_MQTT_OWNTRACKS_LOCATION_H_
#define KVGPS_ENGINE_MQTT_OWNTRACKS_LOCATION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "contract/gps_fix.h"

namespace kvgps {

constexpr int kRangeErrorMetres = 5;

// The fix's time in seconds since 1970: its UTC when the receiver gave one,
// else `now`.
int64_t FixTimestamp(const GPSFix& fix, int64_t now);

// The message for a fix that holds a position, stamped `tst`. `tid` is
// OwnTracks' two-letter tracker id shown on maps.
std::string OwnTracksLocation(const GPSFix& fix, int64_t tst, std::string_view tid);

// The last will: the device went offline, as OwnTracks' own apps say it.
std::string OwnTracksWill(int64_t tst);

// The tracker id for a host name: its first two letters or digits, lower
// case ("kv" when it has fewer).
std::string TrackerId(std::string_view host);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_OWNTRACKS_LOCATION_H_
