// How long the publisher waits before it tries the broker again: the base
// wait doubled with each failure in a row, up to kMaxWaitMs, and of that a
// random part taken off (up to half), so that a fleet that lost its broker
// together does not come back in one wave.
#ifndef KVGPS_ENGINE_MQTT_BACKOFF_H_
#define KVGPS_ENGINE_MQTT_BACKOFF_H_

#include <cstdint>
#include <random>

namespace kvgps {

class Backoff {
 public:
  static constexpr uint32_t kMaxWaitMs = 5 * 60 * 1000;

  explicit Backoff(uint32_t base_ms) : base_ms_(base_ms == 0 ? 1 : base_ms) {}

  // The wait after one more failure, in milliseconds.
  uint32_t Next() {
    const uint64_t full = std::min<uint64_t>(kMaxWaitMs, uint64_t{base_ms_} << std::min(failures_, 30u));
    ++failures_;
    std::uniform_int_distribution<uint64_t> jitter(0, full / 2);
    return static_cast<uint32_t>(full - jitter(random_));
  }
  // A connection that worked starts the count again.
  void Reset() { failures_ = 0; }

 private:
  uint32_t base_ms_;
  uint32_t failures_ = 0;
  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_BACKOFF_H_
