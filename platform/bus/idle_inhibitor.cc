/*
 * Takes and lets go of the login manager's idle inhibitor lock, all of it on the bus thread. Hold
 * posts HoldOnBus, which moves deadline_, sends one Inhibit call when neither a lock nor a call is
 * under way, and arms a timer at the deadline. OnReply keeps a copy of the returned descriptor
 * only while the deadline is still ahead, and OnDeadline closes it. The destructor drops the call,
 * timer and lock on the bus thread, then waits with Sync.
 */
#include "platform/bus/idle_inhibitor.h"

#include <fcntl.h>
#include <time.h>

#include <utility>

#include "platform/bus/logind.h"

namespace kvgps {

namespace {

constexpr uint64_t kUsecPerMs = 1000;

}  // namespace

IdleInhibitor::IdleInhibitor(BusConnection* bus, std::string who, std::string why)
    : bus_(bus), who_(std::move(who)), why_(std::move(why)) {}

IdleInhibitor::~IdleInhibitor() {
  bus_->Post([this](sd_bus*) {
    asking_ = sd_bus_slot_unref(asking_);
    release_ = sd_event_source_disable_unref(release_);
    lock_.reset();
  });
  bus_->Sync();
}

void IdleInhibitor::Hold(uint32_t hold_ms) {
  bus_->Post([this, hold_ms](sd_bus* bus) { HoldOnBus(bus, hold_ms); });
}

void IdleInhibitor::HoldOnBus(sd_bus* bus, uint32_t hold_ms) {
  // The multiplication with the 64-bit kUsecPerMs widens hold_ms first, so 60000 ms becomes
  // 60,000,000 microseconds past now without overflow.
  deadline_ = Now() + hold_ms * kUsecPerMs;
  if (!lock_ && !asking_) Ask(bus);
  ArmRelease();
}

void IdleInhibitor::Ask(sd_bus* bus) {
  sd_bus_call_method_async(bus, &asking_, kLogindService, kLogindPath, kLogindManager, "Inhibit",
                           &IdleInhibitor::OnReply, this, "ssss", "idle", who_.c_str(),
                           why_.c_str(), "block");
}

void IdleInhibitor::ArmRelease() {
  // The timer is made once; a later hold moves its time and re-enables it, since a one-shot source
  // turns itself off after firing.
  if (!release_) {
    sd_event_add_time(bus_->event(), &release_, CLOCK_MONOTONIC, deadline_, 0,
                      &IdleInhibitor::OnDeadline, this);
    return;
  }
  sd_event_source_set_time(release_, deadline_);
  sd_event_source_set_enabled(release_, SD_EVENT_ONESHOT);
}

int IdleInhibitor::OnReply(sd_bus_message* reply, void* context, sd_bus_error*) {
  auto* self = static_cast<IdleInhibitor*>(context);
  self->asking_ = sd_bus_slot_unref(self->asking_);
  int fd = -1;
  if (sd_bus_message_is_method_error(reply, nullptr) ||
      sd_bus_message_read(reply, "h", &fd) < 0) {
    return 0;
  }
  // The reply owns the descriptor it carries; the lock needs one of its own.
  UniqueFd lock(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  // A hold that ran out while the login manager answered takes nothing.
  if (self->Now() < self->deadline_) self->lock_ = std::move(lock);
  return 0;
}

int IdleInhibitor::OnDeadline(sd_event_source*, uint64_t, void* context) {
  static_cast<IdleInhibitor*>(context)->lock_.reset();
  return 0;
}

uint64_t IdleInhibitor::Now() const {
  uint64_t now = 0;
  sd_event_now(bus_->event(), CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace kvgps
