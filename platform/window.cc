#include "platform/window.h"

#include <dirent.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/clock.h"
#include "platform/home.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/window_link.h"
#include "platform/window_table.h"

namespace kvgps {

namespace {

constexpr int kHandleAttempts = 32;

HWND RandomHandle() {
  uint32_t v = 0;
  while (v == 0 || v == 0xFFFFFFFFu) {
    if (getrandom(&v, sizeof v, 0) != sizeof v) v = static_cast<uint32_t>(rand());
  }
  return v;
}

// Binds and listens under a temporary name, then links the socket to the
// final name of a fresh handle. The link is what claims the handle (a name
// already in the directory, live or stale, is skipped), and it happens only
// once the socket listens: a sweep that finds a final name refusing
// connections may remove it, and the temporary name carries our pid so that
// only a dead process's is ever removed.
UniqueFd BindFreshHandle(const std::string& dir, HWND* hwnd, std::string* path) {
  for (int i = 0; i < kHandleAttempts; ++i) {
    HWND h = RandomHandle();
    std::string p = SocketPathOf(dir, h);
    std::string tmp = TemporaryPath(p, getpid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (tmp.size() >= sizeof addr.sun_path) return {};
    memcpy(addr.sun_path, tmp.c_str(), tmp.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno == EADDRINUSE) continue;  // another thread of ours drew the same handle
      return {};
    }
    bool claimed = listen(fd.get(), 64) == 0 && link(tmp.c_str(), p.c_str()) == 0;
    int err = errno;
    unlink(tmp.c_str());
    if (claimed) {
      *hwnd = h;
      *path = p;
      return fd;
    }
    if (err != EEXIST) return {};
  }
  return {};
}

// Publishes class and title beside the socket, atomically, for FindWindowW.
bool WriteTitleFile(const std::string& path, const std::u16string& cls,
                    const std::u16string& title) {
  std::string tmp = TemporaryPath(path, getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << ToUtf8(cls) << '\n' << ToUtf8(title);
    if (!out) {
      unlink(tmp.c_str());
      return false;
    }
  }
  if (rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

WNDPROC ProcOfClass(const std::u16string& cls) {
  if (WideEqualsNoCase(cls, u"EDIT")) return DefWindowProcW;
  return window_table::FindClass(cls);
}

std::u16string OrEmpty(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// The window if it is ours and owned by the calling thread.
std::shared_ptr<LocalWindow> OwnWindow(HWND hwnd) {
  auto w = window_table::Find(hwnd);
  MessageLoop* current = MessageLoop::CurrentIfAny();
  if (!w || !current || w->loop.lock().get() != current) return nullptr;
  return w;
}

}  // namespace

BOOL RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (WideEqualsNoCase(wc->lpszClassName, u"EDIT") ||
      !window_table::RegisterClass(wc->lpszClassName, wc->lpfnWndProc)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return 0;
  }
  return 1;
}

HWND CreateWindowExW(DWORD, const char16_t* class_name, const char16_t* title, DWORD, int, int, int,
                     int, HWND, void*, void*, void* param) {
  std::u16string cls = OrEmpty(class_name);
  WNDPROC proc = ProcOfClass(cls);
  if (!proc) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  auto loop = MessageLoop::Current();
  std::string dir = WindowDir();
  if (!loop || dir.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  auto w = std::make_shared<LocalWindow>();
  UniqueFd listener = BindFreshHandle(dir, &w->hwnd, &w->socket_path);
  if (!listener) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  w->loop = loop;
  w->proc = proc;
  w->class_name = cls;
  w->title = OrEmpty(title);
  w->title_path = w->socket_path + ".t";
  if (!WriteTitleFile(w->title_path, w->class_name, w->title) ||
      !loop->AddWindow(w, std::move(listener))) {
    unlink(w->socket_path.c_str());
    unlink(w->title_path.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  window_table::Add(w);
  HWND hwnd = w->hwnd;
  if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = OwnWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (WNDPROC proc = w->proc.load()) proc(hwnd, WM_DESTROY, 0, 0);
  if (!window_table::Remove(hwnd)) return 1;  // destroyed from its own WM_DESTROY
  unlink(w->title_path.c_str());
  unlink(w->socket_path.c_str());
  MessageLoop::CurrentIfAny()->RemoveWindow(hwnd);
  return 1;
}

BOOL IsWindow(HWND hwnd) {
  if (hwnd == 0) return 0;
  if (window_table::Find(hwnd)) return 1;
  return window_link::Probe(hwnd) == window_link::Liveness::kAlive ? 1 : 0;
}

HWND FindWindowW(const char16_t* class_name, const char16_t* title) {
  std::string dir = WindowDir();
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return 0;
  std::u16string want_title = OrEmpty(title);
  HWND found = 0;
  while (dirent* e = readdir(d)) {
    unsigned hwnd = 0;
    char tail = 0;
    if (strlen(e->d_name) != 11 || sscanf(e->d_name, "w%8x.%c", &hwnd, &tail) != 2 || tail != 't') {
      continue;
    }
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::string cls, text;
    std::getline(in, cls);
    std::getline(in, text, '\0');
    if (ToUtf16(text) != want_title) continue;
    if (class_name && !WideEqualsNoCase(ToUtf16(cls), class_name)) continue;
    if (window_table::Find(hwnd)) {
      found = hwnd;
      break;
    }
    window_link::Liveness state = window_link::Probe(hwnd);
    if (state == window_link::Liveness::kAlive) {
      found = hwnd;
      break;
    }
    // Its process is gone: nobody else will clear away what it left. A live
    // window claims its socket before it writes its title, so a title
    // without a socket is a leftover too.
    std::string socket_path = SocketPathOf(dir, hwnd);
    if (state == window_link::Liveness::kGone) {
      unlink(socket_path.c_str());
      unlink((socket_path + ".t").c_str());
    }
  }
  closedir(d);
  return found;
}

namespace {

// Reads a window data slot, or replaces it when `replacement` is given;
// answers the value it held.
intptr_t AccessWindowLong(HWND hwnd, int index, const intptr_t* replacement) {
  auto w = window_table::Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_WNDPROC:
      return reinterpret_cast<intptr_t>(
          replacement ? w->proc.exchange(reinterpret_cast<WNDPROC>(*replacement)) : w->proc.load());
    case GWL_USERDATA:
      return replacement ? w->user_data.exchange(*replacement) : w->user_data.load();
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

}  // namespace

intptr_t GetWindowLongPtrW(HWND hwnd, int index) { return AccessWindowLong(hwnd, index, nullptr); }

intptr_t SetWindowLongPtrW(HWND hwnd, int index, intptr_t value) {
  return AccessWindowLong(hwnd, index, &value);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? proc(hwnd, msg, wp, lp) : 0;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (hwnd == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (auto w = OwnWindow(hwnd)) {
    WNDPROC proc = w->proc.load();
    ScopedMessageSender local(0);
    return proc ? proc(hwnd, msg, wp, lp) : 0;
  }
  const auto* data = msg == WM_COPYDATA ? reinterpret_cast<const COPYDATASTRUCT*>(lp) : nullptr;
  if (msg == WM_COPYDATA && !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return window_link::Send(hwnd, msg, wp, lp, data);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {  // its data would be gone before it arrives
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (hwnd == 0) return PostThreadMessageToSelf(msg, wp, lp);
  if (auto w = window_table::Find(hwnd)) {
    auto loop = w->loop.lock();
    if (!loop) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    loop->Enqueue(MSG{hwnd, msg, wp, lp, GetTickCount()});
    return 1;
  }
  return window_link::Post(hwnd, msg, wp, lp) ? 1 : 0;
}

BOOL PostThreadMessageToSelf(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {  // no queued message carries a pointer to data
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto loop = MessageLoop::Current();
  if (!loop) return 0;
  loop->Enqueue(MSG{0, msg, wp, lp, GetTickCount()});
  return 1;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (hwnd == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return PostMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
}

void PostQuitMessage(int exit_code) {
  PostThreadMessageToSelf(WM_QUIT, static_cast<WPARAM>(exit_code), 0);
}

BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
  auto loop = MessageLoop::Current();
  if (!loop) return -1;
  loop->Next(msg, true, true);
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageW(MSG* msg, HWND, UINT, UINT, UINT remove) {
  auto loop = MessageLoop::Current();
  if (!loop) return 0;
  return loop->Next(msg, false, remove == PM_REMOVE) ? 1 : 0;
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DispatchMessageW(const MSG* msg) {
  MessageLoop* loop = MessageLoop::CurrentIfAny();
  // A timer procedure is found in this thread's own timers, never in the
  // message: anyone may post WM_TIMER with any lParam, and such a message
  // goes to the window procedure as plain numbers.
  if (msg->message == WM_TIMER) {
    MessageLoop::TimerTarget target;
    if (loop) target = loop->TakeTimerTick(msg->hwnd, msg->wParam);
    if (target.callback) {
      target.callback(target.context, msg->time);
      return 0;
    }
    if (target.proc) {
      target.proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
      return 0;
    }
  }
  ScopedMessageSender posted(loop ? loop->TakePoster(*msg) : 0);
  if (msg->hwnd == 0) return 0;
  auto w = window_table::Find(msg->hwnd);
  WNDPROC proc = w ? w->proc.load() : nullptr;
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

int GetMessageLoopFd() {
  auto loop = MessageLoop::Current();
  return loop ? loop->fd() : -1;
}

bool PumpMessages(int* exit_code) {
  auto loop = MessageLoop::Current();
  if (!loop) return false;
  loop->Poll();
  // Only what is queued now: messages that handlers post meanwhile wait for
  // the next call, so a handler that keeps posting cannot hold us here.
  size_t budget = loop->QueuedCount();
  MSG msg;
  while (budget-- > 0 && loop->Next(&msg, false, true)) {
    if (msg.message == WM_QUIT) {
      if (exit_code) *exit_code = static_cast<int>(msg.wParam);
      return false;
    }
    DispatchMessageW(&msg);
  }
  if (loop->QueuedCount() > 0) loop->Wake();
  return true;
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT period_ms, TIMERPROC proc) {
  if (hwnd != 0 && !OwnWindow(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto loop = MessageLoop::Current();
  return loop ? loop->SetTimer(hwnd, id, period_ms, {.proc = proc}) : 0;
}

uintptr_t SetThreadTimer(UINT period_ms, TimerCallback callback, void* context) {
  auto loop = MessageLoop::Current();
  return loop ? loop->SetTimer(0, 0, period_ms, {.callback = callback, .context = context}) : 0;
}

BOOL KillTimer(HWND hwnd, uintptr_t id) {
  MessageLoop* loop = MessageLoop::CurrentIfAny();
  return loop && loop->KillTimer(hwnd, id) ? 1 : 0;
}

}  // namespace kvgps
