#include "engine/share/virtual_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/home.h"

namespace kvgps {

namespace {

// What a reader may leave unread beyond the terminal's own buffer: some
// seconds of a talkative receiver.
constexpr size_t kPortBacklog = 16 * 1024;

// Points `link` at `target`, replacing whatever link was there in one step
// so that a reader opening the path never finds it missing. Anything at
// `link` that is not a link is left alone.
bool PlaceLink(const std::string& target, const std::string& link, std::string* error) {
  struct stat st;
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = link + " exists and is no link";
    return false;
  }
  const std::string temporary = TemporaryPath(link, getpid());
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0 ||
      rename(temporary.c_str(), link.c_str()) != 0) {
    *error = link + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// A line discipline that passes bytes untouched: with the defaults, the
// reader's terminal would turn CR into LF and echo what it writes.
bool MakeRaw(int fd) {
  termios tio;
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  cfsetspeed(&tio, B4800);  // NMEA 0183's own speed, for readers that show it
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

std::unique_ptr<VirtualPort> VirtualPort::Open(int index, std::string* error) {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  char terminal[64];
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), terminal, sizeof terminal) != 0 || !MakeRaw(master.get())) {
    *error = VirtualPortName(index) + ": no pseudo-terminal: " + std::strerror(errno);
    return nullptr;
  }
  // A terminal whose other side was never opened does not report the
  // hang-up HasReader looks for; one open and close puts it in that state.
  UniqueFd(open(terminal, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const std::string link = VirtualPortRuntimeLink(index);
  if (link.empty()) {
    *error = VirtualPortName(index) + ": no runtime folder: " + RuntimeDirProblem();
    return nullptr;
  }
  if (!PlaceLink(terminal, link, error)) return nullptr;
  // The home's link names the runtime link, which is the same from run to
  // run as long as the home is; it only needs making once.
  const std::string dev = HomeDir() + "/dev";
  if (OwnFolder(dev)) {
    std::string home_error;
    char current[4096];
    const std::string path = VirtualPortPath(index);
    const ssize_t n = readlink(path.c_str(), current, sizeof current);
    if (n < 0 || std::string(current, static_cast<size_t>(n)) != link) {
      PlaceLink(link, path, &home_error);
    }
  }
  return std::unique_ptr<VirtualPort>(new VirtualPort(index, std::move(master), terminal, link));
}

VirtualPort::VirtualPort(int index, UniqueFd master, std::string terminal, std::string link)
    : index_(index),
      master_(std::move(master)),
      terminal_(std::move(terminal)),
      link_(std::move(link)),
      out_(kPortBacklog) {}

VirtualPort::~VirtualPort() {
  char current[4096];
  const ssize_t n = readlink(link_.c_str(), current, sizeof current);
  if (n >= 0 && std::string(current, static_cast<size_t>(n)) == terminal_) unlink(link_.c_str());
}

bool VirtualPort::HasReader() const {
  // The master side hangs up while no descriptor of the terminal is open.
  // A full terminal is not writable, which poll answers with no event at
  // all: only the hang-up says there is no reader.
  pollfd p{master_.get(), POLLOUT, 0};
  return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void VirtualPort::DiscardInput() {
  char sink[1024];
  for (int i = 0; i < 16; ++i) {
    if (read(master_.get(), sink, sizeof sink) <= 0) return;
  }
}

void VirtualPort::DiscardStale() {
  // What is queued on the terminal's side can only be flushed from there;
  // opening it for that moment looks like a reader to nobody.
  UniqueFd slave(open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (slave) tcflush(slave.get(), TCIFLUSH);
  out_.Clear();
  written_ = false;
}

void VirtualPort::Send(const std::string& lines) {
  if (!HasReader()) {
    if (written_) DiscardStale();
    return;
  }
  out_.Append(lines);
  Write();
}

void VirtualPort::Service() {
  if (!HasReader()) {
    if (written_) DiscardStale();
    return;
  }
  Write();
}

void VirtualPort::Write() {
  DiscardInput();
  written_ = true;
  out_.WriteTo(master_.get());
}

}  // namespace kvgps
