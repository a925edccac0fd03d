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

// Whether the terminal is as MakeRaw leaves it.
bool IsRaw(int fd) {
  termios now, raw;
  if (tcgetattr(fd, &now) != 0) return true;  // nothing to mend that can be mended
  raw = now;
  cfmakeraw(&raw);
  return now.c_iflag == raw.c_iflag && now.c_oflag == raw.c_oflag &&
         now.c_lflag == raw.c_lflag && now.c_cflag == raw.c_cflag &&
         now.c_cc[VMIN] == raw.c_cc[VMIN] && now.c_cc[VTIME] == raw.c_cc[VTIME];
}

}  // namespace

std::unique_ptr<VirtualPort> VirtualPort::Open(int index, std::string* error,
                                               std::string* home_error) {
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
  const std::string path = VirtualPortPath(index);
  if (!OwnFolder(dev)) {
    *home_error = path + " is not made: " + dev + " is no folder of ours alone; the port is at " +
                  link;
  } else {
    char current[4096];
    const ssize_t n = readlink(path.c_str(), current, sizeof current);
    if ((n < 0 || std::string(current, static_cast<size_t>(n)) != link) &&
        !PlaceLink(link, path, home_error)) {
      *home_error += "; the port is at " + link;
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

void VirtualPort::Reset() {
  if (written_) {
    // What is queued on the terminal's side can only be flushed from there;
    // opening it for that moment looks like a reader to nobody.
    UniqueFd slave(open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (slave) tcflush(slave.get(), TCIOFLUSH);
    out_.Clear();
    written_ = false;
  }
  // The settings belong to the terminal, not to the reader that made them:
  // a reader that left canonical mode and echo behind would hand the next
  // one changed lines and its own input back. The master's side sets them
  // without an open that would look like a reader.
  if (!IsRaw(master_.get())) MakeRaw(master_.get());
}

void VirtualPort::Send(const std::string& lines) {
  if (!HasReader()) {
    Reset();
    return;
  }
  out_.Append(lines);
  Write();
}

void VirtualPort::Service() {
  if (!HasReader()) {
    Reset();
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
