// Keeping the machine from suspending by itself, for a while at a time.
//
// The login manager suspends (or does whatever its idle action is) after a
// stretch without user input unless someone holds an "idle" inhibitor lock:
// a file descriptor it hands out and that lasts until closed. An inhibitor
// takes such a lock when asked to hold and lets it go once the time it was
// asked for has passed without another Hold, so a caller that stops asking
// lets the machine suspend again.
//
// Everything but the calls from the owner runs on the bus thread; Hold
// only posts there and never waits for the login manager. Without a login
// manager on the bus each Hold asks again and fails quietly.
#ifndef KVGPS_PLATFORM_BUS_IDLE_INHIBITOR_H_
#define KVGPS_PLATFORM_BUS_IDLE_INHIBITOR_H_

#include <cstdint>
#include <string>

#include "platform/bus/bus_connection.h"
#include "platform/unique_fd.h"

namespace kvgps {

class IdleInhibitor {
 public:
  // `bus` (the system bus) must outlive the inhibitor. `who` and `why` are
  // what the login manager lists for the lock.
  IdleInhibitor(BusConnection* bus, std::string who, std::string why);
  // Lets a held lock go, and waits until no callback of its runs any more.
  ~IdleInhibitor();
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  // Keeps the lock for `hold_ms` from now: takes it when none is held,
  // else moves its end. Any thread; never waits.
  void Hold(uint32_t hold_ms);

 private:
  // Bus thread only, from here on.
  void HoldOnBus(sd_bus* bus, uint32_t hold_ms);
  void Ask(sd_bus* bus);
  void ArmRelease();
  static int OnReply(sd_bus_message* reply, void* context, sd_bus_error* error);
  static int OnDeadline(sd_event_source* source, uint64_t usec, void* context);
  uint64_t Now() const;

  BusConnection* const bus_;
  const std::string who_;
  const std::string why_;
  UniqueFd lock_;                          // the lock while held
  sd_bus_slot* asking_ = nullptr;          // the Inhibit call under way
  sd_event_source* release_ = nullptr;     // lets the lock go at deadline_
  uint64_t deadline_ = 0;                  // CLOCK_MONOTONIC, microseconds
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_BUS_IDLE_INHIBITOR_H_
