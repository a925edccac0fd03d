// Feeding a capture through a protocol, shared by the throughput benchmark
// and the instruction-count program, so both measure the same loop.
#ifndef KVGPS_BENCH_PROTOCOL_FEED_H_
#define KVGPS_BENCH_PROTOCOL_FEED_H_

#include <string>

#include "engine/protocol/gps_protocol.h"

namespace kvgps {

// Hands every byte of `data` to `protocol`, dropping the replies. Returns
// the sum of the reply lengths, so the work cannot be optimised away.
long FeedCapture(GPSProtocol& protocol, const std::string& data);

// The capture `name` of the receiver captures folder (header removed, NMEA
// line ends with their CR), or an empty string when it cannot be read.
std::string LoadCapture(const std::string& name, bool sirf);

}  // namespace kvgps

#endif  // KVGPS_BENCH_PROTOCOL_FEED_H_
