/*
 * Child processes that hold raw connections open on a window's socket, and readers of /proc that
 * measure a process meanwhile. Each body connects through ConnectRaw, writes a partial frame or
 * nothing, and answers how many connections it opened. HostilePeer forks, runs the body in the
 * child, passes that count back through a pipe, and keeps the child paused until Release kills it,
 * which closes all its connections together. The /proc readers give a test the engine's memory,
 * CPU time and descriptors while the connections are held.
 */
#include "tests/common/hostile_peers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window.h"
#include "platform/window_table.h"
#include "platform/window_wire.h"
#include "tests/common/write_all.h"

namespace kvgps::testing {

namespace {

// The header announces the largest payload a send may carry, which the peers never send in full,
// so the frame never completes.
wire::Header CopyDataHeader(HWND hwnd) {
  return wire::Header{wire::kMagic,
                      wire::kSend,
                      1,
                      hwnd,
                      WM_COPYDATA,
                      static_cast<uint32_t>(wire::kMaxPayload),
                      0,
                      0};
}

}  // namespace

int ConnectRaw(HWND hwnd, bool nonblocking) {
  std::string path = SocketPathOf(WindowDir(), hwnd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path as long as the field is refused.
  if (path.size() >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int HoldIncompleteCopies(HWND hwnd, int count, size_t bytes) {
  // Sent in 64 KiB pieces: 150000 bytes go out as 65536, 65536 and 18928.
  std::vector<uint8_t> payload(64 * 1024, 0x5A);
  wire::Header h = CopyDataHeader(hwnd);
  int held = 0;
  for (int i = 0; i < count; ++i) {
    int fd = ConnectRaw(hwnd);
    if (fd < 0) continue;
    // A refused connection stops taking bytes; the peer goes on with the next.
    timeval tv{1, 0};
    // A one-second send time-out makes a write on a connection that stopped taking bytes fail
    // instead of blocking the whole body.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = WriteAll(fd, &h, sizeof h);
    for (size_t sent = 0; ok && sent < bytes; sent += payload.size()) {
      ok = WriteAll(fd, payload.data(), std::min(payload.size(), bytes - sent));
    }
    ++held;  // kept open either way, as an attacker would
  }
  return held;
}

int HoldSlowConnections(HWND hwnd, int count) {
  wire::Header h = CopyDataHeader(hwnd);
  int held = 0;
  for (int i = 0; i < count; ++i) {
    int fd = ConnectRaw(hwnd);
    if (fd < 0) continue;
    // Half a header can never be parsed; the result of the write is ignored.
    WriteAll(fd, &h, sizeof h / 2);  // refused once the engine has enough
    ++held;
  }
  return held;
}

int HoldSilentConnections(HWND hwnd, int count) {
  int held = 0;
  // Non-blocking, so a full backlog fails at once; only successful connects are counted, and none
  // of them is closed.
  for (int i = 0; i < count; ++i) held += ConnectRaw(hwnd, true) >= 0;
  return held;
}

HostilePeer::HostilePeer(std::function<int()> body) {
  int report[2];
  // Without a pipe both members stay -1: WaitHolding answers -1 and Release does nothing.
  if (pipe2(report, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(report[0]);
    int held = body();
    (void)!write(report[1], &held, sizeof held);
    for (;;) pause();  // holds on until killed
  }
  // With its own writing end closed, the parent sees end of file if the child dies before
  // reporting, so WaitHolding answers -1 without waiting out its time-out.
  close(report[1]);
  report_fd_ = report[0];
}

HostilePeer::~HostilePeer() {
  Release();
  if (report_fd_ >= 0) close(report_fd_);
}

int HostilePeer::WaitHolding(int timeout_ms) {
  pollfd p{report_fd_, POLLIN, 0};
  int held = -1;
  if (report_fd_ < 0 || poll(&p, 1, timeout_ms) != 1) return -1;
  if (read(report_fd_, &held, sizeof held) != sizeof held) return -1;
  return held;
}

void HostilePeer::Release() {
  if (pid_ <= 0) return;
  // Reaping after SIGKILL means the child's connections are closed by the time Release returns.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at 0 tests for the prefix; stol skips the spaces and stops before " kB", so "VmRSS:
    // 1234 kB" gives 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it do not.
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return -1;
  // Skips the parenthesis and the space after it, so the stream starts at field 3.
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  // utime and stime are fields 14 and 15; the state (field 3) comes first.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

int OpenDescriptors(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

}  // namespace kvgps::testing
