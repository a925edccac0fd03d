// Reads NMEA lines off a descriptor (a virtual port or a stream) as they
// come, and notes when the first byte of each arrived: the moment a
// program reading the port could start on the sentence.
#ifndef KVGPS_BENCH_SHARE_TIMED_LINE_READER_H_
#define KVGPS_BENCH_SHARE_TIMED_LINE_READER_H_

#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace kvgps::bench {

class TimedLineReader {
 public:
  // Called for each whole line, without its CR LF, with the monotonic time
  // in microseconds at which its first byte was read.
  using OnLine = std::function<void(std::string_view line, double first_byte_us)>;

  // Takes `fd`, which must be non-blocking.
  explicit TimedLineReader(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  // Lines read so far.
  long lines() const { return lines_; }

  // Reads everything waiting now. False once the other side has closed.
  bool Read(const OnLine& on_line);

 private:
  UniqueFd fd_;
  std::string line_;
  double line_start_us_ = 0;
  long lines_ = 0;
};

}  // namespace kvgps::bench

#endif  // KVGPS_BENCH_SHARE_TIMED_LINE_READER_H_
