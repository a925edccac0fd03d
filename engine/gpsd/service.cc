/*
 * Serves JSON clients over loopback TCP from a thread of its own, waiting on one epoll set for the
 * listeners, an eventfd, two timerfds and every client socket. Producer threads call SetDevice,
 * FixStored and SentenceReceived, which queue events in inbox_ under inbox_mutex_ and wake the
 * thread; DrainInbox turns them into broadcasts. Each client's bytes pass through its
 * ClientSession, answers queue in its OutQueue, and Flush sends what the socket takes. A sweep
 * timer closes clients that miss their first-request or stalled-write deadline.
 */
#include "engine/gpsd/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "engine/gpsd/client_session.h"
#include "engine/gpsd/monotonic_ms.h"
#include "engine/gpsd/out_queue.h"
#include "engine/gpsd/peer_owner.h"
#include "engine/protocol/nmea_text.h"
#include "platform/clock.h"
#include "platform/epoll_watch.h"

namespace kvgps {

namespace {

// Epoll tokens below kFirstClient name the service's own descriptors.
enum : uint64_t {
  // Client tokens are kFirstClient plus a counter that only grows, so an event still pending for a
  // closed client never reaches a newer one.
  kWakeToken,
  kListen4Token,
  kListen6Token,
  kRetryToken,
  kSweepToken,
  kFirstClient
};

// Bytes taken by one recv per readable event; kMaxEvents bounds the events handled per epoll_wait
// call.
constexpr size_t kReadChunk = 4096;
constexpr int kMaxEvents = 64;
// The inbox holds what arrived while the thread was busy; a receiver sends
// a few dozen sentences a second, so more than this means the thread is
// starved and the oldest news is the least worth sending.
constexpr size_t kMaxInbox = 256;
// Pause before the listeners are watched again after accept ran short of descriptors or memory.
constexpr long kAcceptRetryMs = 1000;
// Period of the deadline sweep; a client can outlive its deadline by up to about this much.
constexpr long kSweepMs = 1000;

// A listening socket on `addr`; errno tells why when it is empty.
UniqueFd Listen(const sockaddr* addr, socklen_t len) {
  UniqueFd fd(socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const int on = 1;
  // A restarted engine must get its port back while old connections of
  // the last one linger in TIME_WAIT; a live listener still keeps it taken.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (addr->sa_family == AF_INET6) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd.get(), addr, len) != 0 || listen(fd.get(), SOMAXCONN) != 0) return UniqueFd();
  return fd;
}

std::string BindProblem(const char* address, uint16_t port, int error) {
  std::string text = "the JSON service cannot use port " + std::to_string(port) + " on " +
                     address + ": " + strerror(error);
  if (error == EADDRINUSE) text += " (another GPS service runs there)";
  return text;
}

}  // namespace

struct GpsdService::Client {
  Client(UniqueFd socket, uid_t owner, int64_t now_ms)
      : fd(std::move(socket)),
        out(kMaxClientBacklog),
        uid(owner),
        request_deadline_ms(now_ms + kFirstRequestMs) {}
  UniqueFd fd;
  ClientSession session;
  OutQueue out;
  bool waiting_to_write = false;
  const uid_t uid;                 // whose place it holds
  int64_t request_deadline_ms;     // 0 once a request came in
  int64_t write_deadline_ms = 0;   // while waiting to write: when it gives up
};

std::unique_ptr<GpsdService> GpsdService::Start(const Options& options, std::string* error) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(options.port);
  // Loopback only: other hosts cannot connect.
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  UniqueFd listen4 = Listen(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  if (!listen4) {
    *error = BindProblem("127.0.0.1", options.port, errno);
    return nullptr;
  }
  socklen_t len = sizeof v4;
  // With options.port 0 the kernel picks a free port; reading it back lets ::1 bind that same
  // number.
  getsockname(listen4.get(), reinterpret_cast<sockaddr*>(&v4), &len);
  const uint16_t port = ntohs(v4.sin_port);

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  UniqueFd listen6 = Listen(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
  // Without IPv6 on the machine, clients reach us on 127.0.0.1; but a
  // program already on ::1 would answer clients that resolve "localhost"
  // there, so a taken ::1 is a taken port.
  if (!listen6 && errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL) {
    *error = BindProblem("::1", port, errno);
    return nullptr;
  }
  std::unique_ptr<GpsdService> service(
      new GpsdService(options, std::move(listen4), std::move(listen6), port));
  // The constructor starts the thread only after every descriptor was made and watched; without a
  // thread, errno holds the reason.
  if (!service->thread_.joinable()) {
    *error = "the JSON service could not start: " + std::string(strerror(errno));
    return nullptr;
  }
  return service;
}

GpsdService::GpsdService(const Options& options, UniqueFd listen4, UniqueFd listen6,
                         uint16_t port)
    : options_(options),
      port_(port),
      listen4_(std::move(listen4)),
      listen6_(std::move(listen6)),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      retry_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      sweep_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  // Everything is registered before the thread starts, so Run never waits on a partial set; retry_
  // stays disarmed until Accept sets it.
  if (!epoll_ || !wake_ || !retry_ || !sweep_ ||
      !Watch(epoll_.get(), wake_.get(), kWakeToken, EPOLLIN) ||
      !Watch(epoll_.get(), sweep_.get(), kSweepToken, EPOLLIN) ||
      !Watch(epoll_.get(), listen4_.get(), kListen4Token, EPOLLIN) ||
      (listen6_ && !Watch(epoll_.get(), listen6_.get(), kListen6Token, EPOLLIN)) ||
      !Watch(epoll_.get(), retry_.get(), kRetryToken, EPOLLIN)) {
    return;
  }
  try {
    // The thread uses `this`; the destructor joins it before any member is destroyed.
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    errno = e.code().value();  // Start reports it; the service stays without a thread
  }
}

GpsdService::~GpsdService() {
  {
    MutexLock lock(&inbox_mutex_);
    // Set under the lock Run reads it with; Wake then makes epoll_wait return so Run sees it at
    // the wake token.
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
}

void GpsdService::SetDevice(std::optional<ServiceDevice> device) {
  bool wake;
  {
    MutexLock lock(&inbox_mutex_);
    // Cleared so that ?POLL and seenData of the new device do not show the previous device's fix.
    have_fix_ = false;
    // Posted even with no watcher, because device_ lives on the service thread and only DrainInbox
    // changes it.
    wake = Post(Event{Event::Kind::kDevice, {}, {}, std::move(device), {}});
  }
  if (wake) Wake();
}

void GpsdService::FixStored(const GPSFix& fix, const SkyView& sky) {
  bool wake;
  {
    MutexLock lock(&inbox_mutex_);
    // Stored even when nobody watches, since ?POLL answers from the last fix; only the broadcast
    // is skipped.
    last_fix_ = fix;
    last_sky_ = sky;
    have_fix_ = true;
    if (watchers_.load(std::memory_order_relaxed) == 0) return;
    wake = Post(Event{Event::Kind::kFix, fix, {}, {}, sky});
  }
  if (wake) Wake();
}

void GpsdService::SentenceReceived(std::string_view sentence) {
  // watchers_ is read without the lock, as a hint to skip work.
  if (watchers_.load(std::memory_order_relaxed) == 0) return;
  sentence = PrintableSentence(sentence);
  if (sentence.empty()) return;
  bool wake;
  {
    MutexLock lock(&inbox_mutex_);
    wake = Post(Event{Event::Kind::kSentence, {}, std::string(sentence), {}, {}});
  }
  if (wake) Wake();
}

bool GpsdService::Post(Event&& event) {
  // At the cap the oldest fix or sentence makes room; device events are never dropped, so an inbox
  // of device events alone grows past kMaxInbox.
  if (inbox_.size() >= kMaxInbox) {
    auto report = std::find_if(inbox_.begin(), inbox_.end(),
                               [](const Event& e) { return e.kind != Event::Kind::kDevice; });
    if (report != inbox_.end()) inbox_.erase(report);
  }
  inbox_.push_back(std::move(event));
  // True only for the first event since DrainInbox cleared woken_, so one eventfd write covers a
  // whole batch.
  return !std::exchange(woken_, true);
}

void GpsdService::Wake() {
  const uint64_t one = 1;
  // A full counter is a wake-up already pending.
  [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
}

void GpsdService::Run() {
  epoll_event events[kMaxEvents];
  for (;;) {
    const int n = epoll_wait(epoll_.get(), events, kMaxEvents, -1);
    // Any epoll_wait error other than EINTR ends the loop, and no client is served after that.
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      const uint64_t token = events[i].data.u64;
      switch (token) {
        case kWakeToken: {
          uint64_t count;
          // Reading resets the eventfd counter, so it stays quiet until the next Wake.
          [[maybe_unused]] ssize_t r = read(wake_.get(), &count, sizeof count);
          {
            MutexLock lock(&inbox_mutex_);
            // Events still in the inbox are not sent once stopping.
            if (stopping_) return;
          }
          DrainInbox();
          break;
        }
        case kListen4Token:
          Accept(listen4_.get());
          break;
        case kListen6Token:
          Accept(listen6_.get());
          break;
        case kRetryToken: {
          uint64_t expirations;
          [[maybe_unused]] ssize_t r = read(retry_.get(), &expirations, sizeof expirations);
          accepting_ = true;
          Rewatch(epoll_.get(), listen4_.get(), kListen4Token, EPOLLIN);
          if (listen6_) Rewatch(epoll_.get(), listen6_.get(), kListen6Token, EPOLLIN);
          break;
        }
        case kSweepToken: {
          uint64_t expirations;
          [[maybe_unused]] ssize_t r = read(sweep_.get(), &expirations, sizeof expirations);
          Sweep();
          break;
        }
        default:
          // Hang-ups and errors go to ServeReadable, whose recv then returns 0 or fails and closes
          // the client; ServeWritable then finds no entry.
          if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ServeReadable(token);
          if (events[i].events & EPOLLOUT) ServeWritable(token);
      }
    }
  }
}

void GpsdService::Accept(int listen_fd) {
  for (;;) {
    // Accepts until the backlog is empty; EAGAIN, and any error not handled below, ends the loop.
    UniqueFd fd(accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The waiting connection stays, and so would the listener's
        // readiness: rest until a descriptor may be free again.
        accepting_ = false;
        Rewatch(epoll_.get(), listen4_.get(), kListen4Token, 0);
        if (listen6_) Rewatch(epoll_.get(), listen6_.get(), kListen6Token, 0);
        itimerspec spec{};
        spec.it_value = SpanOfMs(kAcceptRetryMs);
        timerfd_settime(retry_.get(), 0, &spec, nullptr);
      }
      return;
    }
    uid_t owner = kUnknownPeerUid;
    const PeerOwner peer = LoopbackPeerOwner(fd.get(), &owner);
    if (peer == PeerOwner::kGone) continue;  // nobody to serve, no place to give
    // When shares_ refuses the owner a place, the peer gets one ERROR line, sent without waiting,
    // and fd closes at the end of this iteration.
    if (!shares_.Take(owner)) {
      std::string no;
      AppendErrorReport("Too many clients", &no);
      send(fd.get(), no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    const uint64_t id = kFirstClient + next_id_++;
    // On a failed watch the place just taken is given back.
    if (!Watch(epoll_.get(), fd.get(), id, EPOLLIN)) {
      shares_.Give(owner);
      continue;
    }
    auto client = std::make_unique<Client>(std::move(fd), owner, MonotonicMs());
    // The new client's first-request deadline needs the sweep running.
    ArmSweep();
    std::string greeting;
    ClientSession::Greet(ServiceView{options_.release, options_.rev}, &greeting);
    client->out.Append(std::move(greeting));
    // The reference is taken before the unique_ptr moves into clients_; Flush may close the
    // client, so nothing uses it afterwards.
    Client& c = *client;
    clients_.emplace(id, std::move(client));
    Flush(id, c);
  }
}

void GpsdService::ServeReadable(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = *it->second;
  char buf[kReadChunk];
  const ssize_t n = recv(client.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
  // Spurious readiness or an interrupt leaves the client as it was.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // 0 means the client closed its end; any other error also ends it.
  if (n <= 0) {
    Close(id);
    return;
  }
  GPSFix fix;
  SkyView sky;
  bool have_fix;
  {
    // Copied under the lock, then used without it, so producers do not wait while the request is
    // parsed and answered.
    MutexLock lock(&inbox_mutex_);
    fix = last_fix_;
    sky = last_sky_;
    have_fix = have_fix_;
  }
  const ReportDevice device = CurrentDevice();
  // The device is passed only while one is open, the fix only once one was stored after the last
  // SetDevice.
  const ServiceView view{options_.release, options_.rev, device_ ? &device : nullptr,
                         have_fix ? &fix : nullptr, NowMs(), &sky};
  std::string answers;
  const ReadVerdict verdict =
      client.session.Receive(std::string_view(buf, static_cast<size_t>(n)), view, &answers);
  // Every whole request is answered.
  if (!answers.empty()) client.request_deadline_ms = 0;
  client.out.Append(std::move(answers));
  // A ?WATCH in these bytes may have turned watcher mode on or off.
  CountWatchers();
  if (verdict == ReadVerdict::kClose) {
    // One try to say why; whatever does not fit now is not waited for.
    client.out.SendTo(client.fd.get());
    Close(id);
    return;
  }
  Flush(id, client);
}

void GpsdService::ServeWritable(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  // The client read: it gets its time again.
  it->second->write_deadline_ms = 0;
  Flush(id, *it->second);
}

// May close the client and so destroy it; callers use nothing of it afterwards.
void GpsdService::Flush(uint64_t id, Client& client) {
  switch (client.out.SendTo(client.fd.get())) {
    case OutQueue::SendResult::kDrained:
      client.write_deadline_ms = 0;
      if (client.waiting_to_write) {
        Rewatch(epoll_.get(), client.fd.get(), id, EPOLLIN);
        client.waiting_to_write = false;
      }
      break;
    case OutQueue::SendResult::kPending:
      // Set once per stall and not pushed back by later data; ServeWritable clears it when the
      // socket turns writable.
      if (client.write_deadline_ms == 0) {
        client.write_deadline_ms = MonotonicMs() + kStalledReaderMs;
        ArmSweep();
      }
      if (!client.waiting_to_write) {
        Rewatch(epoll_.get(), client.fd.get(), id, EPOLLIN | EPOLLOUT);
        client.waiting_to_write = true;
      }
      break;
    case OutQueue::SendResult::kFailed:
      Close(id);
      break;
  }
}

void GpsdService::Close(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  // The owner's place is returned before the descriptor closes.
  shares_.Give(it->second->uid);
  // Closing the descriptor takes it out of the epoll set.
  clients_.erase(it);
  CountWatchers();
  // A descriptor was just freed, so listening resumes at once instead of waiting for the retry
  // timer.
  if (!accepting_) {
    accepting_ = true;
    Rewatch(epoll_.get(), listen4_.get(), kListen4Token, EPOLLIN);
    if (listen6_) Rewatch(epoll_.get(), listen6_.get(), kListen6Token, EPOLLIN);
  }
}

void GpsdService::ArmSweep() {
  // Starts the periodic tick only when stopped, so repeated calls do not shift its period.
  if (!sweeping_) TickEvery(sweep_.get(), kSweepMs);
  sweeping_ = true;
}

void GpsdService::Sweep() {
  const int64_t now = MonotonicMs();
  bool pending = false;
  for (auto it = clients_.begin(); it != clients_.end();) {
    const uint64_t id = it->first;
    const Client& client = *it->second;
    ++it;  // Close removes the client
    const bool expired = (client.request_deadline_ms != 0 && now >= client.request_deadline_ms) ||
                         (client.write_deadline_ms != 0 && now >= client.write_deadline_ms);
    if (expired) {
      Close(id);
    } else {
      // Any deadline still running keeps the sweep going.
      pending |= client.request_deadline_ms != 0 || client.write_deadline_ms != 0;
    }
  }
  // With no deadline left the tick is stopped and sweeping_ cleared, so the next ArmSweep starts
  // it again.
  if (!pending) TickEvery(sweep_.get(), 0);
  sweeping_ = pending;
}

void GpsdService::CountWatchers() {
  int watching = 0;
  for (const auto& [id, client] : clients_) watching += client->session.watch().policy().enable;
  // Relaxed, since producer threads use the count only to skip posting.
  watchers_.store(watching, std::memory_order_relaxed);
}

void GpsdService::DrainInbox() {
  std::deque<Event> events;
  {
    MutexLock lock(&inbox_mutex_);
    // The swap empties the inbox under the lock; the events are then handled without it, in the
    // order they were posted.
    events.swap(inbox_);
    // Cleared with the swap, so the next Post wakes the thread again.
    woken_ = false;
  }
  for (const Event& event : events) {
    if (event.kind == Event::Kind::kDevice) {
      ChangeDevice(event.device);
    } else {
      Broadcast(event);
    }
  }
}

void GpsdService::ChangeDevice(const std::optional<ServiceDevice>& device) {
  // A departure is announced under the old name, an arrival under the new.
  if (device_) {
    ReportDevice gone = CurrentDevice();
    gone.activatedMs = 0;
    // `gone` holds views into the old device_, so it goes out before device_ is replaced.
    BroadcastDevice(gone);
  }
  device_ = device;
  // Wall-clock time, because DEVICE reports "activated" in ms since 1970.
  device_since_ms_ = device_ ? NowMs() : 0;
  if (device_) BroadcastDevice(CurrentDevice());
}

void GpsdService::Broadcast(const Event& event) {
  // Fixes and sentences while no device is open are dropped.
  if (!device_) return;
  const ReportDevice device = CurrentDevice();
  std::string tpv, sky;
  if (event.kind == Event::Kind::kFix) {
    // TPV and SKY lines are built once; each session's watch then picks what its policy asks for.
    AppendFixReports(event.fix, device, &tpv, &sky, &event.sky);
  }
  for (auto it = clients_.begin(); it != clients_.end();) {
    const uint64_t id = it->first;
    Client& client = *it->second;
    ++it;  // Flush may close the client
    std::string lines;
    if (event.kind == Event::Kind::kFix) {
      client.session.watch().AppendReportLines(tpv, sky, device, &lines);
    } else {
      client.session.watch().AppendSentenceLines(event.sentence, device, &lines);
    }
    // A client whose policy wants none of it gets no send.
    if (lines.empty()) continue;
    client.out.Append(std::move(lines));
    Flush(id, client);
  }
}

void GpsdService::BroadcastDevice(const ReportDevice& device) {
  std::string line;
  AppendDeviceReport(device, &line);
  for (auto it = clients_.begin(); it != clients_.end();) {
    const uint64_t id = it->first;
    Client& client = *it->second;
    ++it;
    // Only clients in watcher mode hear of device changes.
    if (!client.session.watch().policy().enable) continue;
    client.out.Append(line);
    Flush(id, client);
  }
}

ReportDevice GpsdService::CurrentDevice() const {
  ReportDevice device;
  if (!device_) return device;
  // Views into device_: they stay valid only until device_ next changes.
  device.path = device_->path;
  device.driver = device_->driver;
  device.subtype = device_->subtype;
  device.datum = device_->datum;
  device.bps = device_->bps;
  device.activatedMs = device_since_ms_;
  MutexLock lock(&inbox_mutex_);
  // have_fix_ is written by producer threads, hence the lock.
  device.seenData = have_fix_;
  return device;
}

// Wall clock for reports; deadlines use MonotonicMs so that a clock step expires no client.
int64_t GpsdService::NowMs() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return SystemTimeToUnixMs(now);
}

}  // namespace kvgps
