/*
 * Holds a client's pending output as a deque of groups. Append adds a group and trims to the byte
 * limit. Drain sends from the front, resuming mid-group through front_sent_, until the descriptor
 * would block, an error occurs or everything is out.
 */
#include "engine/gpsd/out_queue.h"

#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kvgps {

void OutQueue::Append(std::string lines) {
  if (lines.empty()) return;
  bytes_ += lines.size();
  groups_.push_back(std::move(lines));
  // The front group stays once begun: cutting it would garble a line.
  const size_t keep_front = front_sent_ > 0 ? 1 : 0;
  // With limit 100, unbegun groups of 60 and 50, and a new group of 30, 140 bytes are held, so the
  // 60 is dropped, leaving 80. The newest group is never dropped.
  while (bytes_ > limit_ && groups_.size() > keep_front + 1) {
    auto victim = groups_.begin() + static_cast<std::ptrdiff_t>(keep_front);
    bytes_ -= victim->size();
    groups_.erase(victim);
    ++dropped_;
  }
}

void OutQueue::Clear() {
  groups_.clear();
  front_sent_ = 0;
  bytes_ = 0;
}

OutQueue::SendResult OutQueue::Drain(int fd, bool socket) {
  while (!groups_.empty()) {
    const std::string& front = groups_.front();
    const char* data = front.data() + front_sent_;
    const size_t size = front.size() - front_sent_;
    const ssize_t n = socket ? send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                             : write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? SendResult::kPending : SendResult::kFailed;
    }
    front_sent_ += static_cast<size_t>(n);
    if (front_sent_ == front.size()) {
      bytes_ -= front.size();
      groups_.pop_front();
      front_sent_ = 0;
    }
  }
  return SendResult::kDrained;
}

}  // namespace kvgps
