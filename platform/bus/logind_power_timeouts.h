// The host's suspend timeouts from the login manager, kept in the power key.
//
// The login manager acts after IdleActionUSec microseconds without input,
// taking its IdleAction; StoreHostSuspendTimeout (platform/power_timeouts.h)
// turns that into the key's values where they are the platform's to write.
// An instance is the PowerTimeoutsSource of a desktop with a system bus.
//
// The question goes out on the bus thread and its answer is stored there;
// only Refresh with a wait blocks its caller, and no longer than it says.
#ifndef KVGPS_PLATFORM_BUS_LOGIND_POWER_TIMEOUTS_H_
#define KVGPS_PLATFORM_BUS_LOGIND_POWER_TIMEOUTS_H_

#include <cstdint>

#include "platform/bus/bus_connection.h"
#include "platform/mutex.h"

namespace kvgps {

class LogindPowerTimeouts {
 public:
  // `bus` (the system bus) must outlive this object.
  explicit LogindPowerTimeouts(BusConnection* bus);
  // Drops a question still under way; waits until no callback of it runs.
  ~LogindPowerTimeouts();
  LogindPowerTimeouts(const LogindPowerTimeouts&) = delete;
  LogindPowerTimeouts& operator=(const LogindPowerTimeouts&) = delete;

  // Asks the login manager and stores what it answers. Waits at most
  // `wait_ms` for the answer (0: not at all); true when one came and was
  // stored within that time. Without a login manager nothing is stored.
  bool Refresh(int wait_ms);

  // Refresh without waiting, in the form platform/power_timeouts.h installs.
  static void RefreshSource(void* context);

 private:
  // Bus thread only.
  void Ask(sd_bus* bus);
  static int OnReply(sd_bus_message* reply, void* context, sd_bus_error* error);
  void Answered(bool stored) EXCLUDES(mu_);

  BusConnection* const bus_;
  sd_bus_slot* asking_ = nullptr;  // bus thread: the call under way

  Mutex mu_;
  CondVar answered_cv_{&mu_};
  uint64_t answers_ GUARDED_BY(mu_) = 0;  // replies so far, stored or not
  uint64_t stored_ GUARDED_BY(mu_) = 0;   // of which stored
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_BUS_LOGIND_POWER_TIMEOUTS_H_
