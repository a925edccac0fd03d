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

// The timer period in ms for the power key's timeouts (seconds, 0 = never);
// 0 when the machine never suspends by itself. At most USER_TIMER_MAXIMUM.
UINT PowerTimerPeriodMs(DWORD batt_s, DWORD ext_s, DWORD wakeup_s);

// Stores the mode and restarts or stops POWER_TIMER on `engine_window`.
// Asks the platform to bring the power key in step with the host before it
// reads the key; what the host answers later is read at the next tick.
void ApplySleepMode(EngineState* state, HWND engine_window, bool mode);

// How long one reset of the idle timer keeps the machine from suspending:
// the whole countdown it restarts, one timer period and the lead, so that a
// receiver that stays silent past the next tick lets the machine suspend
// when it would have anyway. 0 while the timer does not run.
UINT IdleResetHoldMs(const EngineState& state);

// One POWER_TIMER tick with a device present: keeps the machine awake while
// bytes arrive, then re-reads the timeouts.
void OnPowerTimer(EngineState* state, HWND engine_window);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_POWER_H_
