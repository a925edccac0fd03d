#include "platform/message_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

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

// Bounds on what peers can make one loop hold. A legitimate peer has one
// connection per thread and target window, and each thread sends at most
// one WM_COPYDATA at a time, so a client process with a handful of threads
// stays far below the per-peer bounds, and the engine's 32 clients below
// the totals. A connection that would break a bound is closed: its sender's
// send answers 0. At a total, the peer that holds the most gives way, so
// that processes which flood cannot lock the others out.
constexpr size_t kLargestFrame = sizeof(wire::Header) + wire::kMaxPayload;
// Four threads of one process each halfway through their largest copy.
constexpr size_t kMaxHeldPerPeer = 4 * kLargestFrame;
// A frame crosses a local socket in milliseconds: sixteen largest copies
// unfinished at the same instant is already far beyond real use.
constexpr size_t kMaxHeldTotal = 16 * kLargestFrame;
// A few threads talking to a few windows each.
constexpr size_t kMaxConnectionsPerPeer = 64;
// Thirty-two clients with sixteen connections each.
constexpr size_t kMaxConnections = 512;
// Reads given to a hung-up connection to reach its end before it is left
// for the loop to finish: a peer that wrote megabytes and left still goes.
constexpr int kFinishReads = 8;
// While descriptors have run out, how often accepting is tried again when
// no descriptor of this loop was closed meanwhile.
constexpr long kAcceptRetryMs = 1000;

// Whether the peer runs as our user; `*cred` tells who it is.
bool PeerIsUs(int fd, ucred* cred) {
  socklen_t len = sizeof *cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && cred->uid == getuid();
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The tick at which the timer `fd` last expired, which a busy thread may
// notice late: the time to the next expiry tells how long ago it was.
DWORD LastExpiry(int fd) {
  const DWORD now = GetTickCount();
  itimerspec spec{};
  if (timerfd_gettime(fd, &spec) != 0) return now;
  auto ms = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  const int64_t ago = ms(spec.it_interval) - ms(spec.it_value);
  return ago > 0 ? now - static_cast<DWORD>(ago) : now;
}

void ArmTimer(int fd, UINT period_ms) {
  period_ms = std::clamp<UINT>(period_ms, 1, USER_TIMER_MAXIMUM);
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
  // Listening sockets stay the parent's; the rest goes with the sources.
  for (auto& [token, source] : t_loop->sources_) {
    if (source.kind == MessageLoop::SourceKind::kListen) source.owned.release();
  }
  t_loop->sources_.clear();
  t_loop->timers_.clear();
  t_loop->wake_fd_.reset();
  t_loop->accept_retry_fd_.reset();
  t_loop.reset();
}

std::shared_ptr<MessageLoop> MessageLoop::Current() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, AbandonLoopAfterFork); });
  if (!t_loop) {
    std::shared_ptr<MessageLoop> loop(new MessageLoop());
    if (!loop->epoll_fd_ || !loop->wake_fd_) return nullptr;
    t_loop = std::move(loop);
  }
  return t_loop;
}

MessageLoop* MessageLoop::CurrentIfAny() { return t_loop.get(); }

MessageLoop::MessageLoop()
    : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (epoll_fd_ && wake_fd_) Watch({.kind = SourceKind::kWake, .fd = wake_fd_.get()});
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
}

uint64_t MessageLoop::Watch(Source source) {
  uint64_t token = next_token_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = token;
  if (epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, source.fd, &ev) != 0) return 0;
  sources_.emplace(token, std::move(source));
  return token;
}

void MessageLoop::Unwatch(uint64_t token) {
  auto it = sources_.find(token);
  if (it == sources_.end()) return;
  epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
  sources_.erase(it);
}

void MessageLoop::Enqueue(const MSG& msg, pid_t sender) {
  bool was_empty;
  {
    MutexLock lock(&queue_mutex_);
    was_empty = queue_.empty();
    queue_.push_back({msg, false, sender});
  }
  if (was_empty) Wake();
}

void MessageLoop::Wake() {
  uint64_t one = 1;
  (void)!write(wake_fd_.get(), &one, sizeof one);
}

uint64_t MessageLoop::WatchReadable(int fd, void (*callback)(void*), void* context) {
  return Watch({.kind = SourceKind::kCallback, .fd = fd, .callback = callback, .context = context});
}

size_t MessageLoop::QueuedCount() {
  MutexLock lock(&queue_mutex_);
  return queue_.size();
}

bool MessageLoop::AddWindow(const std::shared_ptr<LocalWindow>& w, UniqueFd listener) {
  // Made with the first window: once descriptors run out it could not be.
  if (!accept_retry_fd_) {
    UniqueFd timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer || !Watch({.kind = SourceKind::kAcceptRetry, .fd = timer.get()})) return false;
    accept_retry_fd_ = std::move(timer);
  }
  const int fd = listener.get();
  uint64_t token =
      Watch({.kind = SourceKind::kListen, .hwnd = w->hwnd, .fd = fd, .owned = std::move(listener)});
  if (!token) return false;
  listeners_[w->hwnd] = token;
  if (accept_paused_) {
    epoll_event ev{};
    ev.data.u64 = token;
    epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, fd, &ev);
  }
  return true;
}

void MessageLoop::RemoveWindow(HWND hwnd) {
  if (auto it = listeners_.find(hwnd); it != listeners_.end()) {
    // Out of epoll before its socket is closed: once closed, its number may
    // already be another thread's descriptor.
    Unwatch(it->second);  // closes its listening socket
    listeners_.erase(it);
  }
  std::vector<uint64_t> doomed;
  for (auto& [token, source] : sources_) {
    if (source.kind == SourceKind::kConnection && source.hwnd == hwnd) doomed.push_back(token);
  }
  for (uint64_t token : doomed) CloseConnection(token);
  for (auto it = timers_.lower_bound({hwnd, 0}); it != timers_.end() && it->first.first == hwnd;) {
    Unwatch(it->second.token);  // closes its timerfd
    it = timers_.erase(it);
  }
}

void MessageLoop::CloseConnection(uint64_t token) {
  auto it = sources_.find(token);
  if (it == sources_.end()) return;
  // The bytes stay until the last holder lets go: a procedure that closed
  // its own connection may still be reading its payload.
  std::shared_ptr<Connection> conn = it->second.conn;
  conn->closed = true;
  Unwatch(token);  // closes its socket
  auto peer = peers_.find(conn->peer_pid);
  peer->second.held -= conn->held;
  held_ -= conn->held;
  conn->held = 0;
  if (--peer->second.connections == 0) peers_.erase(peer);
  --connections_;
  ResumeAccepting();
}

uintptr_t MessageLoop::SetTimer(HWND hwnd, uintptr_t id, UINT period_ms, TimerTarget target) {
  if (hwnd == 0 && (id == 0 || !timers_.count({0, id}))) id = next_thread_timer_++;
  auto key = std::make_pair(hwnd, id);
  auto it = timers_.find(key);
  if (it == timers_.end()) {
    UniqueFd timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer) return 0;
    const int fd = timer.get();
    uint64_t token = Watch({.kind = SourceKind::kTimer,
                            .hwnd = hwnd,
                            .fd = fd,
                            .owned = std::move(timer),
                            .timer = key});
    if (!token) return 0;
    it = timers_.emplace(key, Timer{fd, {}, false, token}).first;
  }
  it->second.target = target;
  ArmTimer(it->second.fd, period_ms);
  return id;
}

bool MessageLoop::KillTimer(HWND hwnd, uintptr_t id) {
  auto it = timers_.find({hwnd, id});
  if (it == timers_.end()) return false;
  Unwatch(it->second.token);  // closes its timerfd
  timers_.erase(it);
  // A tick already queued for it is dropped, as the timer no longer exists.
  MutexLock lock(&queue_mutex_);
  std::erase_if(
      queue_, [&](const Queued& q) { return q.tick && q.msg.hwnd == hwnd && q.msg.wParam == id; });
  return true;
}

pid_t MessageLoop::TakePoster(const MSG& msg) {
  const MSG& t = taken_.msg;
  const bool same = t.hwnd == msg.hwnd && t.message == msg.message && t.wParam == msg.wParam &&
                    t.lParam == msg.lParam && t.time == msg.time;
  pid_t sender = same ? taken_.sender : 0;
  taken_.sender = 0;
  return sender;
}

MessageLoop::TimerTarget MessageLoop::TakeTimerTick(HWND hwnd, uintptr_t id) {
  auto it = timers_.find({hwnd, id});
  if (it == timers_.end() || !it->second.handed_out) return {};
  it->second.handed_out = false;
  return it->second.target;
}

void MessageLoop::FireTimer(std::pair<HWND, uintptr_t> key) {
  auto it = timers_.find(key);
  if (it == timers_.end()) return;
  uint64_t expirations;
  (void)!read(it->second.fd, &expirations, sizeof expirations);
  // Like the platform's timers, ticks do not pile up: one waits at most.
  if (it->second.pending) return;
  it->second.pending = true;
  MSG tick{key.first, WM_TIMER, key.second, reinterpret_cast<LPARAM>(it->second.target.proc),
           LastExpiry(it->second.fd)};
  bool was_empty;
  {
    MutexLock lock(&queue_mutex_);
    was_empty = queue_.empty();
    queue_.push_back({tick, true});
  }
  if (was_empty) Wake();
}

bool MessageLoop::Next(MSG* out, bool wait, bool remove) {
  if (++polls_skipped_ >= kPostsPerPoll || QueuedCount() == 0) {
    polls_skipped_ = 0;
    Wait(0);
  }
  for (;;) {
    {
      MutexLock lock(&queue_mutex_);
      if (!queue_.empty()) {
        *out = queue_.front().msg;
        if (remove) {
          taken_ = queue_.front();
          bool tick = taken_.tick;
          queue_.pop_front();
          if (tick) {
            if (auto it = timers_.find({out->hwnd, out->wParam}); it != timers_.end()) {
              it->second.pending = false;
              it->second.handed_out = true;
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
  int n = epoll_wait(epoll_fd_.get(), events, 32, timeout_ms);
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
        (void)!read(wake_fd_.get(), &count, sizeof count);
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
      case SourceKind::kAcceptRetry: {
        uint64_t expirations;
        (void)!read(accept_retry_fd_.get(), &expirations, sizeof expirations);
        ResumeAccepting();
        break;
      }
    }
  }
}

void MessageLoop::Accept(HWND hwnd, int listen_fd) {
  for (;;) {
    UniqueFd accepted(accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (OutOfDescriptors(errno)) PauseAccepting();
      return;
    }
    ucred cred{};
    if (!PeerIsUs(accepted.get(), &cred) || !Admit(cred.pid)) continue;
    pid_t pid = cred.pid;
    auto conn = std::make_shared<Connection>();
    conn->fd = accepted.get();
    conn->hwnd = hwnd;
    conn->peer_pid = pid;
    conn->token = Watch({.kind = SourceKind::kConnection,
                         .hwnd = hwnd,
                         .fd = conn->fd,
                         .owned = std::move(accepted),
                         .conn = conn});
    if (!conn->token) continue;
    ++peers_[pid].connections;
    ++connections_;
  }
}

bool MessageLoop::Admit(pid_t peer_pid) {
  auto connections_of = [this](pid_t pid) {
    auto it = peers_.find(pid);
    return it == peers_.end() ? size_t{0} : it->second.connections;
  };
  // Only connections that are still there count: ones whose peer hung up
  // meanwhile (a burst of short connections is accepted before any of
  // their ends is read) are finished first.
  if (connections_of(peer_pid) >= kMaxConnectionsPerPeer) FinishHungUp(peer_pid);
  if (connections_ >= kMaxConnections) FinishHungUp(0);
  size_t of_peer = connections_of(peer_pid);
  if (of_peer >= kMaxConnectionsPerPeer) return false;
  if (connections_ < kMaxConnections) return true;
  auto heaviest = std::max_element(peers_.begin(), peers_.end(), [](auto& a, auto& b) {
    return a.second.connections < b.second.connections;
  });
  if (heaviest->second.connections <= of_peer + 1) return false;
  CloseConnection(LargestConnectionOf(heaviest->first));
  return true;
}

void MessageLoop::FinishHungUp(pid_t peer_pid) {
  std::vector<std::pair<uint64_t, std::shared_ptr<Connection>>> gone;
  for (auto& [token, source] : sources_) {
    if (source.kind != SourceKind::kConnection || source.conn->busy) continue;
    if (peer_pid != 0 && source.conn->peer_pid != peer_pid) continue;
    pollfd p{source.fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      gone.emplace_back(token, source.conn);
    }
  }
  // What they sent before they went is still handled, up to their end.
  for (auto& [token, conn] : gone) {
    for (int reads = 0; !conn->closed && !conn->busy && reads < kFinishReads; ++reads) {
      ReadConnection(conn, token);
    }
  }
}

uint64_t MessageLoop::LargestConnectionOf(pid_t peer_pid) {
  uint64_t largest = 0;
  size_t most = 0;
  for (auto& [token, source] : sources_) {
    if (source.kind != SourceKind::kConnection || source.conn->peer_pid != peer_pid) continue;
    if (!largest || source.conn->held > most) {
      largest = token;
      most = source.conn->held;
    }
  }
  return largest;
}

// Over the total, connections of the peer that holds the most are closed,
// largest first, until the loop is back under it.
void MessageLoop::ShedHeldBytes() {
  while (held_ > kMaxHeldTotal && !peers_.empty()) {
    auto heaviest = std::max_element(peers_.begin(), peers_.end(), [](auto& a, auto& b) {
      return a.second.held < b.second.held;
    });
    uint64_t token = LargestConnectionOf(heaviest->first);
    if (!token) return;
    CloseConnection(token);
  }
}

// The listening sockets stay readable while a connection waits that cannot
// be accepted: they are left unwatched until a descriptor comes back, which
// is when this loop closes one, or else when the retry timer fires.
void MessageLoop::PauseAccepting() {
  accept_paused_ = true;
  for (auto& [hwnd, token] : listeners_) {
    epoll_event ev{};
    ev.data.u64 = token;
    epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, sources_.at(token).fd, &ev);
  }
  itimerspec spec{};
  spec.it_value.tv_sec = kAcceptRetryMs / 1000;
  spec.it_value.tv_nsec = kAcceptRetryMs % 1000 * 1000000;
  timerfd_settime(accept_retry_fd_.get(), 0, &spec, nullptr);
}

void MessageLoop::ResumeAccepting() {
  if (!accept_paused_) return;
  accept_paused_ = false;
  itimerspec off{};
  timerfd_settime(accept_retry_fd_.get(), 0, &off, nullptr);
  for (auto& [hwnd, token] : listeners_) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = token;
    epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, sources_.at(token).fd, &ev);
  }
}

uint8_t* MessageLoop::Scratch() {
  while (scratch_.size() <= read_depth_)
    scratch_.push_back(std::make_unique<uint8_t[]>(kReadChunk));
  return scratch_[read_depth_].get();
}

void MessageLoop::ReadConnection(const std::shared_ptr<Connection>& conn, uint64_t token) {
  // A procedure that runs a nested loop brings us here for its own
  // connection: its next frames wait, unread, until the procedure returns.
  if (conn->busy) {
    epoll_event ev{};
    ev.data.u64 = token;
    epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, conn->fd, &ev);
    conn->parked = true;
    return;
  }
  uint8_t* scratch = Scratch();
  ssize_t got = recv(conn->fd, scratch, kReadChunk, 0);
  if (got <= 0) {
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CloseConnection(token);  // end of stream: a partial frame dies with it
    return;
  }
  // Frames that came whole are handled where they were read; only the
  // start of an unfinished one is kept by the connection.
  const uint8_t* bytes = scratch;
  size_t n = static_cast<size_t>(got);
  bool held_before = !conn->buf.empty();
  if (held_before) {
    if (!conn->buf.Append(scratch, n)) {
      CloseConnection(token);
      return;
    }
    bytes = conn->buf.data();
    n = conn->buf.size();
  }
  size_t used = 0;
  ++read_depth_;
  bool ok = HandleFrames(conn, bytes, n, &used);
  --read_depth_;
  if (conn->closed) return;
  if (ok) {
    if (held_before) {
      conn->buf.Consume(used);
    } else {
      ok = conn->buf.Append(scratch + used, n - used);
    }
  }
  if (!ok || (!Recount(conn.get()) && !conn->closed)) CloseConnection(token);
}

bool MessageLoop::Recount(Connection* conn) {
  size_t now = conn->buf.size();
  PeerUse& peer = peers_[conn->peer_pid];
  peer.held = peer.held - conn->held + now;
  held_ = held_ - conn->held + now;
  conn->held = now;
  if (peer.held > kMaxHeldPerPeer) return false;
  ShedHeldBytes();
  return true;
}

bool MessageLoop::HandleFrames(const std::shared_ptr<Connection>& conn, const uint8_t* bytes,
                               size_t n, size_t* used) {
  size_t at = 0;
  while (!conn->closed && n - at >= sizeof(wire::Header)) {
    wire::Header h;
    memcpy(&h, bytes + at, sizeof h);
    if (!wire::IsValid(h) || h.kind == wire::kReply || h.hwnd != conn->hwnd) return false;
    if (n - at < sizeof h + h.payload_len) break;  // wait for the rest
    const uint8_t* payload = bytes + at + sizeof h;
    at += sizeof h + h.payload_len;
    *used = at;

    if (h.kind == wire::kPost) {
      // Its numbers are only numbers: IsValid lets no WM_COPYDATA be posted,
      // and a WM_TIMER from here is never taken for a tick of ours.
      Enqueue(MSG{h.hwnd, h.message, static_cast<WPARAM>(h.wparam), static_cast<LPARAM>(h.lparam),
                  GetTickCount()},
              conn->peer_pid);
      continue;
    }
    LRESULT answer = CallProcedure(conn, h, payload);
    if (conn->closed) return true;  // the procedure destroyed its window
    wire::Header reply{
        wire::kMagic, wire::kReply, h.seq, h.hwnd, h.message, 0, 0, static_cast<int64_t>(answer)};
    if (send(conn->fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof reply) {
      return false;  // the sender gave up waiting or stopped reading
    }
  }
  *used = at;
  return true;
}

ScopedMessageSender::ScopedMessageSender(pid_t pid) : previous_(t_sender_pid) {
  t_sender_pid = pid;
}

ScopedMessageSender::~ScopedMessageSender() { t_sender_pid = previous_; }

DWORD GetMessageSenderProcessId() { return static_cast<DWORD>(t_sender_pid); }

// Calls the window's procedure for a sent frame. WM_COPYDATA's lParam is
// rebuilt here, pointing at the payload: the sender's value means nothing
// in this process. The payload stays in place while the procedure runs,
// since its connection is not read meanwhile and nested loops read into a
// scratch buffer of their own.
LRESULT MessageLoop::CallProcedure(const std::shared_ptr<Connection>& conn, const wire::Header& h,
                                   const uint8_t* payload) {
  auto w = window_table::Find(h.hwnd);
  WNDPROC proc = w ? w->proc.load() : nullptr;
  if (!proc) return 0;
  COPYDATASTRUCT cds{};
  LPARAM lparam = static_cast<LPARAM>(h.lparam);
  if (h.message == WM_COPYDATA) {
    uint64_t dw;
    memcpy(&dw, payload, sizeof dw);
    cds.dwData = static_cast<uintptr_t>(dw);
    cds.cbData = static_cast<DWORD>(h.payload_len - wire::kCopyDataPrefix);
    cds.lpData = payload + wire::kCopyDataPrefix;
    lparam = reinterpret_cast<LPARAM>(&cds);
  }
  ScopedMessageSender sender(conn->peer_pid);
  conn->busy = true;
  LRESULT answer = proc(h.hwnd, h.message, static_cast<WPARAM>(h.wparam), lparam);
  conn->busy = false;
  if (conn->parked && !conn->closed) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = conn->token;
    epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, conn->fd, &ev);
  }
  conn->parked = false;
  return answer;
}

}  // namespace kvgps
