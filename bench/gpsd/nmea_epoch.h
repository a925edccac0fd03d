// The receiver both services read, one epoch at a time.
//
// An epoch is what a receiver with a 3D fix sends each cycle: GGA, GSA,
// three GSV and RMC, each with a valid checksum. RMC comes last, as many
// receivers send it, so a service has read the whole epoch when the time
// and date it reports become the new epoch's.
#ifndef KVGPS_BENCH_GPSD_NMEA_EPOCH_H_
#define KVGPS_BENCH_GPSD_NMEA_EPOCH_H_

#include <cstdint>
#include <string>

namespace kvgps::bench {

// The sentences of the epoch at `utc_ms` (milliseconds since 1970; the
// sentences carry whole centiseconds). The position moves north by a
// thousandth of a minute (about 1.9 m) per `index`, more than a step of
// the engine's fix record (a hundred thousandth of a degree), so no report
// of either service repeats the one before.
std::string EpochSentences(int64_t utc_ms, int index);

}  // namespace kvgps::bench

#endif  // KVGPS_BENCH_GPSD_NMEA_EPOCH_H_
