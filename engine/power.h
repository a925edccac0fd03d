// Keeping the machine awake while receiver data flows (sleep mode off).
//
// With sleep mode off the engine window runs POWER_TIMER, which fires ten
// seconds before the shortest automatic-suspend timeout of the system's
// power key and, while the receiver delivers data, resets the idle timer.
#ifndef KVGPS_ENGINE_POWER_H_
#define KVGPS_ENGINE_POWER_H_

#include "engine/engine_state.h"

namespace kvgps {

constexpr uintptr_t POWER_TIMER = 1000;
inline constexpr const char16_t* kPowerKey = u"SYSTEM\\CurrentControlSet\\Control\\Power";

// The timer period in ms for the power key's timeouts (seconds, 0 = never);
// 0 when the machine never suspends by itself.
UINT PowerTimerPeriodMs(DWORD batt_s, DWORD ext_s, DWORD wakeup_s);

// Stores the mode and restarts or stops POWER_TIMER on `engine_window`.
void ApplySleepMode(EngineState* state, HWND engine_window, bool mode);

// One POWER_TIMER tick with a device present: keeps the machine awake while
// bytes arrive, then re-reads the timeouts.
void OnPowerTimer(EngineState* state, HWND engine_window);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_POWER_H_
