// The time the services measure their clients' deadlines in: milliseconds
// of a clock that never jumps when the machine's time is set; and spans of
// it for their timers.
#ifndef KVGPS_ENGINE_GPSD_MONOTONIC_MS_H_
#define KVGPS_ENGINE_GPSD_MONOTONIC_MS_H_

#include <sys/timerfd.h>
#include <time.h>

#include <cstdint>

namespace kvgps {

inline int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// `ms` as a time span for a timer: whole seconds apart, as timerfd_settime
// refuses a nanosecond count of a second or more.
inline timespec SpanOfMs(int64_t ms) {
  return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

// Makes the timerfd `timer_fd` tick every `ms` from now on; 0 stops it.
inline void TickEvery(int timer_fd, int64_t ms) {
  itimerspec spec{};
  spec.it_value = SpanOfMs(ms);
  spec.it_interval = spec.it_value;
  timerfd_settime(timer_fd, 0, &spec, nullptr);
}

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_MONOTONIC_MS_H_
