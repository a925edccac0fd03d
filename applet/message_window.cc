#include "applet/message_window.h"

#include <utility>

#include "platform/window.h"

namespace kvgps {

MessageWindow::MessageWindow(const char16_t* title, MessageTarget* target) : target_(target) {
  // The predefined class answers nothing; the window is subclassed at once,
  // with the object linked first so the procedure never runs without it.
  HWND hwnd = CreateWindowExW(0, u"EDIT", title, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  if (hwnd == 0) return;
  SetWindowLongPtrW(hwnd, GWL_USERDATA, reinterpret_cast<intptr_t>(this));
  SetWindowLongPtrW(hwnd, GWL_WNDPROC, reinterpret_cast<intptr_t>(&Procedure));
  hwnd_ = hwnd;
}

MessageWindow::~MessageWindow() {
  target_ = nullptr;  // the WM_DESTROY that follows is the window's own
  if (HWND hwnd = std::exchange(hwnd_, 0)) DestroyWindow(hwnd);
}

LRESULT MessageWindow::Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
  if (self == nullptr || self->target_ == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->target_->OnMessage(msg, wp, lp);
}

}  // namespace kvgps
