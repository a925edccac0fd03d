#include "platform/bus/desktop_notifications.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/beep.h"
#include "platform/text.h"

namespace kvgps {

namespace {

constexpr const char* kClosedRule =
    "type='signal',sender='org.freedesktop.Notifications',"
    "path='/org/freedesktop/Notifications',interface='org.freedesktop.Notifications',"
    "member='NotificationClosed'";
constexpr const char* kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.freedesktop.Notifications'";

// The application name the service shows beside the notification.
constexpr const char* kAppName = "GPS Engine";
// Let the service choose how long a notification stays.
constexpr int32_t kServerDefaultTimeout = -1;

// A box with a warning or stop sign asks to be seen: critical urgency, which
// services keep on screen until dismissed; anything else is normal.
uint8_t UrgencyOf(UINT type) {
  const UINT icon = type & 0xF0;
  return icon == MB_ICONEXCLAMATION || icon == MB_ICONHAND ? 2 : 1;
}

void WriteLine(const std::string& caption, const std::string& text) {
  // One write, so lines of two processes sharing the stream do not mix.
  const std::string line =
      std::string(program_invocation_short_name) + ": " + caption + ": " + text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

bool HasCapability(sd_bus_message* m, std::string_view wanted) {
  if (sd_bus_message_enter_container(m, 'a', "s") < 0) return false;
  const char* capability = nullptr;
  bool found = false;
  while (sd_bus_message_read(m, "s", &capability) > 0) found |= wanted == capability;
  return found;
}

}  // namespace

std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

DesktopNotifications::DesktopNotifications(BusConnection* bus) : bus_(bus) {
  if (bus_) bus_->Post([this](sd_bus* b) { Start(b); });
}

void DesktopNotifications::Unblock() {
  MutexLock lock(&mu_);
  unblocked_ = true;
  settled_.SignalAll();
}

void DesktopNotifications::Alert(const std::u16string& text, const std::u16string& caption,
                                 UINT type) {
  auto pending = std::make_shared<Pending>();
  pending->summary = ToUtf8(caption);
  pending->body = ToUtf8(text);
  pending->urgency = UrgencyOf(type);
  bool failed = true;
  {
    MutexLock lock(&mu_);
    if (bus_ && !unblocked_) {
      waiting_.push_back(pending);
      failed = false;
    }
  }
  if (!failed) {
    // A connection whose loop has ended drops posted work unrun; the alert
    // then must not wait for an answer that will never come.
    bus_->Post([unasked = std::make_shared<Unasked>(this, pending)](sd_bus* b) {
      unasked->self->Ask(b, std::move(unasked->pending));
    });
    MutexLock lock(&mu_);
    while (!unblocked_ &&
           (pending->state == Pending::kAsking || pending->state == Pending::kShown)) {
      settled_.WaitUntil(CondVar::Clock::now() + std::chrono::seconds(1));
    }
    failed = pending->state == Pending::kFailed;
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), pending));
  }
  if (failed) WriteLine(pending->summary, pending->body);
}

DesktopNotifications::Unasked::~Unasked() {
  if (pending) self->Settle(pending.get(), Pending::kFailed);
}

void DesktopNotifications::Start(sd_bus* bus) {
  sd_bus_add_match_async(bus, nullptr, kClosedRule, &DesktopNotifications::OnClosed, nullptr, this);
  sd_bus_add_match_async(bus, nullptr, kOwnerRule, &DesktopNotifications::OnOwnerChanged, nullptr,
                         this);
  // A connection that drops (the session's bus ended) takes every
  // notification with it; sd-bus tells by a signal of its own, which no
  // match on the bus would see.
  sd_bus_add_filter(bus, nullptr, &DesktopNotifications::OnMessage, this);
}

// Asks the service whether it reads markup, then notifies: a body with "<"
// or "&" would otherwise be taken apart by a service that does, or shown
// with its escapes by one that does not.
void DesktopNotifications::Ask(sd_bus* bus, std::shared_ptr<Pending> pending) {
  sd_bus_slot* slot = nullptr;
  auto* call = new Call{this, std::move(pending)};
  if (sd_bus_call_method_async(bus, &slot, kNotificationsName, kNotificationsPath,
                               kNotificationsInterface, "GetCapabilities",
                               &DesktopNotifications::OnCapabilities, call, "") < 0) {
    Settle(call->pending.get(), Pending::kFailed);
    delete call;
    return;
  }
  sd_bus_slot_set_destroy_callback(slot, [](void* c) { delete static_cast<Call*>(c); });
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

int DesktopNotifications::OnCapabilities(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* call = static_cast<Call*>(context);
  Pending* pending = call->pending.get();
  if (sd_bus_message_is_method_error(m, nullptr)) {
    call->self->Settle(pending, Pending::kFailed);
    return 0;
  }
  const bool markup = HasCapability(m, "body-markup");
  const std::string body = markup ? EscapeMarkup(pending->body) : pending->body;
  sd_bus* bus = sd_bus_message_get_bus(m);
  sd_bus_slot* slot = nullptr;
  auto* next = new Call{call->self, call->pending};
  const int r = sd_bus_call_method_async(
      bus, &slot, kNotificationsName, kNotificationsPath, kNotificationsInterface, "Notify",
      &DesktopNotifications::OnNotified, next, "susssasa{sv}i", kAppName, 0u, "",
      pending->summary.c_str(), body.c_str(), 0, 1, "urgency", "y", pending->urgency,
      kServerDefaultTimeout);
  if (r < 0) {
    // Text that is not valid for the bus, or a connection that is going.
    delete next;
    call->self->Settle(pending, Pending::kFailed);
    return 0;
  }
  sd_bus_slot_set_destroy_callback(slot, [](void* c) { delete static_cast<Call*>(c); });
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
  return 0;
}

int DesktopNotifications::OnNotified(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* call = static_cast<Call*>(context);
  uint32_t id = 0;
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "u", &id) < 0) {
    call->self->Settle(call->pending.get(), Pending::kFailed);
  } else {
    call->self->Settle(call->pending.get(), Pending::kShown, id);
  }
  return 0;
}

int DesktopNotifications::OnClosed(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* self = static_cast<DesktopNotifications*>(context);
  uint32_t id = 0;
  uint32_t reason = 0;
  if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
  MutexLock lock(&self->mu_);
  for (const auto& pending : self->waiting_) {
    if (pending->state == Pending::kShown && pending->id == id) pending->state = Pending::kClosed;
  }
  self->settled_.SignalAll();
  return 0;
}

int DesktopNotifications::OnMessage(sd_bus_message* m, void* context, sd_bus_error*) {
  if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", "Disconnected") > 0) {
    static_cast<DesktopNotifications*>(context)->CloseAllShown();
  }
  return 0;
}

int DesktopNotifications::OnOwnerChanged(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* self = static_cast<DesktopNotifications*>(context);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::string_view(name) != kNotificationsName || *old_owner == '\0') return 0;
  // The service that showed them is gone, and its notifications with it.
  self->CloseAllShown();
  return 0;
}

void DesktopNotifications::CloseAllShown() {
  MutexLock lock(&mu_);
  for (const auto& pending : waiting_) {
    if (pending->state == Pending::kShown) pending->state = Pending::kClosed;
  }
  settled_.SignalAll();
}

void DesktopNotifications::Settle(Pending* pending, Pending::State state, uint32_t id) {
  MutexLock lock(&mu_);
  pending->state = state;
  pending->id = id;
  settled_.SignalAll();
}

}  // namespace kvgps
