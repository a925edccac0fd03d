// The login manager's side of power on the system bus: what the engine asks
// of it (an inhibitor lock, the idle action) and what it announces (the
// coming and going of a suspend).
#ifndef KVGPS_PLATFORM_BUS_LOGIND_H_
#define KVGPS_PLATFORM_BUS_LOGIND_H_

namespace kvgps {

inline constexpr const char* kLogindService = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
// Signal (b): true before a suspend, false once the machine has resumed.
inline constexpr const char* kPrepareForSleep = "PrepareForSleep";

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_BUS_LOGIND_H_
