#include "engine/share/nmea_share.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "engine/gpsd/monotonic_ms.h"
#include "engine/gpsd/out_queue.h"
#include "engine/gpsd/peer_owner.h"
#include "platform/epoll_watch.h"

namespace kvgps {

namespace {

// Epoll tokens: the kind in the top byte, an index or client id below.
constexpr uint64_t kKindShift = 56;
constexpr uint64_t kWakeToken = 0;
constexpr uint64_t kListenerKind = 1;
constexpr uint64_t kPortKind = 2;
constexpr uint64_t kClientKind = 3;
constexpr uint64_t kTimerToken = uint64_t{4} << kKindShift;
constexpr uint64_t kIndexMask = (uint64_t{1} << kKindShift) - 1;

uint64_t Token(uint64_t kind, uint64_t index) { return kind << kKindShift | index; }

constexpr int kMaxEvents = 32;
// Batches of lines waiting for the thread; beyond it the oldest go, as a
// reader that fell behind would lose them anyway.
constexpr size_t kMaxInbox = 64;
// What one connection may have waiting beyond its socket's own buffer.
constexpr size_t kClientBacklog = 16 * 1024;
constexpr size_t kReadChunk = 1024;
constexpr long kTimerMs = 1000;

}  // namespace

struct NmeaShare::Client {
  Client(UniqueFd socket, size_t from, uid_t owner)
      : fd(std::move(socket)), listener(from), uid(owner), out(kClientBacklog) {}
  UniqueFd fd;
  const size_t listener;  // index into listeners_
  const uid_t uid;        // whose place it holds
  OutQueue out;
  bool waiting_to_write = false;
  int64_t write_deadline_ms = 0;  // while waiting to write: when it gives up
};

std::unique_ptr<NmeaShare> NmeaShare::Start(const Options& options,
                                            std::vector<std::string>* problems) {
  std::unique_ptr<NmeaShare> share(new NmeaShare);
  for (int i = 0; i < options.virtual_ports && i < kMaxVirtualPorts; ++i) {
    std::string error, home_error;
    if (auto port = VirtualPort::Open(i, &error, &home_error)) {
      share->ports_.push_back(std::move(port));
    } else {
      problems->push_back(error);
    }
    if (!home_error.empty()) problems->push_back(home_error);
  }
  if (options.tcp) {
    std::string error;
    share->listeners_[0].fd = ListenNmeaTcp(options.tcp_port, &error);
    if (share->listeners_[0].fd) {
      share->tcp_port_ = BoundPort(share->listeners_[0].fd.get());
    } else {
      problems->push_back(error);
    }
  }
  if (!options.socket_path.empty()) {
    std::string error;
    share->listeners_[1].fd = ListenNmeaSocket(options.socket_path, &share->socket_file_, &error);
    share->listeners_[1].unix_socket = true;
    if (share->listeners_[1].fd) {
      share->socket_path_ = options.socket_path;
    } else {
      problems->push_back(error);
    }
  }
  if (share->ports_.empty() && !share->listeners_[0].fd && !share->listeners_[1].fd) {
    return nullptr;
  }
  if (!share->Begin()) {
    problems->push_back(std::string("the NMEA share could not start: ") + std::strerror(errno));
    return nullptr;
  }
  return share;
}

bool NmeaShare::Begin() {
  {
    MutexLock lock(&mutex_);
    dropped_.assign(ports_.size(), 0);
  }
  epoll_ = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
  wake_ = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  timer_ = UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!epoll_ || !wake_ || !timer_ || !Watch(epoll_.get(), wake_.get(), kWakeToken, EPOLLIN) ||
      !Watch(epoll_.get(), timer_.get(), kTimerToken, EPOLLIN)) {
    return false;
  }
  for (size_t i = 0; i < std::size(listeners_); ++i) {
    // Edge-triggered: a connection that cannot be accepted for want of
    // descriptors must not keep the thread spinning; the next one retries.
    if (listeners_[i].fd &&
        !Watch(epoll_.get(), listeners_[i].fd.get(), Token(kListenerKind, i), EPOLLIN | EPOLLET)) {
      return false;
    }
  }
  for (size_t i = 0; i < ports_.size(); ++i) {
    // Edge-triggered too: a terminal without a reader reports a hang-up for
    // as long as it has none.
    if (!Watch(epoll_.get(), ports_[i]->fd(), Token(kPortKind, i), EPOLLIN | EPOLLOUT | EPOLLET)) {
      return false;
    }
  }
  try {
    thread_ = std::thread(&NmeaShare::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

NmeaShare::~NmeaShare() {
  if (thread_.joinable()) {
    {
      MutexLock lock(&mutex_);
      stopping_ = true;
    }
    const uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  clients_.clear();
  if (!socket_path_.empty()) RemoveNmeaSocket(socket_path_, socket_file_);
}

void NmeaShare::Restart() {
  MutexLock lock(&mutex_);
  feed_.Restart();
}

std::vector<std::string> NmeaShare::terminals() const {
  std::vector<std::string> names;
  for (const auto& port : ports_) names.push_back(port->terminal());
  return names;
}

uint64_t NmeaShare::dropped(int index) {
  MutexLock lock(&mutex_);
  return index >= 0 && static_cast<size_t>(index) < dropped_.size() ? dropped_[index] : 0;
}

void NmeaShare::FixStored(const GPSFix& fix, const SkyView&) {
  MutexLock lock(&mutex_);
  scratch_.clear();
  if (feed_.OnFix(fix, &scratch_)) Post(std::move(scratch_));
}

void NmeaShare::SentenceReceived(std::string_view sentence) {
  MutexLock lock(&mutex_);
  scratch_.clear();
  if (feed_.OnSentence(sentence, &scratch_)) Post(std::move(scratch_));
}

void NmeaShare::Post(std::string&& lines) {
  if (inbox_.size() >= kMaxInbox) inbox_.pop_front();
  inbox_.push_back(std::move(lines));
  if (woken_) return;
  woken_ = true;
  const uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

void NmeaShare::Run() {
  epoll_event events[kMaxEvents];
  for (;;) {
    const int n = epoll_wait(epoll_.get(), events, kMaxEvents, -1);
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      const uint64_t token = events[i].data.u64;
      const uint64_t kind = token >> kKindShift;
      const uint64_t index = token & kIndexMask;
      if (token == kWakeToken) {
        uint64_t count;
        (void)!read(wake_.get(), &count, sizeof count);
        {
          MutexLock lock(&mutex_);
          if (stopping_) return;
        }
        Drain();
      } else if (token == kTimerToken) {
        uint64_t expirations;
        (void)!read(timer_.get(), &expirations, sizeof expirations);
        OnTimer();
      } else if (kind == kListenerKind) {
        Accept(index);
      } else if (kind == kPortKind) {
        ports_[index]->Service();
      } else if (kind == kClientKind) {
        ServeClient(index, events[i].events);
      }
    }
  }
}

void NmeaShare::Drain() {
  std::deque<std::string> batch;
  {
    MutexLock lock(&mutex_);
    batch.swap(inbox_);
    woken_ = false;
  }
  if (batch.empty()) return;
  // A receiver speaking NMEA hands its sentences over one by one; what
  // gathered while the thread woke goes out in one write to each reader.
  std::string lines = std::move(batch.front());
  for (size_t i = 1; i < batch.size(); ++i) lines += batch[i];
  Broadcast(lines);
  MutexLock lock(&mutex_);
  for (size_t i = 0; i < ports_.size(); ++i) dropped_[i] = ports_[i]->dropped();
}

void NmeaShare::Broadcast(const std::string& lines) {
  for (auto& port : ports_) port->Send(lines);
  std::vector<uint64_t> failed;
  for (auto& [id, client] : clients_) {
    client->out.Append(lines);
    if (!client->waiting_to_write) Flush(id, *client);
    if (!client->fd) failed.push_back(id);
  }
  for (uint64_t id : failed) Close(id);
}

void NmeaShare::Accept(size_t index) {
  Listener& listener = listeners_[index];
  for (;;) {
    UniqueFd fd(accept4(listener.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // The listener is edge-triggered: a connection left waiting for a
      // descriptor raises no new edge, so it is retried by the timer and
      // whenever a connection closes.
      listener.starved = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      if (listener.starved) ArmTimer();
      return;
    }
    uid_t owner = kUnknownPeerUid;
    if (PeerOwnerOf(fd.get(), listener.unix_socket, &owner) == PeerOwner::kGone) continue;
    if (!listener.shares.Take(owner)) continue;  // closed as it goes out of scope
    const uint64_t id = next_id_++;
    if (!Watch(epoll_.get(), fd.get(), Token(kClientKind, id), EPOLLIN)) {
      listener.shares.Give(owner);
      continue;
    }
    clients_.emplace(id, std::make_unique<Client>(std::move(fd), index, owner));
  }
}

void NmeaShare::ServeClient(uint64_t id, uint32_t events) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = *it->second;
  if (events & EPOLLIN) {
    // Whatever a reader says is discarded; only the end of its connection
    // matters.
    char sink[kReadChunk];
    const ssize_t n = recv(client.fd.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Close(id);
      return;
    }
  }
  if (events & EPOLLOUT) {
    client.write_deadline_ms = 0;  // the reader read: it gets its time again
    Flush(id, client);
  }
  if (!client.fd) Close(id);
}

// Marks a failed connection by closing its descriptor; the caller removes
// it, so that Broadcast never changes the table it walks.
void NmeaShare::Flush(uint64_t id, Client& client) {
  const OutQueue::SendResult result = client.out.SendTo(client.fd.get());
  if (result == OutQueue::SendResult::kFailed) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, client.fd.get(), nullptr);
    client.fd.reset();
    return;
  }
  const bool waiting = result == OutQueue::SendResult::kPending;
  if (!waiting) {
    client.write_deadline_ms = 0;
  } else if (client.write_deadline_ms == 0) {
    client.write_deadline_ms = MonotonicMs() + kStalledStreamReaderMs;
    ArmTimer();
  }
  if (waiting != client.waiting_to_write) {
    client.waiting_to_write = waiting;
    const uint32_t events = waiting ? EPOLLIN | EPOLLOUT : EPOLLIN;
    Rewatch(epoll_.get(), client.fd.get(), Token(kClientKind, id), events);
  }
}

void NmeaShare::Close(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = *it->second;
  if (client.fd) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, client.fd.get(), nullptr);
  Listener& listener = listeners_[client.listener];
  listener.shares.Give(client.uid);
  const size_t index = client.listener;
  clients_.erase(it);
  // A descriptor is free again for whoever waits for one.
  if (listener.starved) Accept(index);
}

void NmeaShare::ArmTimer() {
  if (!timing_) TickEvery(timer_.get(), kTimerMs);
  timing_ = true;
}

void NmeaShare::OnTimer() {
  for (size_t i = 0; i < std::size(listeners_); ++i) {
    if (listeners_[i].starved) Accept(i);
  }
  const int64_t now = MonotonicMs();
  std::vector<uint64_t> stalled;
  bool pending = false;
  for (const auto& [id, client] : clients_) {
    if (client->write_deadline_ms == 0) continue;
    if (now >= client->write_deadline_ms) {
      stalled.push_back(id);
    } else {
      pending = true;
    }
  }
  for (uint64_t id : stalled) Close(id);
  for (const Listener& listener : listeners_) pending |= listener.starved;
  if (!pending) TickEvery(timer_.get(), 0);
  timing_ = pending;
}

}  // namespace kvgps
