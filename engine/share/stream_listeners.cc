#include "engine/share/stream_listeners.h"

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/home.h"

namespace kvgps {

namespace {

UniqueFd StreamSocket(int family) {
  return UniqueFd(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

bool UnixAddress(const std::string& path, sockaddr_un* addr) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Whether a program listens on the socket at `addr`.
bool SomeoneListens(const sockaddr_un& addr) {
  UniqueFd probe = StreamSocket(AF_UNIX);
  if (!probe) return true;  // cannot tell: assume the worst
  // A non-blocking connect to a listener completes or waits in its queue;
  // only a socket nobody listens on refuses.
  const int rc = connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  return rc == 0 || errno != ECONNREFUSED;
}

// Makes room for our socket at `path`, or says why not.
bool ClearPath(const std::string& path, const sockaddr_un& addr, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    *error = path + " exists and is no socket of ours";
    return false;
  }
  if (SomeoneListens(addr)) {
    *error = path + " is in use by another program";
    return false;
  }
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Why another user could put something else at a name in the folder of
// `path` (and so turn what we do there against us); empty when nobody but
// us and root can. A sticky folder lets nobody remove our names, but only
// when its owner, who may remove anything, is us or root.
std::string FolderOthersControl(const std::string& path) {
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return "its folder " + dir + " belongs to " + UserName(st.st_uid);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return "its folder " + dir + " may be written by other users and is not sticky";
  }
  return {};
}

// Binds `fd` to `addr` with a socket file every user may connect to
// (connecting takes write permission on it). The mode is the socket's own,
// set before the file exists: a mode set by path afterwards would follow
// whatever link another program put there meanwhile. The umask, which would
// cut it, is cleared only in a thread of its own, so no other thread's
// files are made under it.
bool BindOpenToAll(int fd, const sockaddr_un& addr) {
  if (fchmod(fd, 0666) != 0) return false;
  int result = -1;
  int error = 0;
  std::thread binder([&] {
    if (unshare(CLONE_FS) != 0) {
      error = errno;
      return;
    }
    umask(0);
    result = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    error = errno;
  });
  binder.join();
  errno = error;
  return result == 0;
}

}  // namespace

UniqueFd ListenNmeaTcp(uint16_t port, std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  UniqueFd fd = StreamSocket(AF_INET);
  const int on = 1;
  // A restarted engine gets its port back while connections of the last
  // one linger in TIME_WAIT; a live listener still keeps it taken.
  if (fd) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), SOMAXCONN) != 0) {
    *error = "the NMEA stream cannot use port " + std::to_string(port) +
             " on 127.0.0.1: " + std::strerror(errno);
    return UniqueFd();
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

UniqueFd ListenNmeaSocket(const std::string& path, SocketFile* made, std::string* error) {
  sockaddr_un addr;
  if (!UnixAddress(path, &addr)) {
    *error = "the NMEA socket path \"" + path + "\" is empty or too long for a socket";
    return UniqueFd();
  }
  if (std::string why = FolderOthersControl(path); !why.empty()) {
    *error = "the NMEA socket " + path + " is refused: " + why;
    return UniqueFd();
  }
  if (!ClearPath(path, addr, error)) {
    if (error->empty()) *error = path + ": " + std::strerror(errno);
    return UniqueFd();
  }
  UniqueFd fd = StreamSocket(AF_UNIX);
  struct stat st;
  if (!fd || !BindOpenToAll(fd.get(), addr) || lstat(path.c_str(), &st) != 0 ||
      listen(fd.get(), SOMAXCONN) != 0) {
    *error = "the NMEA stream cannot listen on " + path + ": " + std::strerror(errno);
    return UniqueFd();
  }
  *made = SocketFile{st.st_dev, st.st_ino};
  return fd;
}

void RemoveNmeaSocket(const std::string& path, const SocketFile& made) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && st.st_dev == made.dev && st.st_ino == made.ino) {
    unlink(path.c_str());
  }
}

}  // namespace kvgps
