// What a client works out between two consecutive fixes: which fields
// changed, and the speed and course implied by the move when the receiver
// reports neither.
#ifndef KVGPS_CLIENT_FIX_DELTA_H_
#define KVGPS_CLIENT_FIX_DELTA_H_

#include <cstdint>

#include "contract/gps_fix.h"

namespace kvgps {

// The GPSFIX_* bits of the fields whose values differ between `previous`
// and `next`. A satellite counts as changed when its prn, elevation,
// azimuth or snr differs; `used`, `tick`, `sentenceCount` and the validity
// bits themselves are not compared.
uint32_t ChangedFlags(const GPSFix& previous, const GPSFix& next);

// Two positions at most this far apart in time give a speed and a course.
constexpr uint32_t kMaxDeriveIntervalMs = 10000;

// Fills `next`'s speed and course from the move since `previous`, both of
// which must hold a position, stamped 1..kMaxDeriveIntervalMs apart;
// otherwise clears GPSFIX_SPEED and GPSFIX_COURSE in `next`. A `next` with
// the same stamp and position as `previous` is the same fix read again and
// takes over the speed and course derived for it.
//
// The course truncates twice (to thousandths of a radian, then to whole
// degrees), so a move due east reads 89 and one due north, or none at all,
// 359. Speeds are smoothed: each is the mean of the new one and the one
// before (`last_speed`, 0 before the first, which is then taken unsmoothed).
void DeriveMotion(const GPSFix& previous, GPSFix* next, int32_t* last_speed);

}  // namespace kvgps

#endif  // KVGPS_CLIENT_FIX_DELTA_H_
