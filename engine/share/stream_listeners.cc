#include "engine/share/stream_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/gpsd/peer_owner.h"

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
  if (!ClearPath(path, addr, error)) {
    if (error->empty()) *error = path + ": " + std::strerror(errno);
    return UniqueFd();
  }
  UniqueFd fd = StreamSocket(AF_UNIX);
  struct stat st;
  if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      lstat(path.c_str(), &st) != 0) {
    *error = "the NMEA stream cannot listen on " + path + ": " + std::strerror(errno);
    return UniqueFd();
  }
  *made = SocketFile{st.st_dev, st.st_ino};
  // Connecting takes write permission on the socket file.
  if (chmod(path.c_str(), 0666) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
    *error = "the NMEA stream cannot listen on " + path + ": " + std::strerror(errno);
    RemoveNmeaSocket(path, *made);
    return UniqueFd();
  }
  return fd;
}

void RemoveNmeaSocket(const std::string& path, const SocketFile& made) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && st.st_dev == made.dev && st.st_ino == made.ino) {
    unlink(path.c_str());
  }
}

bool PeerIsStranger(int fd, bool unix_socket) {
  if (unix_socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid();
  }
  uid_t owner;
  return !LoopbackPeerOwner(fd, &owner) || owner != geteuid();
}

}  // namespace kvgps
