#include "engine/desktop_services.h"

#include "engine/power.h"
#include "platform/bus/logind.h"
#include "platform/power_timeouts.h"
#include "platform/shell_services.h"
#include "platform/user_notification.h"

namespace kvgps {

namespace {

// How long start-up waits for the login manager's timeouts before it reads
// the power key as it is: a slow bus must not hold up the engine.
constexpr int kPowerKeyWaitMs = 500;

constexpr const char* kInhibitorWho = "GPS engine";
constexpr const char* kInhibitorWhy = "Receiver data is flowing";

}  // namespace

DesktopServices::DesktopServices(EngineState* state)
    : state_(state), cues_(SoundThemeCues::Install()) {
  StartSystemServices();
}

DesktopServices::~DesktopServices() {
  if (!system_bus_) return;
  SetIdleResetSink(nullptr, nullptr);
  SetPowerTimeoutsSource(nullptr, nullptr);
}

void DesktopServices::StartSystemServices() {
  system_bus_ = BusConnection::Open(BusConnection::kSystem);
  if (!system_bus_) return;
  power_timeouts_ = std::make_unique<LogindPowerTimeouts>(system_bus_.get());
  power_timeouts_->Refresh(kPowerKeyWaitMs);
  SetPowerTimeoutsSource(&LogindPowerTimeouts::RefreshSource, power_timeouts_.get());

  idle_inhibitor_ =
      std::make_unique<IdleInhibitor>(system_bus_.get(), kInhibitorWho, kInhibitorWhy);
  SetIdleResetSink(&DesktopServices::OnIdleReset, this);

  // Only the login manager's own announcement counts (the bus daemon checks
  // the sender); the match lives as long as the connection.
  system_bus_->Post([](sd_bus* bus) {
    sd_bus_match_signal_async(bus, nullptr, kLogindService, kLogindPath, kLogindManager,
                              kPrepareForSleep, &DesktopServices::OnPrepareForSleep, nullptr,
                              nullptr);
  });
}

void DesktopServices::OnIdleReset(void* context) {
  auto* self = static_cast<DesktopServices*>(context);
  if (UINT hold_ms = IdleResetHoldMs(*self->state_)) self->idle_inhibitor_->Hold(hold_ms);
}

int DesktopServices::OnPrepareForSleep(sd_bus_message* signal, void*, sd_bus_error*) {
  int suspending = 1;
  if (sd_bus_message_read(signal, "b", &suspending) >= 0 && !suspending) {
    FireWakeupNotifications();
  }
  return 0;
}

}  // namespace kvgps
