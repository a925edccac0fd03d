// The lines waiting to go to one client of a stream: a JSON client, a
// reader of the NMEA stream or of a virtual serial port.
//
// A client that reads slower than the receiver talks must never hold up
// the engine or the other clients, and must not make the engine keep an
// unbounded backlog for it either. The queue holds whole groups of lines
// (what one event produced) up to a byte bound; past the bound the oldest
// groups not yet begun are dropped, so a slow client loses old reports and
// catches up with the newest.
#ifndef KVGPS_ENGINE_GPSD_OUT_QUEUE_H_
#define KVGPS_ENGINE_GPSD_OUT_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace kvgps {

class OutQueue {
 public:
  explicit OutQueue(size_t limit) : limit_(limit) {}

  // Queues `lines` (complete lines) as one group, then drops the oldest
  // untouched groups while more than the limit is held. A group larger
  // than the limit alone is still kept whole: it is the newest news.
  void Append(std::string lines);

  enum class SendResult {
    kDrained,  // everything went out
    kPending,  // the socket is full; wait until it is writable
    kFailed,   // the connection is gone
  };
  // Sends as much as the socket `fd` takes without blocking.
  SendResult SendTo(int fd) { return Drain(fd, /*socket=*/true); }
  // The same for a descriptor that is no socket (a pseudo-terminal), which
  // must have been opened non-blocking.
  SendResult WriteTo(int fd) { return Drain(fd, /*socket=*/false); }

  // Forgets everything held, as if sent.
  void Clear();

  bool empty() const { return groups_.empty(); }
  size_t bytes() const { return bytes_; }
  // Groups dropped since the queue was made.
  uint64_t dropped() const { return dropped_; }

 private:
  SendResult Drain(int fd, bool socket);

  const size_t limit_;
  std::deque<std::string> groups_;
  size_t front_sent_ = 0;  // bytes of the front group already sent
  size_t bytes_ = 0;       // bytes held, sent ones of the front group included
  uint64_t dropped_ = 0;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_OUT_QUEUE_H_
