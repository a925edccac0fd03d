// Received numbers becoming int32 fields.
#ifndef KVGPS_ENGINE_PROTOCOL_TRUNCATE_H_
#define KVGPS_ENGINE_PROTOCOL_TRUNCATE_H_

#include <cmath>
#include <cstdint>
#include <limits>

namespace kvgps {

// Truncates toward zero, as every conversion of the protocol layer does,
// but clamps to the int32 range (NaN gives 0): a malformed sentence or
// packet may carry any number, and a plain conversion of one that does not
// fit is undefined.
inline int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_TRUNCATE_H_
