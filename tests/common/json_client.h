// A program at the far end of a TCP connection to a JSON service on the
// loopback address, reading its answers line by line.
#ifndef KVGPS_TESTS_COMMON_JSON_CLIENT_H_
#define KVGPS_TESTS_COMMON_JSON_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "contract/engine_registry.h"
#include "platform/unique_fd.h"
#include "tests/common/write_all.h"

namespace kvgps::testing {

// Long enough for any loaded machine; only a fault ever waits it out.
constexpr int kJsonPatienceMs = 20000;

// A TCP connection to `port` on 127.0.0.1, with the receive buffer set to
// `receive_buffer` bytes first when it is not 0; empty when refused.
inline UniqueFd ConnectLoopback(uint16_t port, int receive_buffer = 0) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (receive_buffer) {
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

// A client at the far end of a TCP connection, reading line by line.
class JsonClient {
 public:
  explicit JsonClient(uint16_t port, int receive_buffer = 0)
      : fd_(ConnectLoopback(port, receive_buffer)) {}
  bool ok() const { return static_cast<bool>(fd_); }

  bool Send(std::string_view text) { return WriteAll(fd_.get(), text.data(), text.size()); }

  // The next line without its CR LF; empty at the end of the connection.
  std::string Line() {
    for (;;) {
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (!Fill()) return "";
    }
  }

  // The next line of class `cls`, skipping others; empty when none comes.
  std::string LineOf(std::string_view cls) {
    const std::string key = "{\"class\":\"" + std::string(cls) + "\"";
    for (std::string line = Line(); !line.empty(); line = Line()) {
      if (line.starts_with(key)) return line;
    }
    return "";
  }

  // Whether the service closed the connection (after whatever it sent).
  bool Closed() {
    while (Fill()) {
    }
    return closed_;
  }

 private:
  bool Fill() {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, kJsonPatienceMs) != 1) return false;
    char buf[65536];
    const ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  UniqueFd fd_;
  std::string buffer_;
  bool closed_ = false;
};

// Whether a socket of `family` can be bound to `port` on the loopback
// address now. A machine without IPv6 counts as free there.
inline bool LoopbackPortBindable(int family, uint16_t port) {
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return family == AF_INET6 && errno == EAFNOSUPPORT;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  return bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EADDRNOTAVAIL;
}

// A TCP port that nobody held on 127.0.0.1 or ::1 a moment ago, for a
// service a test or a bench starts; never the usual daemon's own port, which
// the host's location service may take at any time. 0 when none was found.
inline uint16_t FreeLoopbackPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      continue;
    }
    const uint16_t port = ntohs(addr.sin_port);
    fd = UniqueFd();
    if (port != kDefaultGpsdPort && LoopbackPortBindable(AF_INET, port) &&
        LoopbackPortBindable(AF_INET6, port)) {
      return port;
    }
  }
  return 0;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_JSON_CLIENT_H_
