// The desktop forms of the platform services the engine uses.
//
// Every platform service records what the engine asks of it, which is all
// a server or a test gets. On a desktop the same requests should reach the
// desktop: this object connects to the buses the machine has, installs the
// sinks that carry the services there, and listens for what the desktop
// announces. Without a bus it installs nothing but the alert's fallback
// (a line on standard error, so a headless user still learns of a port
// that cannot be opened), and the engine otherwise runs exactly as it does
// headless.
//
// On the system bus, with the login manager:
//  - each reset of the idle timer holds an idle inhibitor lock for one
//    countdown (IdleResetHoldMs), so a receiver that stops delivering lets
//    the machine suspend again;
//  - the power key's timeouts follow the login manager's idle action, read
//    at start-up (briefly waited for) and again whenever the key is read;
//  - a resume (PrepareForSleep false) fires the registered wake-up
//    notifications, which start the engine program with "GPSUNSUSPEND" so
//    that the running engine reopens its receiver.
//
// On the session bus (engine/session_desktop.h): the notification-area icon
// as a status item in the desktop's panel, and alerts as notifications.
//
// Through the sound server, bus or not: the cues as the desktop's sound
// theme plays them (platform/sound_theme.h).
//
// The engine's start-up makes it once the engine window exists and before
// the power key is first read; it goes before the window does. Its
// services run on its buses' threads, never on the window thread, and
// reach the engine only through what they post to its window.
#ifndef KVGPS_ENGINE_DESKTOP_SERVICES_H_
#define KVGPS_ENGINE_DESKTOP_SERVICES_H_

#include <memory>

#include "engine/engine_state.h"
#include "engine/session_desktop.h"
#include "platform/bus/bus_connection.h"
#include "platform/bus/idle_inhibitor.h"
#include "platform/bus/logind_power_timeouts.h"
#include "platform/sound_theme.h"

namespace kvgps {

class DesktopServices {
 public:
  // `state` outlives the object.
  explicit DesktopServices(EngineState* state);
  // Removes the sinks, then lets go of what they held.
  ~DesktopServices();
  DesktopServices(const DesktopServices&) = delete;
  DesktopServices& operator=(const DesktopServices&) = delete;

 private:
  void StartSystemServices();
  static void OnIdleReset(void* context);
  static int OnPrepareForSleep(sd_bus_message* signal, void* context, sd_bus_error* error);

  EngineState* const state_;
  const std::unique_ptr<SoundThemeCues> cues_;
  // The bus outlives the services that post to it (declared after it).
  std::unique_ptr<BusConnection> system_bus_;
  std::unique_ptr<IdleInhibitor> idle_inhibitor_;
  std::unique_ptr<LogindPowerTimeouts> power_timeouts_;
  // Its own bus and sinks; made before the engine adds its icon, and gone
  // (first of the members) once the system bus's sinks are removed.
  SessionDesktop session_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DESKTOP_SERVICES_H_
