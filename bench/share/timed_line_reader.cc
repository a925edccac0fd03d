#include "bench/share/timed_line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "bench/common/process_measure.h"

namespace kvgps::bench {

bool TimedLineReader::Read(const OnLine& on_line) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd_.get(), chunk, sizeof chunk);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    // Every byte of one read arrived at the same moment, as far as a reader
    // can tell.
    const double now = MonotonicUs();
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (line_.empty()) line_start_us_ = now;
      if (c != '\n') {
        line_.push_back(c);
        continue;
      }
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      ++lines_;
      on_line(line_, line_start_us_);
      line_.clear();
    }
  }
}

}  // namespace kvgps::bench
