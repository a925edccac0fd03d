// The engine's publisher of positions to an MQTT broker.
//
// The receiver's reader thread reaches it only through FixStored, which
// judges the fix by the publish rule, writes OwnTracks' location message
// for it and hands it to the publisher's own thread: no file, socket or
// broker is ever touched there, so neither the receiver nor the engine
// window waits for the network or the disk.
//
// The publisher's thread owns everything else: the durable queue (every due
// position goes there first), and the connection to the broker through
// libmosquitto, driven by the thread's own poll loop. It publishes the
// queue in order, QoS 1 and retained (the broker keeps the last position
// for new subscribers), at most kWindow positions unacknowledged at a time;
// a position leaves the queue when its PUBACK comes. The broker's last will
// (OwnTracks' "lwt") says the device went offline; the engine ending says it
// too (an MQTT 5 disconnection with the will; with a broker of 3.1.1 only,
// a connection dropped without a DISCONNECT).
//
// A failed connection is tried again after a back-off (see backoff.h), from
// the oldest queued position: a position whose PUBACK was lost with the
// link may reach subscribers twice, with its same "tst". A broker that does
// not answer a connection or a publish within kAnswerTimeoutMs is left and
// tried again the same way; memory holds no more than the window and a
// bounded inbox whatever the broker does.
#ifndef KVGPS_ENGINE_MQTT_MQTT_PUBLISHER_H_
#define KVGPS_ENGINE_MQTT_MQTT_PUBLISHER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "contract/gps_fix.h"
#include "engine/mqtt/backoff.h"
#include "engine/mqtt/mqtt_options.h"
#include "engine/mqtt/position_queue.h"
#include "engine/mqtt/publish_rule.h"
#include "engine/protocol/fix_store.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"

struct mosquitto;

namespace kvgps {

class MqttPublisher final : public FixObserver {
 public:
  static constexpr size_t kWindow = 16;          // positions unacknowledged at once
  static constexpr size_t kInboxLimit = 4096;    // positions not yet queued
  static constexpr int64_t kAnswerTimeoutMs = 30000;

  // Opens the queue and starts the thread, which connects at once. Null,
  // with the reason in `why_not`, when the queue cannot be opened.
  static std::unique_ptr<MqttPublisher> Start(const MqttOptions& options, std::string* why_not);

  // Says goodbye to the broker (the will goes out), and ends the thread.
  // What is still queued stays for the next run.
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // FixObserver, from the receiver's reader thread.
  void FixStored(const GPSFix& fix, const SkyView& sky) override EXCLUDES(mutex_);
  void SentenceReceived(std::string_view) override {}

 private:
  struct InFlight {
    int64_t id;
    int64_t tst;
    int64_t sent_ms;
  };

  explicit MqttPublisher(const MqttOptions& options);

  void Run();
  // Moves the inbox into the queue; false once the publisher is to end.
  bool TakeInbox() EXCLUDES(mutex_);
  void Connect(int64_t now_ms);
  void Publish(int64_t now_ms);
  // Since when the broker owes an answer: to the connection, or to the
  // oldest unacknowledged position; `now_ms` when it owes none.
  int64_t OldestWait(int64_t now_ms) const;
  void Service(short revents);
  // Leaves the broker for `why`, and sets the next try.
  void Lose(const std::string& why);
  void SetLink(const std::string& link);
  std::string Reason(int rc) const;

  // libmosquitto's reports, from within its loop calls on the thread.
  void OnConnect(int rc);
  void OnPublish(int mid, int reason);
  void OnLog(int level, const char* text);

  const MqttOptions options_;
  std::unique_ptr<PositionQueue> queue_;
  UniqueFd wake_;  // eventfd: positions wait, or the publisher ends
  std::thread thread_;

  Mutex mutex_;
  PublishRule rule_ GUARDED_BY(mutex_);
  std::vector<QueuedPosition> inbox_ GUARDED_BY(mutex_);
  uint64_t inbox_dropped_ GUARDED_BY(mutex_) = 0;
  bool woken_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;

  // Everything below belongs to the publisher's thread.
  mosquitto* mosq_ = nullptr;
  UniqueFd ca_fd_;
  bool connected_ = false;
  // MQTT 5 first, for its will on a clean exit; a broker that answers that
  // it speaks only 3.1.1 is spoken to in 3.1.1 from then on.
  int protocol_version_ = 5;
  int64_t attempt_ms_ = 0;  // when the connection was asked for
  int64_t retry_ms_ = 0;    // when to try again while there is none
  std::string failure_;     // a refusal reported in a callback, acted on after it
  std::string last_error_;  // the library's last error line (TLS says why here)
  std::string link_;        // as last written to the queue's status
  std::map<int, InFlight> in_flight_;  // by message id
  int64_t last_sent_id_ = 0;
  Backoff backoff_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_MQTT_PUBLISHER_H_
