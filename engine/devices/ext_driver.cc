#include "engine/devices/ext_driver.h"

#include <utility>

namespace kvgps {

namespace {

// Room for the longest command a protocol answers a byte with; the answer
// is dropped, as the receiver cannot be reached.
constexpr size_t kReplyBytes = 256;

// Position and size are the window layer's to choose; the window is never
// shown.
constexpr int kDefaultPlace = static_cast<int>(0x80000000);

// Answers to WM_COPYDATA.
constexpr LRESULT kTaken = 1;
constexpr LRESULT kRefused = 0;

}  // namespace

void CGPSDevExtDriver::GetPortName(int, std::u16string* out) { out->assign(kPortName); }

void CGPSDevExtDriver::ResolvePortName(std::u16string_view name, std::u16string* out) {
  out->assign(name);
}

void CGPSDevExtDriver::GetPortHint(std::u16string* out) { out->assign(kPortName); }

bool CGPSDevExtDriver::Open(const char16_t*) {
  Stop();
  Close();
  HWND hwnd =
      CreateWindowExW(0, kWindowClass, kWindowTitle, kWindowStyle, kDefaultPlace, kDefaultPlace,
                      kDefaultPlace, kDefaultPlace, 0, nullptr, nullptr, nullptr);
  if (hwnd == 0) return false;
  // Linked before the procedure is replaced, so the procedure never runs
  // without its device.
  SetWindowLongPtrW(hwnd, GWL_USERDATA, reinterpret_cast<intptr_t>(this));
  previous_proc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWL_WNDPROC, reinterpret_cast<intptr_t>(&WindowProc)));
  data_window_ = hwnd;
  return true;
}

void CGPSDevExtDriver::Close() {
  Stop();
  // Forgotten before it goes, so that the procedure knows the WM_DESTROY
  // that follows for the window's own end.
  if (HWND window = std::exchange(data_window_, 0)) DestroyWindow(window);
  previous_proc_ = nullptr;
}

bool CGPSDevExtDriver::Start() {
  active_ = data_window_ != 0;
  protocol()->OpenAccessory();
  return active_;
}

void CGPSDevExtDriver::Stop() {
  protocol()->CloseAccessory();
  active_ = false;
}

void CGPSDevExtDriver::SetInitPosition(int lat, int lon, int seconds) {
  protocol()->SetInitPosition(lat, lon, seconds);
}

LRESULT CGPSDevExtDriver::TakeCopy(const COPYDATASTRUCT* copy) {
  if (!active_ || copy == nullptr) return kRefused;
  if (copy->cbData == 0) return kTaken;
  if (copy->lpData == nullptr) return kRefused;
  // The bytes of another process arrive in a buffer the window layer sized
  // from what it received, so cbData never reaches past them.
  const auto* bytes = static_cast<const uint8_t*>(copy->lpData);
  char reply[kReplyBytes];
  for (DWORD i = 0; i < copy->cbData; ++i) protocol()->PutByte(bytes[i], reply, false);
  Record(bytes, copy->cbData);
  return kTaken;
}

LRESULT CGPSDevExtDriver::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<CGPSDevExtDriver*>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
  if (self == nullptr) return msg == WM_COPYDATA ? kRefused : 0;
  if (msg == WM_COPYDATA) return self->TakeCopy(reinterpret_cast<const COPYDATASTRUCT*>(lp));
  LRESULT answer = CallWindowProcW(self->previous_proc_, hwnd, msg, wp, lp);
  // Only the window's own end unlinks it. A WM_DESTROY to the window the
  // device still holds was sent by someone (perhaps another process) and is
  // a number like any other.
  if (msg == WM_DESTROY && hwnd != self->data_window_) SetWindowLongPtrW(hwnd, GWL_USERDATA, 0);
  return answer;
}

}  // namespace kvgps
