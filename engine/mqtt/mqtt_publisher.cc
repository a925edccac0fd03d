/*
 * Publishes positions to an MQTT broker from a thread of its own. FixStored, on the receiver's
 * thread, filters and formats a fix, appends it to a mutex-guarded inbox and signals an eventfd.
 * On each turn of Run, the publisher's thread moves the inbox into the durable PositionQueue. It
 * then connects when there is no client and the retry time has passed, publishes queued rows up to
 * kWindow unacknowledged, and polls the eventfd and the broker's socket. libmosquitto's callbacks
 * run inside Service's loop calls on that same thread, so the state below the mutex needs no lock,
 * and Lose is the one way back to disconnected.
 */
#include "engine/mqtt/mqtt_publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "engine/mqtt/credential_files.h"
#include "engine/mqtt/owntracks_location.h"
#include "platform/clock.h"

namespace kvgps {

namespace {

constexpr int kKeepAliveS = 60;
constexpr int kMaxPollMs = 1000;  // keep-alive and time-outs are checked this often
constexpr int kReadsPerWake = 8;
constexpr int kNice = 10;  // the publisher thread's, above the engine's own

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallSeconds() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return SystemTimeToUnixMs(now) / 1000;
}

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttPublisher::MqttPublisher(const MqttOptions& options)
    : options_(options),
      rule_(options.interval_s, options.min_distance_m),
      backoff_(options.retry_base_ms) {}

std::unique_ptr<MqttPublisher> MqttPublisher::Start(const MqttOptions& options,
                                                    std::string* why_not) {
  std::unique_ptr<MqttPublisher> p(new MqttPublisher(options));
  p->queue_ = PositionQueue::Open(options.queue_path, true, why_not);
  if (!p->queue_) return nullptr;
  p->wake_ = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!p->wake_) {
    *why_not = std::string("no event descriptor: ") + std::strerror(errno);
    return nullptr;
  }
  InitLibraryOnce();
  p->queue_->SetIdentity(getpid(), options.url, options.topic);
  p->SetLink("connecting");
  // The thread gets the raw pointer; the destructor joins it before any member goes.
  p->thread_ = std::thread(&MqttPublisher::Run, p.get());
  // Named, so that a look at the engine's threads tells what it costs.
  pthread_setname_np(p->thread_.native_handle(), "kvgps-mqtt");
  return p;
}

MqttPublisher::~MqttPublisher() {
  {
    MutexLock lock(&mutex_);
    // Set under the lock that FixStored also checks, so nothing is added once the end has begun.
    stopping_ = true;
  }
  const uint64_t one = 1;
  // Wakes poll so the thread sees stopping_ at once; a lost wake only delays that to kMaxPollMs.
  [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
  // Not joinable when Start gave up before the thread began; then there is nothing to join.
  if (thread_.joinable()) thread_.join();
}

void MqttPublisher::FixStored(const GPSFix& fix, const SkyView&) {
  if (!(fix.validFlags & GPSFIX_POS)) return;
  const int64_t tst = FixTimestamp(fix, WallSeconds());
  MutexLock lock(&mutex_);
  if (stopping_ || !rule_.Due(fix.lat, fix.lon, tst)) return;
  // At 4096 waiting, the oldest is erased and the newest kept; TakeInbox adds the count to the
  // queue's dropped total.
  if (inbox_.size() == kInboxLimit) {
    // Only a disk that stopped answering keeps the thread from taking them.
    inbox_.erase(inbox_.begin());
    ++inbox_dropped_;
  }
  // Id 0 for now: the queue assigns the real id when it inserts the row.
  inbox_.push_back({0, tst, OwnTracksLocation(fix, tst, options_.tid)});
  // One eventfd write per batch; TakeInbox clears woken_ under the lock before it drains the
  // counter.
  if (!woken_) {
    woken_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
  }
}

bool MqttPublisher::TakeInbox() {
  std::vector<QueuedPosition> taken;
  uint64_t dropped = 0;
  bool stopping;
  {
    MutexLock lock(&mutex_);
    stopping = stopping_;
    // Swapped under the lock, so the SQLite work below runs with the mutex free and FixStored
    // never waits for the disk.
    taken.swap(inbox_);
    std::swap(dropped, inbox_dropped_);
    woken_ = false;
  }
  uint64_t count;
  // Drains the counter so poll stops reporting it; a wake written between the unlock and this read
  // is consumed here, and its position waits at most kMaxPollMs.
  [[maybe_unused]] ssize_t n = read(wake_.get(), &count, sizeof count);
  if (dropped) queue_->AddDropped(dropped);
  // A failed transaction, a full disk for instance, stores none of the batch, so all of it counts
  // as dropped.
  if (!taken.empty() && !queue_->Push(taken, options_.queue_limit)) {
    queue_->AddDropped(taken.size());
  }
  // What came in last is queued all the same: the next run publishes it.
  return !stopping;
}

void MqttPublisher::Run() {
  // A position for the broker can wait a few milliseconds; the receiver's
  // thread and the engine's clients, on a small board's one or two cores,
  // should not wait for it.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice);
  // TakeInbox runs on every turn, the last one too, so positions that came before the end are
  // stored before the loop exits.
  while (TakeInbox()) {
    const int64_t now = SteadyMs();
    // retry_ms_ starts at 0, so the first turn connects at once.
    if (!mosq_ && now >= retry_ms_) Connect(now);
    if (mosq_ && connected_) Publish(now);
    // Before CONNACK this measures from the connect attempt, after it from the oldest unanswered
    // publish; e.g. a publish sent at 1000 ms still open at 31001 ms ends the link.
    if (mosq_ && now - OldestWait(now) > kAnswerTimeoutMs) {
      Lose(connected_ ? "the broker does not acknowledge" : "no answer from the broker");
    }
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {-1, 0, 0}};
    int timeout = kMaxPollMs;
    if (mosq_) {
      fds[1].fd = mosquitto_socket(mosq_);
      fds[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0));
    } else {
      // Without a client the poll sleeps until the retry time, capped at kMaxPollMs; a retry
      // already due gives 0.
      timeout = static_cast<int>(std::clamp<int64_t>(retry_ms_ - now, 0, kMaxPollMs));
    }
    // EINTR just starts another turn; any other poll failure ends the loop, and the client is
    // still torn down below.
    if (poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) break;
    // Runs on a time-out too (revents 0), so mosquitto_loop_misc keeps the keep-alive going.
    if (mosq_) Service(fds[1].fd >= 0 ? fds[1].revents : 0);
  }
  if (mosq_) {
    // An MQTT 5 goodbye that asks the broker to send the will all the same:
    // subscribers learn that the device went offline.
    // In 3.1.1 a clean DISCONNECT discards the will: there the connection is
    // only dropped, which makes the broker send it.
    if (connected_ && protocol_version_ == 5) {
      mosquitto_disconnect_v5(mosq_, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
      mosquitto_loop_write(mosq_, 1);
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
  SetLink("stopped (the engine ended)");
}

int64_t MqttPublisher::OldestWait(int64_t now_ms) const {
  if (!connected_) return attempt_ms_;
  int64_t oldest = now_ms;
  for (const auto& [mid, f] : in_flight_) oldest = std::min(oldest, f.sent_ms);
  return oldest;
}

void MqttPublisher::Connect(int64_t now_ms) {
  last_error_.clear();
  failure_.clear();
  attempt_ms_ = now_ms;
  mosq_ = mosquitto_new(options_.client_id.c_str(), true, this);
  // Every failure in Connect goes through Lose, which destroys the half-made client and sets the
  // next try.
  if (!mosq_) return Lose("libmosquitto could not make a client");
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                       protocol_version_ == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(mosq_, kWindow);
  mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
    static_cast<MqttPublisher*>(self)->OnConnect(rc);
  });
  mosquitto_publish_v5_callback_set(
      mosq_, [](mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
        static_cast<MqttPublisher*>(self)->OnPublish(mid, reason);
      });
  mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
    static_cast<MqttPublisher*>(self)->OnLog(level, text);
  });
  if (!options_.user.empty()) {
    std::string password, why;
    if (!options_.password_file.empty() &&
        !ReadPasswordFile(options_.password_file, &password, &why)) {
      return Lose(why);
    }
    const int rc = mosquitto_username_pw_set(mosq_, options_.user.c_str(),
                                             options_.password_file.empty() ? nullptr : password.c_str());
    // libmosquitto keeps its own copy; ours goes now.
    std::fill(password.begin(), password.end(), '\0');
    if (rc != MOSQ_ERR_SUCCESS) return Lose(Reason(rc));
  }
  if (options_.broker.tls) {
    int rc;
    if (options_.ca_file.empty()) {
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      std::string why;
      // ca_fd_ stays open as long as the client, since the path given to the library is built from
      // that descriptor; Lose closes it.
      ca_fd_ = OpenCaFile(options_.ca_file, &why);
      if (!ca_fd_) return Lose(why);
      rc = mosquitto_tls_set(mosq_, DescriptorPath(ca_fd_.get()).c_str(), nullptr, nullptr,
                             nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) return Lose(Reason(rc));
  }
  const std::string will = OwnTracksWill(WallSeconds());
  mosquitto_will_set(mosq_, options_.topic.c_str(), static_cast<int>(will.size()), will.data(), 1,
                     false);
  const int rc = mosquitto_connect_async(mosq_, options_.broker.host.c_str(), options_.broker.port,
                                         kKeepAliveS);
  if (rc != MOSQ_ERR_SUCCESS) return Lose(Reason(rc));
}

void MqttPublisher::Publish(int64_t now_ms) {
  // Example: with 10 in flight, at most 6 rows after last_sent_id_ are fetched; with 16, none.
  if (in_flight_.size() >= kWindow) return;
  for (QueuedPosition& p : queue_->After(last_sent_id_, kWindow - in_flight_.size())) {
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, options_.topic.c_str(),
                                     static_cast<int>(p.payload.size()), p.payload.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) return Lose(Reason(rc));
    in_flight_[mid] = {p.id, p.tst, now_ms};
    // Rows go out in id order, so the next call continues after this one.
    last_sent_id_ = p.id;
  }
}

void MqttPublisher::Service(short revents) {
  int rc = MOSQ_ERR_SUCCESS;
  // TLS may hold decrypted packets the socket no longer shows: read a few.
  for (int i = 0; i < kReadsPerWake && rc == MOSQ_ERR_SUCCESS && (revents & (POLLIN | POLLERR | POLLHUP)); ++i) {
    rc = mosquitto_loop_read(mosq_, 1);
  }
  if (rc == MOSQ_ERR_SUCCESS && (revents & POLLOUT)) rc = mosquitto_loop_write(mosq_, 1);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
  // A refusal from OnConnect is acted on only here, after the loop call returned, because Lose
  // destroys the client the callback ran in.
  if (!failure_.empty()) return Lose(failure_);
  if (rc != MOSQ_ERR_SUCCESS) Lose(Reason(rc));
}

void MqttPublisher::Lose(const std::string& why) {
  if (mosq_) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  ca_fd_ = UniqueFd();
  connected_ = false;
  in_flight_.clear();
  // Back to 0, so the next connection publishes again from the oldest queued row; rows whose
  // PUBACK was lost go out twice.
  last_sent_id_ = 0;
  retry_ms_ = SteadyMs() + backoff_.Next();
  SetLink("not connected: " + why);
}

void MqttPublisher::SetLink(const std::string& link) {
  // Unchanged text is not written again, so repeated failures for the same reason cost no database
  // write.
  if (link == link_) return;
  link_ = link;
  queue_->SetLink(link);
}

std::string MqttPublisher::Reason(int rc) const {
  // TLS failures and protocol errors are only told in the library's log.
  if ((rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_PROTOCOL) && !last_error_.empty()) return last_error_;
  switch (rc) {
    case MOSQ_ERR_CONN_LOST:
      return "the broker closed the connection";
    case MOSQ_ERR_PROTOCOL:
      return "the broker broke the MQTT protocol";
    case MOSQ_ERR_ERRNO:
      return std::strerror(errno);
    default:
      return mosquitto_strerror(rc);
  }
}

void MqttPublisher::OnConnect(int rc) {
  // Either code means version 5 was refused; failure_ makes Service call Lose, and the next
  // Connect asks for 3.1.1.
  if ((rc == CONNACK_REFUSED_PROTOCOL_VERSION || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) &&
      protocol_version_ == 5) {
    protocol_version_ = 4;
    failure_ = "the broker speaks MQTT 3.1.1 only: trying that";
    return;
  }
  if (rc != 0) {
    failure_ = std::string("the broker refused the connection: ") + mosquitto_reason_string(rc);
    return;
  }
  connected_ = true;
  backoff_.Reset();
  SetLink("connected");
}

void MqttPublisher::OnPublish(int mid, int reason) {
  const auto it = in_flight_.find(mid);
  if (it == in_flight_.end()) return;
  // A position the broker refuses (its access rules) would be refused
  // forever: it leaves the queue, counted with the dropped ones.
  if (reason >= 0x80) queue_->AddDropped(1);
  // MQTT 5 reason codes from 0x80 up are failures; tst 0 then keeps last_published at the last
  // position the broker accepted.
  queue_->Acknowledge(it->second.id, reason >= 0x80 ? 0 : it->second.tst);
  in_flight_.erase(it);
}

void MqttPublisher::OnLog(int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) && text) last_error_ = text;
}

}  // namespace kvgps
