// The notification-area icon on a desktop: a status notifier item on the
// session bus, shown by the desktop's panel through its item watcher.
//
// The item follows what the program asks of Shell_NotifyIconW: it exists
// on the bus (under its own well-known name) from NIM_ADD to NIM_DELETE,
// shows the picture of the icon resource last given, and has the tip as its
// tool tip. It is registered with the watcher whenever both are there, so a
// panel that starts (or restarts) later still finds it; without a watcher
// it is simply not shown. A click that activates the item reaches the
// icon's owner as a desktop tray's click does: the icon's callback message
// is posted to its window with the icon's identifier and WM_LBUTTONDOWN.
//
// All of the item's state lives on the connection's thread: the sink only
// posts what changed, so the window thread that calls it never waits on the
// bus.
//
//   TrayItem tray(session_bus, std::move(pixmaps));
//   SetNotifyIconSink(&tray);
//   ...
//   SetNotifyIconSink(nullptr);
//   session_bus.reset();  // the connection ends before the item does
#ifndef KVGPS_PLATFORM_BUS_TRAY_ITEM_H_
#define KVGPS_PLATFORM_BUS_TRAY_ITEM_H_

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/shell_services.h"
#include "platform/types.h"

namespace kvgps {

// A picture as the bus carries it: `width` x `height` pixels, each four
// bytes A, R, G, B (32-bit ARGB in network byte order), row by row.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;
};

// The names and the one object path of the item protocol.
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// What a click on an item posts to the icon's owner as lParam.
constexpr LPARAM kTrayLeftButtonDown = 0x0201;  // WM_LBUTTONDOWN

class TrayItem : public NotifyIconSink {
 public:
  // `icons` gives the picture of each icon resource number; an icon without
  // one shows no pixmap. `bus` (a session bus) must end before the item.
  TrayItem(BusConnection* bus, std::map<int, IconPixmap> icons);
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  // The item's well-known name: org.kde.StatusNotifierItem-<pid>-1.
  const std::string& name() const { return name_; }

  // NotifyIconSink. One icon per program: every request is taken as being
  // about it, whatever its identifier.
  void NotifyIcon(DWORD message, const NOTIFYICONDATAW& data) override;

 private:
  // Everything below is touched on the bus thread only.
  struct Icon {
    HWND owner = 0;
    UINT id = 0;
    UINT callback = 0;
    int resource = 0;
    std::string tip;
  };

  void Start(sd_bus* bus);
  void Apply(sd_bus* bus, DWORD message, UINT flags, const Icon& request);
  void Register(sd_bus* bus);

  static int OnWatcherOwner(sd_bus_message* m, void* context, sd_bus_error* error);
  static int OnOwnerChanged(sd_bus_message* m, void* context, sd_bus_error* error);
  static int OnNameAcquired(sd_bus_message* m, void* context, sd_bus_error* error);
  static int OnActivate(sd_bus_message* m, void* context, sd_bus_error* error);
  static int GetText(sd_bus* bus, const char* path, const char* interface, const char* property,
                     sd_bus_message* reply, void* context, sd_bus_error* error);
  static int GetIconPixmap(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* context,
                           sd_bus_error* error);
  static int GetToolTip(sd_bus* bus, const char* path, const char* interface, const char* property,
                        sd_bus_message* reply, void* context, sd_bus_error* error);
  static int GetItemIsMenu(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* context,
                           sd_bus_error* error);
  static const sd_bus_vtable kVtable[];

  BusConnection* const bus_;
  const std::map<int, IconPixmap> icons_;
  const std::string name_;
  bool shown_ = false;       // between NIM_ADD and NIM_DELETE
  bool name_owned_ = false;  // the bus gave us name_
  bool watcher_present_ = false;
  Icon icon_;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_BUS_TRAY_ITEM_H_
