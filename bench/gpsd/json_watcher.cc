/*
 * Connects to a report service on loopback, asks it to stream JSON reports, and reads them without
 * blocking. Read splits the byte stream into lines and counts every one. For each TPV whose time
 * is newer than the last, it passes that time and the read's return time to a callback. A line cut
 * across reads waits in pending_ until the next call completes it. ReportTimeMs turns a report's
 * time string into milliseconds since 1970.
 */
#include "bench/gpsd/json_watcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench/common/process_measure.h"
#include "tests/common/json_client.h"

namespace kvgps::bench {

namespace {

constexpr std::string_view kWatch = "?WATCH={\"enable\":true,\"json\":true};\n";
// Far above any TPV or SKY line; a line this long is not a report.
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

std::unique_ptr<JsonWatcher> JsonWatcher::Start(int port) {
  UniqueFd fd = testing::ConnectLoopback(static_cast<uint16_t>(port));
  if (!fd || send(fd.get(), kWatch.data(), kWatch.size(), MSG_NOSIGNAL) !=
                 static_cast<ssize_t>(kWatch.size())) {
    return nullptr;
  }
  // Non-blocking is set only after the watch request has gone out, so Read can drain until EAGAIN
  // without stalling the caller's poll loop.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<JsonWatcher>(new JsonWatcher(std::move(fd)));
}

bool JsonWatcher::Read(const TpvCallback& on_tpv) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n == 0) return false;
    // Nothing left to read, or an interrupted call, still means an open connection; any other
    // error is reported as a close.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Every line completed by this chunk shares one arrival time, taken right after recv returns.
    const double arrival_us = MonotonicUs();
    std::string_view chunk(buffer, static_cast<size_t>(n));
    for (size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
      if (pending_.empty()) {
        TakeLine(chunk.substr(0, end), arrival_us, on_tpv);
      } else {
        pending_.append(chunk.substr(0, end));
        TakeLine(pending_, arrival_us, on_tpv);
        pending_.clear();
      }
      chunk.remove_prefix(end + 1);
    }
    pending_.append(chunk);
    // A stream with no newline would grow pending_ without bound; past kMaxLine the connection is
    // given up.
    if (pending_.size() > kMaxLine) return false;
  }
}

void JsonWatcher::TakeLine(std::string_view line, double arrival_us, const TpvCallback& on_tpv) {
  ++lines_;
  if (line.find("\"class\":\"TPV\"") == std::string_view::npos) return;
  const int64_t time_ms = ReportTimeMs(line);
  // Equal or older times are dropped, so a repeated TPV from the epoch before gives no callback; a
  // missing time reads as -1 and never passes.
  if (time_ms <= last_time_ms_) return;
  last_time_ms_ = time_ms;
  on_tpv(time_ms, arrival_us);
}

int64_t ReportTimeMs(std::string_view line) {
  constexpr std::string_view kMember = "\"time\":\"";
  const size_t at = line.find(kMember);
  if (at == std::string_view::npos) return -1;
  std::string_view text = line.substr(at + kMember.size());
  text = text.substr(0, text.find('"'));
  // "YYYY-MM-DDTHH:MM:SS" then an optional fraction, then "Z".
  char copy[40];
  // Twenty characters at least: nineteen up to the seconds, then the Z.
  if (text.size() < 20 || text.size() >= sizeof copy || text.back() != 'Z') return -1;
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  tm t{};
  int consumed = 0;
  // consumed must be 19, so a field with fewer digits than its width, as in "2026-1-13T08:08:20Z",
  // is refused.
  if (sscanf(copy, "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
             &t.tm_min, &t.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return -1;
  }
  int ms = 0;
  if (copy[19] == '.') {
    // Fraction digits weigh 100, 10 and 1 ms; ".5Z" gives 500, and a fourth digit gets weight 0.
    int scale = 100;
    for (const char* p = copy + 20; *p >= '0' && *p <= '9'; ++p, scale /= 10)
      ms += (*p - '0') * scale;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

}  // namespace kvgps::bench
