// Writes a whole buffer to a socket, for tests that speak the wire format
// by hand.
#ifndef KVGPS_TESTS_COMMON_WRITE_ALL_H_
#define KVGPS_TESTS_COMMON_WRITE_ALL_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace kvgps::testing {

// Writes all of `n` bytes unless the socket refuses or its time-out runs out.
inline bool WriteAll(int fd, const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_WRITE_ALL_H_
