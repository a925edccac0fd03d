/*
 * Publishes the program's one notification-area icon as an item object on the bus, all on the bus
 * thread. NotifyIcon copies the request and posts Apply, which merges it into icon_, requests the
 * well-known name on the first add, releases it on delete and otherwise emits change signals.
 * Register calls the watcher only when the icon is shown, the name is owned and a watcher is
 * present; OnWatcherOwner, OnOwnerChanged and OnNameAcquired each call it after changing one of
 * these. The getters and OnActivate read icon_ when the panel asks.
 */
#include "platform/bus/tray_item.h"

#include <errno.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/text.h"
#include "platform/window.h"

namespace kvgps {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
// Only NameOwnerChanged signals whose first argument is the watcher's name reach OnOwnerChanged.
constexpr const char* kWatcherOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";

// The process id makes the name unique per process: pid 4242 gives
// org.kde.StatusNotifierItem-4242-1.
std::string ItemName() {
  return std::string(kItemInterface) + "-" + std::to_string(getpid()) + "-1";
}

int EmitChanged(sd_bus* bus, const char* member) {
  return sd_bus_emit_signal(bus, kItemPath, kItemInterface, member, "");
}

}  // namespace

// Properties marked CONST never change, so clients may cache them; Title, IconPixmap and ToolTip
// can change, and Apply announces them through NewTitle, NewIcon and NewToolTip.
const sd_bus_vtable TrayItem::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", GetText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetText, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetIconPixmap, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetToolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_VTABLE_END,
};

TrayItem::TrayItem(BusConnection* bus, std::map<int, IconPixmap> icons)
    : bus_(bus), icons_(std::move(icons)), name_(ItemName()) {
  bus_->Post([this](sd_bus* b) { Start(b); });
}

// Copying the fields into request lets the posted work run after data is gone; the tip is turned
// into UTF-8 here, on the caller's thread.
void TrayItem::NotifyIcon(DWORD message, const NOTIFYICONDATAW& data) {
  Icon request;
  request.owner = data.hWnd;
  request.id = data.uID;
  request.callback = data.uCallbackMessage;
  request.resource = data.icon;
  request.tip = ToUtf8(TipOf(data));
  const UINT flags = data.uFlags;
  bus_->Post([this, message, flags, request](sd_bus* b) { Apply(b, message, flags, request); });
}

void TrayItem::Start(sd_bus* bus) {
  // The object is there from the start; the name that makes it findable
  // comes and goes with the icon. The watcher's owner is asked after the
  // match is set, so no change between the two is missed.
  sd_bus_add_object_vtable(bus, nullptr, kItemPath, kItemInterface, kVtable, this);
  sd_bus_add_match_async(bus, nullptr, kWatcherOwnerRule, &TrayItem::OnOwnerChanged, nullptr, this);
  sd_bus_call_method_async(bus, nullptr, kBusName, kBusPath, kBusInterface, "NameHasOwner",
                           &TrayItem::OnWatcherOwner, this, "s", kWatcherName);
}

void TrayItem::Apply(sd_bus* bus, DWORD message, UINT flags, const Icon& request) {
  // Delete releases the name but keeps the object, so the panel loses the item; name_owned_ is
  // cleared at once, without waiting for the release to be answered.
  if (message == NIM_DELETE) {
    shown_ = false;
    if (name_owned_) sd_bus_release_name_async(bus, nullptr, name_.c_str(), nullptr, nullptr);
    name_owned_ = false;
    return;
  }
  // A modify for an icon never added, or already deleted, is ignored.
  if (message == NIM_MODIFY && !shown_) return;
  // A second NIM_ADD while shown goes on like a modify: it merges fields and may emit signals.
  const bool added = message == NIM_ADD && !shown_;
  const Icon before = icon_;
  icon_.owner = request.owner;
  icon_.id = request.id;
  // A field is taken only when its flag is set; owner and id are replaced on every add or modify.
  if (flags & NIF_MESSAGE) icon_.callback = request.callback;
  if (flags & NIF_ICON) icon_.resource = request.resource;
  if (flags & NIF_TIP) icon_.tip = request.tip;
  shown_ = true;
  // A newly added item emits no change signals; it is registered from OnNameAcquired once the bus
  // grants the name.
  if (added) {
    if (!name_owned_) {
      sd_bus_request_name_async(bus, nullptr, name_.c_str(), 0, &TrayItem::OnNameAcquired, this);
    }
    return;
  }
  // Only a real change is signalled, against the copy taken before merging; a tip change emits
  // both NewTitle and NewToolTip because both properties are built from the tip.
  if (icon_.resource != before.resource) EmitChanged(bus, "NewIcon");
  if (icon_.tip != before.tip) {
    EmitChanged(bus, "NewTitle");
    EmitChanged(bus, "NewToolTip");
  }
}

void TrayItem::Register(sd_bus* bus) {
  // Each of the three conditions calls this after it may have changed, so whichever becomes true
  // last sends the registration; its reply is not awaited.
  if (!shown_ || !name_owned_ || !watcher_present_) return;
  sd_bus_call_method_async(bus, nullptr, kWatcherName, kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", nullptr, nullptr, "s", name_.c_str());
}

int TrayItem::OnWatcherOwner(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* self = static_cast<TrayItem*>(context);
  int has_owner = 0;
  // An error reply leaves watcher_present_ unchanged, so only a later owner change can register
  // the item.
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "b", &has_owner) < 0) {
    return 0;
  }
  // The bus answers in order: owner changes signalled before this answer
  // are older than it, and later ones come after it.
  self->watcher_present_ = has_owner != 0;
  self->Register(sd_bus_message_get_bus(m));
  return 0;
}

int TrayItem::OnOwnerChanged(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* self = static_cast<TrayItem*>(context);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::string_view(name) != kWatcherName) return 0;
  // An empty new owner means the watcher left, and Register then sends nothing.
  self->watcher_present_ = *new_owner != '\0';
  // A watcher that has just come (or replaced another) knows no items yet.
  self->Register(sd_bus_message_get_bus(m));
  return 0;
}

int TrayItem::OnNameAcquired(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* self = static_cast<TrayItem*>(context);
  // 1: ours now; 4: ours already. Anything else (taken by someone else)
  // leaves the item without a name, and so unseen.
  uint32_t result = 0;
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "u", &result) < 0 ||
      (result != 1 && result != 4)) {
    return 0;
  }
  sd_bus* bus = sd_bus_message_get_bus(m);
  self->name_owned_ = true;
  // The icon went while the name was on its way.
  if (!self->shown_) {
    sd_bus_release_name_async(bus, nullptr, self->name_.c_str(), nullptr, nullptr);
    self->name_owned_ = false;
    return 0;
  }
  self->Register(bus);
  return 0;
}

int TrayItem::OnActivate(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* self = static_cast<TrayItem*>(context);
  const Icon& icon = self->icon_;
  // A click after NIM_DELETE, or on an icon given no callback message, is answered but posts
  // nothing.
  if (self->shown_ && icon.callback != 0) {
    PostMessageW(icon.owner, icon.callback, icon.id, kTrayLeftButtonDown);
  }
  return sd_bus_reply_method_return(m, "");
}

int TrayItem::GetText(sd_bus*, const char*, const char*, const char* property,
                      sd_bus_message* reply, void* context, sd_bus_error*) {
  auto* self = static_cast<TrayItem*>(context);
  const std::string_view p = property;
  // IconName, the one text property not named here, gets the empty string; Id is the program's
  // short invocation name.
  const char* value = p == "Category" ? "Hardware"
                      : p == "Id"     ? program_invocation_short_name
                      : p == "Status" ? "Active"
                      : p == "Title"  ? self->icon_.tip.c_str()
                                      : "";
  return sd_bus_message_append(reply, "s", value);
}

int TrayItem::GetIconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* context, sd_bus_error*) {
  auto* self = static_cast<TrayItem*>(context);
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  // An icon resource with no entry in icons_ yields an empty array, not an error.
  auto found = self->icons_.find(self->icon_.resource);
  if (r >= 0 && found != self->icons_.end()) {
    const IconPixmap& pixmap = found->second;
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
    if (r >= 0) {
      r = sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  // The outer array is closed only when every step succeeded; otherwise the first negative code is
  // returned.
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int TrayItem::GetToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                         void* context, sd_bus_error*) {
  auto* self = static_cast<TrayItem*>(context);
  // Icon name, icon pixmaps, title, description: the tip is the title.
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "");
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_append(reply, "ss", self->icon_.tip.c_str(), "");
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int TrayItem::GetItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void*, sd_bus_error*) {
  // A plain item: a click activates it rather than opening a menu.
  return sd_bus_message_append(reply, "b", 0);
}

}  // namespace kvgps
