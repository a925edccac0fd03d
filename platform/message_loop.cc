#include "platform/message_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/window_wire.h"

namespace kvgps {

namespace {

thread_local std::shared_ptr<MessageLoop> t_loop;
thread_local pid_t t_sender_pid = 0;

// How many queued messages may be handed out before incoming sends get a
// look-in again, so a flood of posts cannot starve a waiting sender.
constexpr unsigned kPostsPerPoll = 32;
constexpr size_t kReadChunk = 64 * 1024;

// Fills `cred` with the peer's credentials as the kernel recorded them when
// it connected.
bool PeerIsUs(int fd, ucred* cred) {
  *cred = ucred{};
  socklen_t len = sizeof *cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && cred->uid == getuid();
}

void ArmTimer(int fd, UINT period_ms) {
  if (period_ms == 0) period_ms = 1;
  itimerspec spec{};
  spec.it_interval.tv_sec = period_ms / 1000;
  spec.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000;
  spec.it_value = spec.it_interval;
  timerfd_settime(fd, 0, &spec, nullptr);
}

}  // namespace

// A forked child shares the parent's descriptors. Its copy of the loop must
// neither serve nor remove the parent's windows: forget it without cleanup.
void AbandonLoopAfterFork() {
  if (!t_loop) return;
  for (auto& [hwnd, token] : t_loop->listeners_) window_table::Remove(hwnd);
  t_loop->listeners_.clear();
  // Listening sockets stay the parent's; watched descriptors belong to
  // their watchers.
  for (auto& [token, source] : t_loop->sources_) {
    if (source.kind != MessageLoop::SourceKind::kListen &&
        source.kind != MessageLoop::SourceKind::kCallback) {
      close(source.fd);
    }
  }
  t_loop->sources_.clear();
  t_loop->timers_.clear();
  t_loop.reset();
}

std::shared_ptr<MessageLoop> MessageLoop::Current() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, AbandonLoopAfterFork); });
  if (!t_loop) {
    std::shared_ptr<MessageLoop> loop(new MessageLoop());
    if (loop->epoll_fd_ < 0 || loop->wake_fd_ < 0) return nullptr;
    t_loop = std::move(loop);
  }
  return t_loop;
}

MessageLoop* MessageLoop::CurrentIfAny() { return t_loop.get(); }

MessageLoop::MessageLoop() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ >= 0 && wake_fd_ >= 0) Watch(wake_fd_, {SourceKind::kWake, 0, wake_fd_, {}, {}});
}

MessageLoop::~MessageLoop() {
  // The thread is ending: its windows go with it, without messages.
  while (!listeners_.empty()) {
    HWND hwnd = listeners_.begin()->first;
    if (auto w = window_table::Remove(hwnd)) {
      unlink(w->socket_path.c_str());
      if (!w->title_path.empty()) unlink(w->title_path.c_str());
    }
    RemoveWindow(hwnd);
  }
  for (auto& [key, timer] : timers_) close(timer.fd);
  for (auto& [token, source] : sources_) {
    if (source.kind == SourceKind::kConnection) close(source.fd);
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

uint64_t MessageLoop::Watch(int fd, Source source) {
  uint64_t token = next_token_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = token;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  sources_.emplace(token, std::move(source));
  return token;
}

void MessageLoop::Unwatch(uint64_t token) {
  auto it = sources_.find(token);
  if (it == sources_.end()) return;
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  sources_.erase(it);
}

void MessageLoop::Enqueue(const MSG& msg) {
  bool was_empty;
  {
    std::lock_guard lock(queue_mutex_);
    was_empty = queue_.empty();
    queue_.push_back(msg);
  }
  if (was_empty) Wake();
}

void MessageLoop::Wake() {
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

uint64_t MessageLoop::WatchReadable(int fd, void (*callback)(void*), void* context) {
  return Watch(fd, {SourceKind::kCallback, 0, fd, {}, {}, callback, context});
}

size_t MessageLoop::QueuedCount() {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

bool MessageLoop::AddWindow(const std::shared_ptr<LocalWindow>& w) {
  uint64_t token = Watch(w->listen_fd, {SourceKind::kListen, w->hwnd, w->listen_fd, {}, {}});
  if (!token) return false;
  listeners_[w->hwnd] = token;
  return true;
}

void MessageLoop::RemoveWindow(HWND hwnd) {
  if (auto it = listeners_.find(hwnd); it != listeners_.end()) {
    auto src = sources_.find(it->second);
    if (src != sources_.end()) close(src->second.fd);
    Unwatch(it->second);
    listeners_.erase(it);
  }
  std::vector<uint64_t> doomed;
  for (auto& [token, source] : sources_) {
    if (source.kind == SourceKind::kConnection && source.hwnd == hwnd) doomed.push_back(token);
  }
  for (uint64_t token : doomed) CloseConnection(token);
  for (auto it = timers_.lower_bound({hwnd, 0}); it != timers_.end() && it->first.first == hwnd;) {
    Unwatch(it->second.token);
    close(it->second.fd);
    it = timers_.erase(it);
  }
}

void MessageLoop::CloseConnection(uint64_t token) {
  auto it = sources_.find(token);
  if (it == sources_.end()) return;
  int fd = it->second.fd;
  it->second.conn->closed = true;
  Unwatch(token);
  close(fd);
}

uintptr_t MessageLoop::SetTimer(HWND hwnd, uintptr_t id, UINT period_ms, TIMERPROC proc) {
  if (hwnd == 0 && (id == 0 || !timers_.count({0, id}))) id = next_thread_timer_++;
  auto key = std::make_pair(hwnd, id);
  auto it = timers_.find(key);
  if (it == timers_.end()) {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return 0;
    Source source{SourceKind::kTimer, hwnd, fd, {}, key};
    uint64_t token = Watch(fd, source);
    if (!token) {
      close(fd);
      return 0;
    }
    it = timers_.emplace(key, Timer{fd, 0, false, token}).first;
  }
  it->second.proc = reinterpret_cast<uintptr_t>(proc);
  ArmTimer(it->second.fd, period_ms);
  return id;
}

bool MessageLoop::KillTimer(HWND hwnd, uintptr_t id) {
  auto it = timers_.find({hwnd, id});
  if (it == timers_.end()) return false;
  Unwatch(it->second.token);
  close(it->second.fd);
  timers_.erase(it);
  // A tick already queued for it is dropped, as the timer no longer exists.
  std::lock_guard lock(queue_mutex_);
  std::erase_if(queue_, [&](const MSG& m) {
    return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id;
  });
  return true;
}

void MessageLoop::FireTimer(std::pair<HWND, uintptr_t> key) {
  auto it = timers_.find(key);
  if (it == timers_.end()) return;
  uint64_t expirations;
  (void)!read(it->second.fd, &expirations, sizeof expirations);
  // Like the platform's timers, ticks do not pile up: one waits at most.
  if (it->second.pending) return;
  it->second.pending = true;
  Enqueue(MSG{key.first, WM_TIMER, key.second, static_cast<LPARAM>(it->second.proc), GetTickCount()});
}

bool MessageLoop::Next(MSG* out, bool wait, bool remove) {
  if (++polls_skipped_ >= kPostsPerPoll || QueuedCount() == 0) {
    polls_skipped_ = 0;
    Wait(0);
  }
  for (;;) {
    {
      std::lock_guard lock(queue_mutex_);
      if (!queue_.empty()) {
        *out = queue_.front();
        if (remove) {
          queue_.pop_front();
          if (out->message == WM_TIMER) {
            if (auto it = timers_.find({out->hwnd, out->wParam}); it != timers_.end()) {
              it->second.pending = false;
            }
          }
        }
        return true;
      }
    }
    if (!wait) return false;
    Wait(-1);
  }
}

void MessageLoop::Wait(int timeout_ms) {
  epoll_event events[32];
  int n = epoll_wait(epoll_fd_, events, 32, timeout_ms);
  for (int i = 0; i < n; ++i) {
    // Handling one event may close the source of a later one (a procedure
    // destroying its window), so every source is looked up afresh.
    uint64_t token = events[i].data.u64;
    auto it = sources_.find(token);
    if (it == sources_.end()) continue;
    Source& source = it->second;
    switch (source.kind) {
      case SourceKind::kWake: {
        uint64_t count;
        (void)!read(wake_fd_, &count, sizeof count);
        break;
      }
      case SourceKind::kListen:
        Accept(source.hwnd, source.fd);
        break;
      case SourceKind::kConnection:
        ReadConnection(std::shared_ptr<Connection>(source.conn), token);
        break;
      case SourceKind::kTimer:
        FireTimer(source.timer);
        break;
      case SourceKind::kCallback:
        source.callback(source.context);
        break;
    }
  }
}

void MessageLoop::Accept(HWND hwnd, int listen_fd) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred cred;
    if (!PeerIsUs(fd, &cred)) {
      close(fd);
      continue;
    }
    auto conn = std::make_shared<Connection>(Connection{fd, hwnd, cred.pid, {}, 0, false});
    if (!Watch(fd, {SourceKind::kConnection, hwnd, fd, conn, {}})) close(fd);
  }
}

void MessageLoop::ReadConnection(const std::shared_ptr<Connection>& conn, uint64_t token) {
  auto& buf = conn->buf;
  size_t have = buf.size();
  buf.resize(have + kReadChunk);
  ssize_t got = recv(conn->fd, buf.data() + have, kReadChunk, 0);
  if (got <= 0) {
    buf.resize(have);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CloseConnection(token);  // end of stream: a partial frame dies with it
    return;
  }
  buf.resize(have + static_cast<size_t>(got));
  // A procedure that runs a nested loop may bring us here again; the outer
  // call goes on with the frames once the procedure returns.
  if (conn->busy) return;
  if (!HandleFrames(conn) && !conn->closed) CloseConnection(token);
}

bool MessageLoop::HandleFrames(const std::shared_ptr<Connection>& conn) {
  auto& buf = conn->buf;
  while (!conn->closed && buf.size() - conn->start >= sizeof(wire::Header)) {
    wire::Header h;
    memcpy(&h, buf.data() + conn->start, sizeof h);
    if (!wire::IsValid(h) || h.kind == wire::kReply || h.hwnd != conn->hwnd) return false;
    if (buf.size() - conn->start < sizeof h + h.payload_len) break;  // wait for the rest
    const uint8_t* payload = buf.data() + conn->start + sizeof h;
    conn->start += sizeof h + h.payload_len;

    if (h.kind == wire::kPost) {
      Enqueue(MSG{h.hwnd, h.message, static_cast<WPARAM>(h.wparam), static_cast<LPARAM>(h.lparam),
                  GetTickCount()});
      continue;
    }
    LRESULT answer = 0;
    if (auto w = window_table::Find(h.hwnd)) {
      // The procedure may run a nested loop that reads more into buf, so
      // copied data gets a buffer of its own.
      std::vector<uint8_t> data;
      COPYDATASTRUCT cds{};
      LPARAM lparam = static_cast<LPARAM>(h.lparam);
      if (h.message == WM_COPYDATA) {
        uint64_t dw;
        memcpy(&dw, payload, sizeof dw);
        data.assign(payload + wire::kCopyDataPrefix, payload + h.payload_len);
        cds.dwData = static_cast<uintptr_t>(dw);
        cds.cbData = static_cast<DWORD>(data.size());
        cds.lpData = data.data();
        lparam = reinterpret_cast<LPARAM>(&cds);
      }
      if (WNDPROC proc = w->proc.load()) {
        ScopedMessageSender sender(conn->peer_pid);
        conn->busy = true;
        answer = proc(h.hwnd, h.message, static_cast<WPARAM>(h.wparam), lparam);
        conn->busy = false;
      }
    }
    if (conn->closed) return true;  // the procedure destroyed its window
    wire::Header reply{wire::kMagic, wire::kReply, h.seq, h.hwnd, h.message, 0, 0,
                       static_cast<int64_t>(answer)};
    if (send(conn->fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof reply) {
      return false;  // the sender gave up waiting or stopped reading
    }
  }
  if (conn->start == buf.size()) {
    buf.clear();
    conn->start = 0;
  } else if (conn->start > kReadChunk) {
    buf.erase(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(conn->start));
    conn->start = 0;
  }
  return true;
}

ScopedMessageSender::ScopedMessageSender(pid_t pid) : previous_(t_sender_pid) {
  t_sender_pid = pid;
}

ScopedMessageSender::~ScopedMessageSender() { t_sender_pid = previous_; }

DWORD GetMessageSenderProcessId() { return static_cast<DWORD>(t_sender_pid); }

}  // namespace kvgps
