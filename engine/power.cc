#include "engine/power.h"

#include <algorithm>
#include <cstdint>

#include "platform/power_timeouts.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/shell_services.h"
#include "platform/window.h"

namespace kvgps {

namespace {

constexpr DWORD kNever = 0xFFFFFF;
constexpr UINT kNoPowerKeyPeriodMs = 50000;
constexpr DWORD kLeadSeconds = 10;
// Fewer consecutive empty reads than this means data is still flowing.
constexpr int kIdleReadLimit = 2000;

// The period POWER_TIMER should run with for the power key as it is now.
UINT CurrentPeriodMs() {
  RefreshPowerTimeouts();
  RegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kPowerKey)) return kNoPowerKeyPeriodMs;
  DWORD batt = 0, ext = 0, wakeup = 0;
  ReadRegDword(key.get(), u"BattPowerOff", &batt);
  ReadRegDword(key.get(), u"ExtPowerOff", &ext);
  ReadRegDword(key.get(), u"WakeupPowerOff", &wakeup);
  return PowerTimerPeriodMs(batt, ext, wakeup);
}

}  // namespace

UINT PowerTimerPeriodMs(DWORD batt_s, DWORD ext_s, DWORD wakeup_s) {
  if (batt_s == 0 && ext_s == 0 && wakeup_s == 0) return 0;
  auto never_if_zero = [](DWORD s) { return s == 0 ? kNever : s; };
  DWORD smallest = std::min({never_if_zero(batt_s), never_if_zero(ext_s), never_if_zero(wakeup_s)});
  if (smallest == kNever) smallest = 0;
  const uint64_t period_s = smallest > kLeadSeconds ? smallest - kLeadSeconds : 1;
  // A timeout of weeks is no reason to fire early: a timer never runs
  // longer than USER_TIMER_MAXIMUM anyway.
  return static_cast<UINT>(std::min<uint64_t>(period_s * 1000, USER_TIMER_MAXIMUM));
}

void ApplySleepMode(EngineState* state, HWND engine_window, bool mode) {
  state->sleep_mode = mode;
  state->power_timer_ms = 0;
  KillTimer(engine_window, POWER_TIMER);
  if (mode) return;
  if (UINT period = CurrentPeriodMs()) {
    SetTimer(engine_window, POWER_TIMER, period, nullptr);
    state->power_timer_ms = period;
  }
}

UINT IdleResetHoldMs(const EngineState& state) {
  if (state.power_timer_ms == 0) return 0;
  const uint64_t hold_ms = uint64_t{state.power_timer_ms} + kLeadSeconds * 1000;
  return static_cast<UINT>(std::min<uint64_t>(hold_ms, UINT32_MAX));
}

void OnPowerTimer(EngineState* state, HWND engine_window) {
  if (state->device->GetIdleCount() < kIdleReadLimit) SystemIdleTimerReset();
  ApplySleepMode(state, engine_window, state->sleep_mode);
}

}  // namespace kvgps
