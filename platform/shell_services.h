// What the engine shows and asks of the desktop: the notification-area
// icon, the modal alert, and the reset of the idle timer that postpones an
// automatic suspend.
//
// Each service records what was asked of it, so tests can check the rules
// that drive them. Where a desktop is there, its owner also installs a
// desktop form of the icon and of the alert, called after the recording.
#ifndef KVGPS_PLATFORM_SHELL_SERVICES_H_
#define KVGPS_PLATFORM_SHELL_SERVICES_H_

#include <string>
#include <vector>

#include "platform/types.h"

namespace kvgps {

// Notification-area icon.
constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  int icon;  // the program's icon resource number
  char16_t szTip[64];
};

BOOL Shell_NotifyIconW(DWORD message, const NOTIFYICONDATAW* data);

// The tip of `data`: up to its NUL, and no further than the field when a
// tip fills it without one.
std::u16string TipOf(const NOTIFYICONDATAW& data);

// Modal alert. Blocks the calling thread until dismissed (immediately when
// there is no desktop); answers the button pressed (IDOK).
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr int IDOK = 1;
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

// Restarts the countdown to the automatic suspend.
void SystemIdleTimerReset();

// The desktop forms. NotifyIcon gets every request Shell_NotifyIconW
// accepted, on the caller's thread (the window thread), and must not wait on
// anything. Alert is called on the thread that shows the alert and may block
// it until the alert is dismissed, as the box does.
class NotifyIconSink {
 public:
  virtual ~NotifyIconSink() = default;
  virtual void NotifyIcon(DWORD message, const NOTIFYICONDATAW& data) = 0;
};
class AlertSink {
 public:
  virtual ~AlertSink() = default;
  virtual void Alert(const std::u16string& text, const std::u16string& caption, UINT type) = 0;
};

// Install a desktop form (null: recording only). Each returns once no call
// is inside the form it replaced, so the owner may free that one; an owner
// whose Alert may be waiting must first make it return.
void SetNotifyIconSink(NotifyIconSink* sink);
void SetAlertSink(AlertSink* sink);

// The desktop's form of the reset, called after the recording, on the
// caller's thread (the engine window's), so it must not block. Null
// removes it; removing waits for a call in progress, so the context may go
// once this returns.
using IdleResetSink = void (*)(void* context);
void SetIdleResetSink(IdleResetSink sink, void* context);

// What the recording sinks saw, oldest first (the newest kRecentEventLimit);
// each call empties its list.
struct IconEvent {
  DWORD message;
  UINT id;
  int icon;
  std::u16string tip;
};
struct AlertEvent {
  std::u16string text;
  std::u16string caption;
  UINT type;
};
std::vector<IconEvent> TakeIconEvents();
std::vector<AlertEvent> TakeAlertEvents();
int TakeIdleResets();

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_SHELL_SERVICES_H_
