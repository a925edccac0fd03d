// The engine's receiver as NMEA 0183 for programs that cannot be its
// clients: virtual serial ports for programs that only read a serial port,
// and a stream on a loopback TCP port and on a Unix socket for the
// desktop's location service. Every output carries the same lines (see
// nmea_feed.h for which).
//
// The share runs one thread of its own, which owns every port and socket.
// The receiver's reader thread reaches it only through the FixObserver
// calls, which build the lines, queue them and return: no reader, however
// slow or stuck, delays the receiver, the engine or the other readers. A
// reader that falls behind loses its oldest epochs (counted per port),
// never a part of a line.
//
// What readers send is read and discarded; nothing reaches the receiver.
// Beyond kMaxStreamClients connections on a socket (or half as many of
// other users, who may connect to the loopback port and to the desktop's
// socket, and kPlacesPerOtherUser of any one of them: see peer_shares.h),
// a newcomer is closed at once. A connection that reads nothing for
// kStalledStreamReaderMs while lines wait for it is closed, so that a
// reader that stopped does not keep its place for ever. A newcomer that
// finds the engine out of descriptors waits in the queue and is taken
// once one is free.
#ifndef KVGPS_ENGINE_SHARE_NMEA_SHARE_H_
#define KVGPS_ENGINE_SHARE_NMEA_SHARE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "contract/gps_fix.h"
#include "engine/gpsd/peer_shares.h"
#include "engine/protocol/fix_store.h"
#include "engine/share/nmea_feed.h"
#include "engine/share/stream_listeners.h"
#include "engine/share/virtual_port.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace kvgps {

// Connections one stream serves at once.
constexpr size_t kMaxStreamClients = 16;
// A stream reader that stopped reading for this long is not coming back.
constexpr int64_t kStalledStreamReaderMs = 20000;

class NmeaShare final : public FixObserver {
 public:
  struct Options {
    int virtual_ports = 0;    // 0..kMaxVirtualPorts
    bool tcp = false;         // a stream on 127.0.0.1
    uint16_t tcp_port = 0;    // its port; 0 lets the system choose (tests)
    std::string socket_path;  // a stream on this Unix socket; empty: none
  };

  // Opens what `options` asks for and starts the thread. What cannot be
  // opened is left out and said in `problems`, one line each; null only
  // when nothing at all could be opened (or nothing was asked).
  static std::unique_ptr<NmeaShare> Start(const Options& options,
                                          std::vector<std::string>* problems);

  // Closes every port and connection, removes the runtime links and the
  // socket file, and ends the thread.
  ~NmeaShare();
  NmeaShare(const NmeaShare&) = delete;
  NmeaShare& operator=(const NmeaShare&) = delete;

  // A receiver starts (or none runs any more): what it sends is judged
  // afresh. From the engine's thread, while no device feeds the store.
  void Restart() EXCLUDES(mutex_);

  // The TCP port served, 0 without the TCP stream.
  uint16_t tcp_port() const { return tcp_port_; }
  // The terminals of the ports opened, in index order.
  std::vector<std::string> terminals() const;
  // Epochs port `index` dropped for a reader that did not keep up. From
  // any thread; the count is read on the share's thread.
  uint64_t dropped(int index) EXCLUDES(mutex_);

  // FixObserver, from the receiver's reader thread.
  void FixStored(const GPSFix& fix, const SkyView& sky) override EXCLUDES(mutex_);
  void SentenceReceived(std::string_view sentence) override EXCLUDES(mutex_);

 private:
  struct Client;
  struct Listener {
    UniqueFd fd;
    bool unix_socket = false;
    PeerShares shares{kMaxStreamClients, kMaxStreamClients / 2};
    bool starved = false;  // a connection waits for a free descriptor
  };

  NmeaShare() = default;
  bool Begin();

  // Queues `lines` for the thread and wakes it when it sleeps.
  void Post(std::string&& lines) REQUIRES(mutex_);

  void Run();
  void Drain() EXCLUDES(mutex_);
  void Broadcast(const std::string& lines);
  void Accept(size_t listener);
  void ServeClient(uint64_t id, uint32_t events);
  void Flush(uint64_t id, Client& client);
  void Close(uint64_t id);
  // Retries the starved listeners and closes the stalled readers; the
  // timer runs while there is either.
  void OnTimer();
  void ArmTimer();

  std::vector<std::unique_ptr<VirtualPort>> ports_;
  Listener listeners_[2];  // TCP, Unix socket
  uint16_t tcp_port_ = 0;
  std::string socket_path_;
  SocketFile socket_file_;
  UniqueFd epoll_;
  UniqueFd wake_;  // eventfd: lines wait, or the share ends
  UniqueFd timer_;  // timerfd: see OnTimer
  bool timing_ = false;
  std::thread thread_;

  Mutex mutex_;
  NmeaFeed feed_ GUARDED_BY(mutex_);
  std::string scratch_ GUARDED_BY(mutex_);
  std::deque<std::string> inbox_ GUARDED_BY(mutex_);
  bool woken_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<uint64_t> dropped_ GUARDED_BY(mutex_);  // per port, as last counted

  // Everything below belongs to the share's thread.
  std::unordered_map<uint64_t, std::unique_ptr<Client>> clients_;
  uint64_t next_id_ = 0;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SHARE_NMEA_SHARE_H_
