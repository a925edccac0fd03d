// The engine's JSON service: the protocol of the usual Linux GPS daemon on
// TCP at the loopback addresses, so that every program written for that
// daemon shares the engine's receiver.
//
// The service runs one thread of its own, which owns every socket. The
// receiver's reader threads only reach it through the FixObserver calls,
// which copy into a small inbox and return: no client, however slow or
// hostile, can delay the receiver or the engine's own clients. Nothing
// happens while no client watches: the observer calls then keep the last
// fix for ?POLL and wake nobody.
//
// A connection that sends a line longer than a request can be, or that
// cannot be told anything more, is closed; a client that reads too slowly
// loses its oldest reports. Beyond kMaxJsonClients connections (or
// kMaxStrangerClients of other users, kPlacesPerOtherUser of any one of
// them: see peer_shares.h), a newcomer is told so and closed. A place is
// not held for ever by a connection that does nothing: one that sends no
// whole request within kFirstRequestMs of connecting, or that reads nothing
// for kStalledReaderMs while reports wait for it, is closed.
#ifndef KVGPS_ENGINE_GPSD_SERVICE_H_
#define KVGPS_ENGINE_GPSD_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "contract/gps_fix.h"
#include "engine/gpsd/peer_shares.h"
#include "engine/gpsd/reports.h"
#include "engine/protocol/fix_store.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace kvgps {

// Connections served at once; the usual daemon allows as many.
constexpr size_t kMaxJsonClients = 64;
// Of those, what other users' programs may hold: the service is open to
// every local user, as the usual daemon is, but they cannot take the
// places of the engine's own user.
constexpr size_t kMaxStrangerClients = kMaxJsonClients / 2;
// What one client may have waiting beyond its socket's own buffer: a few
// seconds of reports of a 10 Hz receiver with a full sky.
constexpr size_t kMaxClientBacklog = 64 * 1024;
// A program written for the service sends its request as it connects.
constexpr int64_t kFirstRequestMs = 10000;
// A reader that stopped reading for this long is not coming back.
constexpr int64_t kStalledReaderMs = 20000;

// The receiver as the service reports it.
struct ServiceDevice {
  std::string path;    // a name programs can show: the host device, the log, the model
  std::string driver;  // the protocol's name
  AltitudeDatum datum = AltitudeDatum::kMeanSeaLevel;
  int bps = 0;          // serial speed; 0 for sources that are no serial port
  std::string subtype;  // the port's COM name for a serial receiver; empty: none
};

class GpsdService final : public FixObserver {
 public:
  struct Options {
    // The TCP port on 127.0.0.1 and ::1; 0 lets the system choose one
    // (tests), see port().
    uint16_t port = 0;
    std::string release;  // VERSION's "release" and "rev"
    std::string rev;
  };

  // Binds the port on both loopback addresses and starts the service's
  // thread. Null when the port is taken on either address (another GPS
  // service runs) or cannot be bound; `error` then says why, for the user.
  // A machine without IPv6 is served on 127.0.0.1 alone.
  static std::unique_ptr<GpsdService> Start(const Options& options, std::string* error);

  // Closes every connection and ends the thread.
  ~GpsdService();
  GpsdService(const GpsdService&) = delete;
  GpsdService& operator=(const GpsdService&) = delete;

  uint16_t port() const { return port_; }

  // The receiver the engine runs now, or none. From the engine's thread.
  // Watching clients get a DEVICE report for each change.
  void SetDevice(std::optional<ServiceDevice> device) EXCLUDES(inbox_mutex_);

  // FixObserver, from the receiver's reader thread.
  void FixStored(const GPSFix& fix, const SkyView& sky) override EXCLUDES(inbox_mutex_);
  void SentenceReceived(std::string_view sentence) override EXCLUDES(inbox_mutex_);

 private:
  struct Client;
  struct Event {
    enum class Kind { kFix, kSentence, kDevice } kind;
    GPSFix fix;
    std::string sentence;
    std::optional<ServiceDevice> device;  // kDevice: the receiver from now on
    SkyView sky;                          // kFix: the whole sky beside the record
  };

  GpsdService(const Options& options, UniqueFd listen4, UniqueFd listen6, uint16_t port);

  // Queues `event` for the service's thread; true when the thread must be
  // woken. A full inbox loses its oldest report, never a device change.
  bool Post(Event&& event) REQUIRES(inbox_mutex_);
  void Wake();

  void Run();
  void Accept(int listen_fd);
  void ServeReadable(uint64_t id);
  void ServeWritable(uint64_t id);
  void DrainInbox() EXCLUDES(inbox_mutex_);
  void Broadcast(const Event& event);
  void ChangeDevice(const std::optional<ServiceDevice>& device);
  void BroadcastDevice(const ReportDevice& device);
  // Sends what `client` has queued and watches for writability while
  // something is left; closes it when the connection failed.
  void Flush(uint64_t id, Client& client);
  void Close(uint64_t id);
  // Closes the clients whose time ran out (see above); the sweep's timer
  // runs while any client has a deadline.
  void Sweep();
  void ArmSweep();
  void CountWatchers();
  // The device as the report functions take it; empty without one.
  ReportDevice CurrentDevice() const EXCLUDES(inbox_mutex_);
  static int64_t NowMs();

  const Options options_;
  const uint16_t port_;
  UniqueFd listen4_;
  UniqueFd listen6_;  // empty on a machine without IPv6
  UniqueFd epoll_;
  UniqueFd wake_;  // eventfd: the inbox has events, or the service ends
  UniqueFd retry_;  // timerfd: accepting again after descriptors ran out
  UniqueFd sweep_;  // timerfd: clients whose time may have run out
  std::thread thread_;

  mutable Mutex inbox_mutex_;
  std::deque<Event> inbox_ GUARDED_BY(inbox_mutex_);
  bool woken_ GUARDED_BY(inbox_mutex_) = false;
  bool stopping_ GUARDED_BY(inbox_mutex_) = false;
  GPSFix last_fix_ GUARDED_BY(inbox_mutex_) = {};
  SkyView last_sky_ GUARDED_BY(inbox_mutex_);
  bool have_fix_ GUARDED_BY(inbox_mutex_) = false;
  // Clients that watch: while 0, the observer calls post nothing.
  std::atomic<int> watchers_{0};

  // Everything below belongs to the service's thread.
  std::unordered_map<uint64_t, std::unique_ptr<Client>> clients_;
  uint64_t next_id_ = 0;
  PeerShares shares_{kMaxJsonClients, kMaxStrangerClients};
  bool sweeping_ = false;  // sweep_ is armed
  std::optional<ServiceDevice> device_;
  int64_t device_since_ms_ = 0;
  bool accepting_ = true;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_SERVICE_H_
