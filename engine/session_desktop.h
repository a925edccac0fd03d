// The engine on the user's desktop session: its notification-area icon as
// an item in the desktop's panel and its alerts as desktop notifications.
//
// Everything here is optional at run time. Without a session bus there is
// no item, and an alert becomes a line on standard error; either way the
// platform's recording of icons and alerts goes on as before.
//
// Made once the engine window exists and before its icon is added, and
// destroyed before the window goes: it installs the platform's desktop forms
// of the icon and the alert and removes them again.
#ifndef KVGPS_ENGINE_SESSION_DESKTOP_H_
#define KVGPS_ENGINE_SESSION_DESKTOP_H_

#include <memory>

#include "platform/bus/bus_connection.h"
#include "platform/bus/desktop_notifications.h"
#include "platform/bus/tray_item.h"

namespace kvgps {

class SessionDesktop {
 public:
  SessionDesktop();
  // An alert still showing returns, the sinks go, the bus closes; only then
  // are the item and the notifications freed, so no bus callback can reach
  // them afterwards.
  ~SessionDesktop();
  SessionDesktop(const SessionDesktop&) = delete;
  SessionDesktop& operator=(const SessionDesktop&) = delete;

 private:
  std::unique_ptr<BusConnection> bus_;  // null: no session bus
  std::unique_ptr<TrayItem> tray_;      // null without a bus
  std::unique_ptr<DesktopNotifications> alerts_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SESSION_DESKTOP_H_
