#include "platform/bus/logind_power_timeouts.h"

#include <chrono>
#include <cstring>
#include <string>

#include "platform/bus/logind.h"
#include "platform/power_timeouts.h"

namespace kvgps {

namespace {

// Reads IdleAction and IdleActionUSec out of a Properties.GetAll answer
// (a{sv}); false when either is missing or not of its type.
bool ReadIdleAction(sd_bus_message* m, std::string* action, uint64_t* usec) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
  bool have_action = false, have_usec = false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return false;
    if (strcmp(name, "IdleAction") == 0) {
      const char* text = nullptr;
      if (sd_bus_message_read(m, "v", "s", &text) < 0) return false;
      *action = text;
      have_action = true;
    } else if (strcmp(name, "IdleActionUSec") == 0) {
      if (sd_bus_message_read(m, "v", "t", usec) < 0) return false;
      have_usec = true;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return have_action && have_usec;
}

}  // namespace

LogindPowerTimeouts::LogindPowerTimeouts(BusConnection* bus) : bus_(bus) {}

LogindPowerTimeouts::~LogindPowerTimeouts() {
  bus_->Post([this](sd_bus*) { asking_ = sd_bus_slot_unref(asking_); });
  bus_->Sync();
}

bool LogindPowerTimeouts::Refresh(int wait_ms) {
  uint64_t answers_before = 0, stored_before = 0;
  {
    MutexLock lock(&mu_);
    answers_before = answers_;
    stored_before = stored_;
  }
  bus_->Post([this](sd_bus* bus) { Ask(bus); });
  if (wait_ms <= 0) return false;
  const auto deadline = CondVar::Clock::now() + std::chrono::milliseconds(wait_ms);
  MutexLock lock(&mu_);
  while (answers_ == answers_before && answered_cv_.WaitUntil(deadline)) {
  }
  return stored_ != stored_before;
}

void LogindPowerTimeouts::RefreshSource(void* context) {
  static_cast<LogindPowerTimeouts*>(context)->Refresh(0);
}

void LogindPowerTimeouts::Ask(sd_bus* bus) {
  // The answer to a question still under way serves this one too.
  if (asking_) return;
  // A question that cannot even be sent (the bus went away) is answered at
  // once, so that no waiter waits it out.
  if (sd_bus_call_method_async(bus, &asking_, kLogindService, kLogindPath,
                               "org.freedesktop.DBus.Properties", "GetAll",
                               &LogindPowerTimeouts::OnReply, this, "s", kLogindManager) < 0) {
    Answered(false);
  }
}

void LogindPowerTimeouts::Answered(bool stored) {
  MutexLock lock(&mu_);
  ++answers_;
  if (stored) ++stored_;
  answered_cv_.SignalAll();
}

int LogindPowerTimeouts::OnReply(sd_bus_message* reply, void* context, sd_bus_error*) {
  auto* self = static_cast<LogindPowerTimeouts*>(context);
  self->asking_ = sd_bus_slot_unref(self->asking_);
  std::string action;
  uint64_t usec = 0;
  const bool usable =
      !sd_bus_message_is_method_error(reply, nullptr) && ReadIdleAction(reply, &action, &usec);
  if (usable) StoreHostSuspendTimeout(HostSuspendTimeoutSeconds(action, usec));
  self->Answered(usable);
  return 0;
}

}  // namespace kvgps
