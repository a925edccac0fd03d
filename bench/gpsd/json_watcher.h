// A client of a JSON location service, as a network program is one: a TCP
// connection to a loopback port that asked for reports with
// ?WATCH={"enable":true,"json":true}; and reads them line by line.
//
// The benchmark wants one thing of each: when the first TPV of each epoch
// reached it. A service may send several TPVs an epoch, the first ones
// still carrying the time of the epoch before; the watcher passes on only
// the first TPV whose time is later than any it saw.
#ifndef KVGPS_BENCH_GPSD_JSON_WATCHER_H_
#define KVGPS_BENCH_GPSD_JSON_WATCHER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace kvgps::bench {

class JsonWatcher {
 public:
  // Connects to 127.0.0.1:`port` and sends the watch request; nullptr when
  // the service refuses or does not listen.
  static std::unique_ptr<JsonWatcher> Start(int port);
  JsonWatcher(const JsonWatcher&) = delete;
  JsonWatcher& operator=(const JsonWatcher&) = delete;

  int fd() const { return fd_.get(); }
  // Complete lines read so far, of any class.
  long lines() const { return lines_; }
  // The time of the latest TPV read, in ms since 1970; -1 before the first.
  int64_t last_tpv_ms() const { return last_time_ms_; }

  // Reads all that has arrived, without waiting. For each TPV with a new
  // time, calls `on_tpv(time_ms, arrival_us)`: the report's time in ms
  // since 1970 and the monotonic time at which the read that completed its
  // line returned. False once the service has closed the connection, or
  // sent a line longer than any report.
  using TpvCallback = std::function<void(int64_t time_ms, double arrival_us)>;
  bool Read(const TpvCallback& on_tpv);

 private:
  explicit JsonWatcher(UniqueFd fd) : fd_(std::move(fd)) {}
  void TakeLine(std::string_view line, double arrival_us, const TpvCallback& on_tpv);

  UniqueFd fd_;
  std::string pending_;  // the start of a line not yet complete
  int64_t last_time_ms_ = -1;
  long lines_ = 0;
};

// The "time" member of a report ("2026-12-13T08:08:20.100Z") in ms since
// 1970, or -1 when the line has none that reads as one.
int64_t ReportTimeMs(std::string_view line);

}  // namespace kvgps::bench

#endif  // KVGPS_BENCH_GPSD_JSON_WATCHER_H_
