#include "tools/kvgps/service_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/unique_fd.h"

namespace kvgps {

namespace {

// The JSON service greets every client at once; loopback is quick.
constexpr int kGreetingWaitMs = 2000;
constexpr char kNotListening[] = "not listening";

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A connection to TCP `port` of 127.0.0.1; an empty one when refused.
UniqueFd ConnectLoopback(uint16_t port) {
  // A failed socket call and a refused connect both give the empty descriptor.
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in addr = Loopback(port);
  if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return UniqueFd();
  }
  return fd;
}

// Why nothing listens on `port`, as binding it (and letting go at once)
// tells: taken on another address, or not to be had by this user.
std::string WhyNotListening(uint16_t port) {
  // SO_REUSEADDR keeps a port with only closing connections from counting as taken. If bind still
  // fails, errno tells why: for example, the port is held on another address, or it is below 1024
  // and not allowed to this user. If bind succeeds, nothing holds the port, so the service is
  // simply not running.
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (fd) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in addr = Loopback(port);
  if (!fd || bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::string(kNotListening) + ": " + std::strerror(errno);
  }
  return std::string(kNotListening) + " (the engine reads the setting when it starts)";
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
}

}  // namespace

std::string JsonServiceState(uint16_t port) {
  UniqueFd fd = ConnectLoopback(port);
  if (!fd) return WhyNotListening(port);
  char greeting[1024] = {};
  pollfd wait = {fd.get(), POLLIN, 0};
  // Waits up to kGreetingWaitMs for the greeting. A timeout or poll error makes n -1, which is
  // reported as another program holding the port.
  const ssize_t n = poll(&wait, 1, kGreetingWaitMs) == 1
                        ? read(fd.get(), greeting, sizeof greeting - 1)
                        : -1;
  if (n > 0 && std::strstr(greeting, "\"class\":\"VERSION\"") && std::strstr(greeting, "kvgpseng")) {
    return "listening";
  }
  return std::string(kNotListening) + ": another program holds the port";
}

std::string NmeaTcpState(uint16_t port) {
  return ConnectLoopback(port) ? std::string("listening") : WhyNotListening(port);
}

std::string NmeaSocketState(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, which the zeroed addr still holds after the
  // copy.
  if (path.size() >= sizeof addr.sun_path) return std::string(kNotListening) + ": path too long";
  std::memcpy(addr.sun_path, path.data(), path.size());
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    return "listening";
  }
  // Saved before SocketPathProblem, whose stat and access calls can overwrite errno.
  const int connect_error = errno;
  const std::string problem = SocketPathProblem(path);
  return std::string(kNotListening) + ": " +
         (problem.empty() ? std::strerror(connect_error) : problem);
}

std::string SocketPathProblem(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct stat st;
  // Checked in this order: the folder exists, is a folder, and lets this user create entries in it
  // (write and search); then an existing non-socket at the path blocks the socket. lstat judges a
  // symlink at the path itself, not its target.
  if (stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
  if (access(folder.c_str(), W_OK | X_OK) != 0) return folder + ": " + std::strerror(errno);
  if (lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    return path + " exists and is no socket";
  }
  return "";
}

std::string FolderClosedToOthers(const std::string& path) {
  const std::string folder = FolderOf(path);
  // Every folder from the root down must let others through.
  for (size_t end = 1; end <= folder.size(); ++end) {
    if (end != folder.size() && folder[end] != '/') continue;
    const std::string step = folder.substr(0, end);
    struct stat st;
    if (stat(step.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return step + " (mode " + mode + ")";
    }
  }
  return "";
}

}  // namespace kvgps
