// Message windows: named endpoints that receive numbered messages.
//
// A window belongs to the thread that created it, and its procedure runs only
// on that thread, inside that thread's message loop. Other threads and other
// processes of the same user reach it through SendMessageW (wait for the
// answer) and PostMessageW (queue and return). Between processes messages
// travel over Unix-domain sockets in the per-user runtime directory; a window
// handle names the window uniquely within one KVGPS_HOME.
//
// Guarantees the callers rely on:
//  - A send to a window of the calling thread calls its procedure directly.
//  - A send to a dead, missing or hung window answers 0 within the send
//    time-out (5000 ms unless changed); it never blocks forever.
//  - Posted messages from one thread to one window arrive in the order they
//    were posted. A post never waits: when the receiver does not keep up
//    and its queue is full, the post fails (ERROR_NOT_ENOUGH_QUOTA).
//  - Peers of another uid are refused; a malformed message is dropped and
//    the connection that carried it closed, without disturbing the loop.
//  - A message from another process is data: no value in it is ever called
//    or taken for a pointer. What one process can make a loop hold
//    (connections, bytes of unfinished messages) is bounded; a connection
//    that would exceed a bound is closed and its sender's send answers 0.
#ifndef KVGPS_PLATFORM_WINDOW_H_
#define KVGPS_PLATFORM_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace kvgps {

// Message numbers the platform itself knows about.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// WM_COPYDATA's lParam points at one of these. On the receiving side lpData
// points into a buffer that lives until the procedure returns.
struct COPYDATASTRUCT {
  uintptr_t dwData;
  DWORD cbData;
  const void* lpData;
};

// Largest WM_COPYDATA payload carried between processes. Larger sends fail.
constexpr size_t kMaxCopyDataBytes = 16u << 20;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

// Window classes. "EDIT" is predefined: its procedure answers 0 to every
// message, which is all a hidden window subclassed by its owner needs.
struct WNDCLASSW {
  WNDPROC lpfnWndProc;
  const char16_t* lpszClassName;
};
BOOL RegisterClassW(const WNDCLASSW* wc);

// Creates a window owned by the calling thread. Only the class, the title
// and the creation parameter matter here; style, position, size, parent,
// menu and instance are accepted for the callers' sake and ignored.
// Answers 0 and sets the last error on failure.
HWND CreateWindowExW(DWORD ex_style, const char16_t* class_name, const char16_t* title, DWORD style,
                     int x, int y, int w, int h, HWND parent, void* menu, void* instance,
                     void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

// Finds a live window whose title is exactly `title` (class must be null or
// match). Answers 0 when there is none.
HWND FindWindowW(const char16_t* class_name, const char16_t* title);

// Window data slots, for windows of the calling process.
constexpr int GWL_WNDPROC = -4;
constexpr int GWL_USERDATA = -21;
intptr_t GetWindowLongPtrW(HWND hwnd, int index);
// Answers the previous value; replacing GWL_WNDPROC subclasses the window.
intptr_t SetWindowLongPtrW(HWND hwnd, int index, intptr_t value);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// While a procedure handles a message sent from another process, or
// posted by one and dispatched by DispatchMessageW: that process's id, as
// the kernel recorded it when the process connected (a message cannot claim
// another sender). 0 for messages of this process.
DWORD GetMessageSenderProcessId();
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Posts to the calling thread's own queue, with no window.
BOOL PostThreadMessageToSelf(UINT msg, WPARAM wp, LPARAM lp);
void PostQuitMessage(int exit_code);

// WM_ACTIVATE's wParam when a window becomes the active one.
constexpr WPARAM WA_ACTIVE = 1;
// Asks the owner of `hwnd`, in this process or another, to bring what the
// window stands for to the front: posts it WM_ACTIVATE with WA_ACTIVE, which
// the owner answers by raising its visible window. Message windows have no
// look of their own, so only their owner can do that. True when posted.
BOOL SetForegroundWindow(HWND hwnd);

// The send time-out of the calling process, in milliseconds.
void SetSendTimeout(DWORD ms);
DWORD GetSendTimeout();

// The message loop of the calling thread. GetMessageW waits for the next
// posted message (sent messages and due timers are handled while it waits)
// and answers 0 for WM_QUIT, whose wParam is the exit code.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max);
// Like GetMessageW without waiting; answers 0 when nothing is queued.
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);

// A file descriptor that becomes readable when the calling thread's loop has
// work, so that another event loop can drive this one: when it is readable,
// call PumpMessages(). Valid for the thread's lifetime.
int GetMessageLoopFd();
// Handles everything pending without waiting: sent messages, due timers and
// posted messages (dispatched). Answers false once WM_QUIT was seen.
bool PumpMessages(int* exit_code = nullptr);

// Timers. With a window they post WM_TIMER to it (or call `proc` when given);
// with hwnd 0 they are thread timers of the calling thread and answer a new
// id. Callbacks receive the tick count at which the timer fired. Only a tick
// of the calling thread's own timer calls a procedure: a WM_TIMER that anyone
// posted or sent reaches the window procedure with its numbers as they are.
// A period above USER_TIMER_MAXIMUM runs as USER_TIMER_MAXIMUM.
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT period_ms, TIMERPROC proc);
// A thread timer whose ticks call `callback` with `context`: how an object
// keeps a timer of its own without a global to find it by. Answers its id,
// which KillTimer(0, id) stops, or 0.
uintptr_t SetThreadTimer(UINT period_ms, TimerCallback callback, void* context);
BOOL KillTimer(HWND hwnd, uintptr_t id);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_WINDOW_H_
