#include "platform/window_link.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "platform/window_table.h"
#include "platform/window_wire.h"

namespace kvgps {

namespace {

std::atomic<DWORD> g_send_timeout_ms{5000};

// Connections one thread keeps. A thread that posts to many windows in turn
// (the engine notifying its clients) reconnects to the least recently used
// beyond this, rather than holding descriptors for windows long gone.
constexpr size_t kMaxLinks = 64;

struct Link {
  UniqueFd fd;
  DWORD timeout_ms;   // the socket time-outs it was set up with
  uint64_t last_use;  // Links::uses when it was last handed out
};

// The calling thread's connections, closed when the thread ends.
struct Links {
  std::unordered_map<HWND, Link> by_window;
  uint32_t next_seq = 1;
  uint64_t uses = 0;
};
thread_local Links t_links;

// A forked child must not talk over its parent's connections: the answers
// would go to whichever process reads first.
void ForgetLinksAfterFork() { t_links.by_window.clear(); }

void SetTimeouts(int fd, DWORD ms) {
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Connects to the window's socket. Answers no descriptor with the last
// error set, and errno telling why the connect failed.
UniqueFd Connect(HWND hwnd, DWORD timeout_ms) {
  std::string dir = WindowDir();
  std::string path = SocketPathOf(dir, hwnd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (dir.empty() || path.size() >= sizeof addr.sun_path) {
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return {};
  }
  SetTimeouts(fd.get(), timeout_ms);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    SetLastError(errno == EAGAIN ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE);
    return {};
  }
  return fd;
}

void DropLink(HWND hwnd) { t_links.by_window.erase(hwnd); }

// Closes the cached connections whose peer has gone (its window was
// destroyed or its process ended), then the least recently used while the
// cache is full. Called only when a connection is about to be made, so a
// post over a cached connection costs no extra system call.
void PruneLinks() {
  std::vector<pollfd> fds;
  std::vector<HWND> owners;
  for (auto& [hwnd, link] : t_links.by_window) {
    fds.push_back({link.fd.get(), POLLRDHUP, 0});
    owners.push_back(hwnd);
  }
  if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) DropLink(owners[i]);
    }
  }
  while (t_links.by_window.size() >= kMaxLinks) {
    auto oldest = t_links.by_window.begin();
    for (auto it = oldest; it != t_links.by_window.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    DropLink(oldest->first);
  }
}

Link* GetLink(HWND hwnd) {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, ForgetLinksAfterFork); });
  DWORD timeout = g_send_timeout_ms.load();
  auto it = t_links.by_window.find(hwnd);
  if (it != t_links.by_window.end()) {
    if (it->second.timeout_ms != timeout) {
      SetTimeouts(it->second.fd.get(), timeout);
      it->second.timeout_ms = timeout;
    }
    it->second.last_use = ++t_links.uses;
    return &it->second;
  }
  PruneLinks();
  UniqueFd fd = Connect(hwnd, timeout);
  if (!fd) return nullptr;
  return &t_links.by_window.emplace(hwnd, Link{std::move(fd), timeout, ++t_links.uses})
              .first->second;
}

// Writes the whole frame or fails; the socket's send time-out bounds it.
// With `no_wait`, a frame that finds no room at all fails at once
// (EAGAIN); once part of it is out the rest is always written, so the
// stream never carries half a frame.
bool WriteFrame(int fd, const wire::Header& h, const void* a, size_t a_len, const void* b,
                size_t b_len, bool no_wait = false) {
  iovec iov[3] = {{const_cast<wire::Header*>(&h), sizeof h},
                  {const_cast<void*>(a), a_len},
                  {const_cast<void*>(b), b_len}};
  size_t first = 0;
  for (;;) {
    msghdr m{};
    m.msg_iov = iov + first;
    m.msg_iovlen = 3 - first;
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL | (no_wait ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    no_wait = false;
    auto done = static_cast<size_t>(n);
    while (first < 3 && done >= iov[first].iov_len) done -= iov[first++].iov_len;
    if (first == 3) return true;
    iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
    iov[first].iov_len -= done;
  }
}

// Reads the answer to frame `seq`, giving up at `deadline` (a tick count).
bool ReadReply(int fd, uint32_t seq, DWORD deadline, LRESULT* answer) {
  for (;;) {
    wire::Header h;
    size_t got = 0;
    while (got < sizeof h) {
      ssize_t n = recv(fd, reinterpret_cast<char*>(&h) + got, sizeof h - got, 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return false;  // closed, or the receive time-out ran out
      }
      if (static_cast<int32_t>(GetTickCount() - deadline) > 0 && got < sizeof h) return false;
    }
    if (!wire::IsValid(h) || h.kind != wire::kReply) return false;
    if (h.seq == seq) {
      *answer = static_cast<LRESULT>(h.lparam);
      return true;
    }
  }
}

}  // namespace

void SetSendTimeout(DWORD ms) { g_send_timeout_ms.store(ms); }
DWORD GetSendTimeout() { return g_send_timeout_ms.load(); }

namespace window_link {

LRESULT Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, const COPYDATASTRUCT* data) {
  wire::Header h{wire::kMagic, wire::kSend, t_links.next_seq++,        hwnd,
                 msg,          0,           static_cast<uint64_t>(wp), static_cast<int64_t>(lp)};
  uint64_t dw = 0;
  if (data) {
    if (data->cbData > kMaxCopyDataBytes || (data->cbData && !data->lpData)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    dw = data->dwData;
    h.payload_len = static_cast<uint32_t>(wire::kCopyDataPrefix + data->cbData);
    h.lparam = 0;  // the address means nothing to the receiver
  }
  DWORD deadline = GetTickCount() + g_send_timeout_ms.load();
  // A cached connection may have died since its last use; a fresh one is
  // tried once, as long as nothing of this message went out.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Link* link = GetLink(hwnd);
    if (!link) return 0;
    bool written = WriteFrame(link->fd.get(), h, data ? &dw : nullptr, data ? sizeof dw : 0,
                              data ? data->lpData : nullptr, data ? data->cbData : 0);
    if (!written) {
      bool retry = errno == EPIPE || errno == ECONNRESET;
      DropLink(hwnd);
      if (retry) continue;
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    LRESULT answer = 0;
    if (!ReadReply(link->fd.get(), h.seq, deadline, &answer)) {
      DropLink(hwnd);
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    return answer;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

bool Post(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  wire::Header h{wire::kMagic, wire::kPost, t_links.next_seq++,        hwnd,
                 msg,          0,           static_cast<uint64_t>(wp), static_cast<int64_t>(lp)};
  for (int attempt = 0; attempt < 2; ++attempt) {
    Link* link = GetLink(hwnd);
    if (!link) return false;
    // A post never waits for a slow receiver: when its queue is full the
    // message is refused, as a full message queue refuses it.
    if (WriteFrame(link->fd.get(), h, nullptr, 0, nullptr, 0, true)) return true;
    if (errno == EAGAIN) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    bool retry = errno == EPIPE || errno == ECONNRESET;
    DropLink(hwnd);
    if (!retry) break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

Liveness Probe(HWND hwnd) {
  if (GetLink(hwnd)) return Liveness::kAlive;
  return errno == ECONNREFUSED || errno == ENOENT ? Liveness::kGone : Liveness::kUnknown;
}

}  // namespace window_link

}  // namespace kvgps
