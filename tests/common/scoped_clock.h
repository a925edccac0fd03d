// A fake tick count or wall clock for one scope.
//
// The clock hooks are process-wide, and a test that fails an ASSERT leaves
// its body early: a hook set and reset by hand would then stay, and every
// later test of the program would run on the fake clock. This puts the real
// clock back however the scope ends.
#ifndef KVGPS_TESTS_COMMON_SCOPED_CLOCK_H_
#define KVGPS_TESTS_COMMON_SCOPED_CLOCK_H_

#include "platform/clock.h"

namespace kvgps::testing {

class ScopedClock {
 public:
  // Replaces the tick count, the wall clock, or both; a null source leaves
  // that clock as it is.
  ScopedClock(TickSource tick, WallSource wall) : tick_(tick), wall_(wall) {
    if (tick_) SetTickSource(tick_);
    if (wall_) SetWallSource(wall_);
  }
  explicit ScopedClock(TickSource tick) : ScopedClock(tick, nullptr) {}
  explicit ScopedClock(WallSource wall) : ScopedClock(nullptr, wall) {}
  // Restores the real clocks this replaced.
  ~ScopedClock() {
    if (tick_) SetTickSource(nullptr);
    if (wall_) SetWallSource(nullptr);
  }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const TickSource tick_;
  const WallSource wall_;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_SCOPED_CLOCK_H_
