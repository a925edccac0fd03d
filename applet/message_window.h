// A window of the platform's message layer that hands what it receives to an
// object of this process.
//
// Other processes and the engine link reach the applet's sheet and pages
// only through such windows: the sheet's, titled "GPS", is what a second
// instance finds and brings to the front; the Status page's receives the
// link's periodic fixes. Messages arrive on the thread that made the window,
// from its platform loop (see PlatformLoopDriver).
#ifndef KVGPS_APPLET_MESSAGE_WINDOW_H_
#define KVGPS_APPLET_MESSAGE_WINDOW_H_

#include "platform/types.h"

namespace kvgps {

// WM_COMMAND: wParam's low 16 bits name the command (IDOK: 1).
constexpr UINT WM_COMMAND = 0x0111;

class MessageTarget {
 public:
  virtual LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) = 0;

 protected:
  ~MessageTarget() = default;
};

class MessageWindow {
 public:
  // Makes the window titled `title` (may be empty) for `target`, which must
  // outlive it. hwnd() is 0 when the platform refused the window.
  MessageWindow(const char16_t* title, MessageTarget* target);
  // Destroys the window; no message reaches the target afterwards.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  MessageTarget* target_;
  HWND hwnd_ = 0;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_MESSAGE_WINDOW_H_
