/*
 * Drives a serial device through a POSIX terminal descriptor with the behaviour of the Win32 comm
 * calls: Open resolves the port name to a device path, opens it non-blocking, locks it and puts it
 * in raw mode. GetCommState and SetCommState translate between DCB fields and termios flags
 * through the rate and size tables. SetCommTimeouts only stores the time-outs, which Read and
 * Write turn into poll() waits through WaitFor, and a caller's wake descriptor becoming readable
 * cuts either wait short. Failures set the last error to a Win32 code mapped from errno.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/active_drivers.h"

namespace kvgps {

namespace {

// Each supported baud rate is paired with its termios speed constant; a rate missing here can be
// neither set nor reported.
constexpr struct {
  DWORD baud;
  speed_t speed;
} kRates[] = {
    {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

constexpr struct {
  uint8_t bits;
  tcflag_t flag;
} kSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

// Errors of open(), as the callers of a port open tell them apart.
DWORD OpenError(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case EIO:  // the far end of a pseudo terminal is gone
      return ERROR_DEV_NOT_EXIST;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Errors of read() and write() on an open port.
DWORD IoError(int err) {
  // A vanished device reads as not connected; any other errno reads as a general failure.
  return err == EIO || err == ENODEV || err == ENXIO ? ERROR_DEVICE_NOT_CONNECTED
                                                     : ERROR_GEN_FAILURE;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// poll() takes an int of milliseconds, so longer waits are capped at INT_MAX instead of wrapping
// to a negative value, which would mean waiting forever.
int ClampMs(uint64_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms); }

}  // namespace

bool IsSupportedBaudRate(DWORD baud) {
  for (const auto& rate : kRates) {
    if (rate.baud == baud) return true;
  }
  return false;
}

std::unique_ptr<SerialPort> SerialPort::Open(std::u16string_view name) {
  RefreshActiveDrivers();
  std::string path = DevicePathOf(name);
  // An empty path means no device answers to the name after the driver refresh.
  if (path.empty()) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return nullptr;
  }
  // Non-blocking: an open must not wait for a modem's carrier, and reads
  // and writes wait in poll() under the time-outs.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    SetLastError(OpenError(errno));
    return nullptr;
  }
  auto refuse = [](DWORD error) {
    SetLastError(error);
    return nullptr;
  };
  // Only terminals are ports; a regular file or another kind of device at that path is reported as
  // absent.
  if (!isatty(fd.get())) return refuse(ERROR_DEV_NOT_EXIST);
  // A non-blocking exclusive flock makes a port that another process has locked fail at once with
  // access denied, instead of waiting.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return refuse(ERROR_ACCESS_DENIED);
  // Also keep out programs that do not lock (a root process still gets in,
  // but then the lock above already told us).
  ioctl(fd.get(), TIOCEXCL);
  termios t;
  if (tcgetattr(fd.get(), &t) != 0) return refuse(ERROR_GEN_FAILURE);
  // Raw mode: no break, parity-mark, CR/NL or software flow-control handling on input, no output
  // processing, and no echo, line editing or signals, so bytes pass through unchanged.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CLOCAL ignores the modem status lines and CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd.get(), TCSANOW, &t) != 0) return refuse(ERROR_GEN_FAILURE);
  return std::unique_ptr<SerialPort>(new SerialPort(std::move(fd), std::move(path)));
}

SerialPort::~SerialPort() {
  // Lifts the exclusive mode set in Open.
  ioctl(fd_.get(), TIOCNXCL);
  // The close would otherwise wait up to the driver's closing time (30 s on
  // a UART) for output that a stalled receiver never takes.
  tcflush(fd_.get(), TCOFLUSH);
}

bool SerialPort::GetCommState(DCB* dcb) const {
  termios t;
  if (tcgetattr(fd_.get(), &t) != 0) return Fail(IoError(errno));
  *dcb = DCB{};
  for (const auto& rate : kRates) {
    if (rate.speed == cfgetospeed(&t)) dcb->BaudRate = rate.baud;
  }
  for (const auto& size : kSizes) {
    if (size.flag == (t.c_cflag & CSIZE)) dcb->ByteSize = size.bits;
  }
  // fParity reports input parity checking (INPCK), while Parity reports the parity generated on
  // the line.
  dcb->fParity = (t.c_iflag & INPCK) != 0;
  dcb->Parity = (t.c_cflag & PARENB) == 0   ? NOPARITY
                : (t.c_cflag & PARODD) != 0 ? ODDPARITY
                                            : EVENPARITY;
  dcb->StopBits = (t.c_cflag & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
  return true;
}

bool SerialPort::SetCommState(const DCB& dcb) {
  termios t;
  if (tcgetattr(fd_.get(), &t) != 0) return Fail(IoError(errno));
  const auto* rate = std::find_if(std::begin(kRates), std::end(kRates),
                                  [&](const auto& r) { return r.baud == dcb.BaudRate; });
  const auto* size = std::find_if(std::begin(kSizes), std::end(kSizes),
                                  [&](const auto& s) { return s.bits == dcb.ByteSize; });
  // Everything is checked before any flag changes, so a bad DCB leaves the port as it was. Mark
  // and space parity and 1.5 stop bits are refused.
  if (rate == std::end(kRates) || size == std::end(kSizes) || dcb.Parity > EVENPARITY ||
      (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  cfsetispeed(&t, rate->speed);
  cfsetospeed(&t, rate->speed);
  // Size, parity and stop-bit flags are cleared before being set anew, so a change from 8N2 to 7E1
  // leaves no stale CSTOPB behind.
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | size->flag;
  if (dcb.Parity != NOPARITY) t.c_cflag |= PARENB;
  if (dcb.Parity == ODDPARITY) t.c_cflag |= PARODD;
  if (dcb.StopBits == TWOSTOPBITS) t.c_cflag |= CSTOPB;
  if (dcb.fParity) {
    t.c_iflag |= INPCK;
  } else {
    t.c_iflag &= ~INPCK;
  }
  if (tcsetattr(fd_.get(), TCSANOW, &t) != 0) return Fail(IoError(errno));
  return true;
}

bool SerialPort::SetCommTimeouts(const COMMTIMEOUTS& timeouts) {
  // The time-outs are only stored; Read and Write consult timeouts_ on each call, so a change
  // applies from the next call.
  timeouts_ = timeouts;
  return true;
}

bool SerialPort::WaitFor(short events, int timeout_ms, int wake_fd, bool* woken) {
  using Clock = std::chrono::steady_clock;
  // The deadline lets a poll() interrupted by a signal resume with only the time left: with 1000
  // ms asked and 300 ms gone, the retry waits 700 ms. A negative timeout_ms waits without limit
  // and skips this recomputation.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd fds[2] = {{fd_.get(), events, 0}, {wake_fd, POLLIN, 0}};
    int r = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (r < 0 && errno == EINTR) {
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      continue;
    }
    // Zero means the time ran out; a poll() error also ends the wait. Both answer false and leave
    // *woken untouched.
    if (r <= 0) return false;
    // A ready wake descriptor takes precedence over a port that is ready at the same time.
    if (wake_fd >= 0 && fds[1].revents != 0) {
      *woken = true;
      return false;
    }
    // Any event on the port, including an error or hang-up, counts as ready, and the following
    // read or write then reports the error.
    return fds[0].revents != 0;
  }
}

bool SerialPort::Read(void* buffer, DWORD capacity, DWORD* got, int wake_fd) {
  *got = 0;
  if (capacity == 0) return true;
  const COMMTIMEOUTS& t = timeouts_;
  int wait_ms;
  // A MAXDWORD interval with zero totals returns at once with whatever is buffered; all zeros wait
  // without limit for the first byte.
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    wait_ms = 0;
  } else if (t.ReadIntervalTimeout == 0 && t.ReadTotalTimeoutMultiplier == 0 &&
             t.ReadTotalTimeoutConstant == 0) {
    wait_ms = -1;
  } else {
    // Otherwise the wait is the constant plus the multiplier per requested byte, for example 100 +
    // 10 × 64 = 740 ms for 64 bytes. A MAXDWORD multiplier adds nothing, and the interval time-out
    // plays no part here.
    uint64_t ms = t.ReadTotalTimeoutConstant;
    if (t.ReadTotalTimeoutMultiplier != MAXDWORD) {
      ms += uint64_t{t.ReadTotalTimeoutMultiplier} * capacity;
    }
    wait_ms = ClampMs(ms);
  }
  bool waited = false;
  for (;;) {
    ssize_t n = read(fd_.get(), buffer, capacity);
    if (n > 0) {
      *got = static_cast<DWORD>(n);
      return true;
    }
    // End of file on a terminal: its line was hung up.
    if (n == 0) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Fail(IoError(errno));
    bool woken = false;
    // There is at most one wait. A second EAGAIN, a zero wait, a time-out or a wake all answer
    // success with *got still 0.
    if (waited || wait_ms == 0 || !WaitFor(POLLIN, wait_ms, wake_fd, &woken)) return true;
    waited = true;
  }
}

bool SerialPort::Write(const void* data, DWORD size, DWORD* written, int wake_fd) {
  using Clock = std::chrono::steady_clock;
  *written = 0;
  // The total write limit is the multiplier per byte plus the constant, for example 2 × 100 + 50 =
  // 250 ms. A limit of zero means no limit.
  const uint64_t limit_ms =
      uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * size + timeouts_.WriteTotalTimeoutConstant;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (*written < size) {
    // The loop repeats over partial writes until every byte is taken.
    ssize_t n = write(fd_.get(), bytes + *written, size - *written);
    if (n > 0) {
      *written += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Fail(IoError(errno));
    int wait_ms = -1;
    if (limit_ms != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Bytes already written stay counted in *written when the limit runs out.
      if (left.count() <= 0) return Fail(ERROR_TIMEOUT);
      wait_ms = ClampMs(static_cast<uint64_t>(left.count()));
    }
    bool woken = false;
    if (!WaitFor(POLLOUT, wait_ms, wake_fd, &woken)) {
      // A wake aborts the write; any other end of the wait without room for output is reported as
      // a time-out.
      return Fail(woken ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT);
    }
  }
  return true;
}

}  // namespace kvgps
