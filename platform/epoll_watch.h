// Adding a descriptor to an epoll set under a token, and changing what it
// is watched for: the two calls every socket-serving thread makes.
#ifndef KVGPS_PLATFORM_EPOLL_WATCH_H_
#define KVGPS_PLATFORM_EPOLL_WATCH_H_

#include <sys/epoll.h>

#include <cstdint>

namespace kvgps {

// Watches `fd` for `events`, reported with `token`; false when epoll refuses.
inline bool Watch(int epoll, int fd, uint64_t token, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = token;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Changes what a watched `fd` is watched for.
inline void Rewatch(int epoll, int fd, uint64_t token, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = token;
  epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
}

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_EPOLL_WATCH_H_
