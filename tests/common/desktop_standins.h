// Stand-ins for a desktop's session services, on a test's private bus: the
// panel's item watcher and the notification service. Each runs on a bus
// connection (and thread) of its own, so it answers while the test waits;
// what it was asked is kept for the test to read.
//
//   PrivateBus bus;
//   bus.ExportAs("DBUS_SESSION_BUS_ADDRESS");
//   WatcherStandIn watcher;
//   ASSERT_TRUE(watcher.Appear());
//   ... start an engine ...
//   ASSERT_TRUE(WaitUntil([&] { return watcher.Registered().size() == 1; }, 5000));
#ifndef KVGPS_TESTS_COMMON_DESKTOP_STANDINS_H_
#define KVGPS_TESTS_COMMON_DESKTOP_STANDINS_H_

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/desktop_notifications.h"
#include "platform/bus/tray_item.h"
#include "platform/mutex.h"

namespace kvgps::testing {

// Owns a well-known name on the session bus while it is "there".
class StandIn {
 public:
  explicit StandIn(const char* name)
      : name_(name), bus_(BusConnection::Open(BusConnection::kSession)) {}
  virtual ~StandIn() = default;

  bool ok() const { return bus_ != nullptr; }

  // Takes the name (the service starts); false when the bus refused it.
  bool Appear() {
    int r = -1;
    bus_->Post([&](sd_bus* b) { r = sd_bus_request_name(b, name_, 0); });
    bus_->Sync();
    return r >= 0;
  }
  // Lets the name go (the service ends).
  void Vanish() {
    bus_->Post([&](sd_bus* b) { sd_bus_release_name(b, name_); });
    bus_->Sync();
  }

 protected:
  const char* const name_;
  std::unique_ptr<BusConnection> bus_;
  Mutex mu_;
};

// The panel's watcher: records each item registered with it.
class WatcherStandIn : public StandIn {
 public:
  WatcherStandIn() : StandIn(kWatcherName) {
    if (!bus_) return;
    bus_->Post([this](sd_bus* b) {
      sd_bus_add_object_vtable(b, nullptr, kWatcherPath, kWatcherInterface, kVtable, this);
    });
    bus_->Sync();
  }
  ~WatcherStandIn() override { bus_.reset(); }

  // The names given to RegisterStatusNotifierItem, in order.
  std::vector<std::string> Registered() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return registered_;
  }

 private:
  static int OnRegister(sd_bus_message* m, void* context, sd_bus_error*) {
    auto* self = static_cast<WatcherStandIn*>(context);
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
    {
      MutexLock lock(&self->mu_);
      self->registered_.push_back(service);
    }
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegister, 0),
      SD_BUS_VTABLE_END,
  };
  std::vector<std::string> registered_ GUARDED_BY(mu_);
};

// The notification service: records each notification and hands out ids;
// the test closes them.
class NotificationStandIn : public StandIn {
 public:
  struct Shown {
    std::string app;
    std::string summary;
    std::string body;
    int urgency = -1;
    uint32_t id = 0;
  };

  explicit NotificationStandIn(std::vector<std::string> capabilities = {"body"})
      : StandIn(kNotificationsName), capabilities_(std::move(capabilities)) {
    if (!bus_) return;
    bus_->Post([this](sd_bus* b) {
      sd_bus_add_object_vtable(b, nullptr, kNotificationsPath, kNotificationsInterface, kVtable,
                               this);
    });
    bus_->Sync();
  }
  ~NotificationStandIn() override { bus_.reset(); }

  std::vector<Shown> Notifications() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return shown_;
  }

  // Closes notification `id` as the user would (reason 2: dismissed).
  void Close(uint32_t id) {
    bus_->Post([id](sd_bus* b) {
      sd_bus_emit_signal(b, kNotificationsPath, kNotificationsInterface, "NotificationClosed", "uu",
                         id, 2u);
    });
    bus_->Sync();
  }

 private:
  static int OnGetCapabilities(sd_bus_message* m, void* context, sd_bus_error*) {
    auto* self = static_cast<NotificationStandIn*>(context);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& c : self->capabilities_) {
      if (r >= 0) r = sd_bus_message_append(reply, "s", c.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int OnNotify(sd_bus_message* m, void* context, sd_bus_error*) {
    auto* self = static_cast<NotificationStandIn*>(context);
    const char *app, *icon, *summary, *body;
    uint32_t replaces = 0;
    Shown shown;
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    shown.app = app;
    shown.summary = summary;
    shown.body = body;
    r = sd_bus_message_skip(m, "as");
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      r = sd_bus_message_read(m, "s", &key);
      uint8_t urgency = 0;
      if (r >= 0 && std::string(key) == "urgency" &&
          sd_bus_message_read(m, "v", "y", &urgency) >= 0) {
        shown.urgency = urgency;
      } else if (r >= 0) {
        r = sd_bus_message_skip(m, "v");
      }
      if (r >= 0) r = sd_bus_message_exit_container(m);
    }
    if (r < 0) return r;
    {
      MutexLock lock(&self->mu_);
      shown.id = static_cast<uint32_t>(self->shown_.size() + 1);
      self->shown_.push_back(shown);
    }
    return sd_bus_reply_method_return(m, "u", shown.id);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetCapabilities", "", "as", OnGetCapabilities, 0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, 0),
      SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
      SD_BUS_VTABLE_END,
  };
  const std::vector<std::string> capabilities_;
  std::vector<Shown> shown_ GUARDED_BY(mu_);
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_DESKTOP_STANDINS_H_
