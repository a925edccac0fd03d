// The machine's automatic-suspend timeouts, as the power key lists them.
//
// HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Control\Power" holds the
// REG_DWORD values "BattPowerOff", "ExtPowerOff" and "WakeupPowerOff":
// seconds without user input after which the machine suspends on battery,
// on external power and after a wake-up; 0 means never. The engine reads
// them to know how often it must keep the machine awake.
//
// Where the host has suspend settings of its own (the login manager's idle
// action), the platform keeps these values in step with them, as it keeps
// the serial-port entries in step with the host's devices. A value set by
// hand is never changed: the platform writes a value only when it is
// missing or still holds what the platform last wrote there, and remembers
// each value it writes under the subkey "Automatic". Once a value differs
// from that record it belongs to whoever changed it, and the record goes.
//
// Refreshing is a service a desktop installs (the login manager answers
// over the system bus); without one RefreshPowerTimeouts does nothing.
#ifndef KVGPS_PLATFORM_POWER_TIMEOUTS_H_
#define KVGPS_PLATFORM_POWER_TIMEOUTS_H_

#include <cstdint>
#include <string_view>

#include "platform/types.h"

namespace kvgps {

inline constexpr const char16_t* kPowerKey = u"SYSTEM\\CurrentControlSet\\Control\\Power";
// Where the platform remembers what it wrote, under kPowerKey.
inline constexpr const char16_t* kPowerAutomaticSubkey = u"Automatic";
inline constexpr const char16_t* kPowerTimeoutNames[] = {u"BattPowerOff", u"ExtPowerOff",
                                                         u"WakeupPowerOff"};

// The timeout the key should give for a host whose login manager takes
// `idle_action` after `idle_usec` microseconds without input: the seconds
// (rounded up, below 0xFFFFFF, which the key's readers treat specially)
// when the action ends the session's running (suspend, hibernate, power
// off and the like), 0 when it does not ("ignore", "lock") or never comes.
DWORD HostSuspendTimeoutSeconds(std::string_view idle_action, uint64_t idle_usec);

// Writes `seconds` into each timeout value the platform owns (see above).
// Safe from any thread.
void StoreHostSuspendTimeout(DWORD seconds);

// Asks the installed source to bring the timeouts up to date. Never waits:
// an answer that comes later is written for the next reader.
void RefreshPowerTimeouts();

// Installs the source (null removes it). RefreshPowerTimeouts calls
// `refresh(context)` on its own thread; the call must not block. Removing
// waits for a call in progress, so the context may go once this returns.
using PowerTimeoutsSource = void (*)(void* context);
void SetPowerTimeoutsSource(PowerTimeoutsSource refresh, void* context);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_POWER_TIMEOUTS_H_
