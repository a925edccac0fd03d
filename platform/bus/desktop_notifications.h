// The alert on a desktop: a notification through the desktop's
// notification service on the session bus, else a line on standard error.
//
// An alert shows as a notification whose summary is the caption and whose
// body is the text. Like the box it stands for, Alert returns once the
// notification is gone: closed by the user, expired, or lost with the
// service. So the caller's one-alert-at-a-time rule holds on a desktop as
// well. Without a session bus, or when the service refuses or is missing,
// the alert becomes one line on standard error, "<program>: <caption>: <text>",
// and Alert returns at once.
//
// The work on the bus runs on the connection's thread; only the thread that
// called Alert waits, never the connection's.
//
//   DesktopNotifications alerts(session_bus);  // session_bus may be null
//   SetAlertSink(&alerts);
//   ...
//   alerts.Unblock();        // an alert still showing returns now
//   SetAlertSink(nullptr);
//   session_bus.reset();     // the connection ends before this object does
#ifndef KVGPS_PLATFORM_BUS_DESKTOP_NOTIFICATIONS_H_
#define KVGPS_PLATFORM_BUS_DESKTOP_NOTIFICATIONS_H_

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/mutex.h"
#include "platform/shell_services.h"

namespace kvgps {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// The text as a body for a service that reads markup: &, < and > escaped.
std::string EscapeMarkup(const std::string& text);

class DesktopNotifications : public AlertSink {
 public:
  // `bus` is the session bus, or null when there is none.
  explicit DesktopNotifications(BusConnection* bus);
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Makes every Alert that waits for its notification return now, and every
  // later one write its line and return at once: the program is ending.
  void Unblock() EXCLUDES(mu_);

  // AlertSink.
  void Alert(const std::u16string& text, const std::u16string& caption, UINT type) override
      EXCLUDES(mu_);

 private:
  // One alert on its way through the service.
  struct Pending {
    enum State { kAsking, kShown, kClosed, kFailed };
    std::string summary;
    std::string body;
    uint8_t urgency = 1;
    State state = kAsking;
    uint32_t id = 0;  // the service's, once kShown
  };
  // The context of one call on the bus; freed with its slot.
  struct Call {
    DesktopNotifications* self;
    std::shared_ptr<Pending> pending;
  };

  // The alert in work posted to the bus: failed, unless the work ran and
  // took it.
  struct Unasked {
    Unasked(DesktopNotifications* s, std::shared_ptr<Pending> p) : self(s), pending(std::move(p)) {}
    ~Unasked();
    DesktopNotifications* self;
    std::shared_ptr<Pending> pending;
  };

  void Start(sd_bus* bus);
  void Ask(sd_bus* bus, std::shared_ptr<Pending> pending);
  void Settle(Pending* pending, Pending::State state, uint32_t id = 0) EXCLUDES(mu_);
  // Every notification shown is gone (its service or the bus went).
  void CloseAllShown() EXCLUDES(mu_);

  static int OnCapabilities(sd_bus_message* m, void* context, sd_bus_error* error);
  static int OnNotified(sd_bus_message* m, void* context, sd_bus_error* error);
  static int OnClosed(sd_bus_message* m, void* context, sd_bus_error* error);
  static int OnOwnerChanged(sd_bus_message* m, void* context, sd_bus_error* error);
  static int OnMessage(sd_bus_message* m, void* context, sd_bus_error* error);

  BusConnection* const bus_;
  Mutex mu_;
  CondVar settled_{&mu_};
  bool unblocked_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<Pending>> waiting_ GUARDED_BY(mu_);
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_BUS_DESKTOP_NOTIFICATIONS_H_
