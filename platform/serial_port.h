// Serial ports opened by their COM name, with the platform's comm state and
// time-outs mapped onto termios.
//
// "COM3:" is the "Name" of an entry of "Drivers\Active" (see
// platform/active_drivers.h); opening it opens that entry's "DevicePath".
// What the callers can rely on:
//  - A port is opened exclusively: a second open of a port that this or
//    another program holds (flock, or the tty's exclusive mode) fails with
//    ERROR_ACCESS_DENIED.
//  - A name without an entry, an entry without a path, and a path that does
//    not exist fail with ERROR_DEV_NOT_EXIST; a path that is not a terminal
//    is refused the same way, so no other file is ever written to.
//  - The port is raw, as every port of the platform is: no echo, no line
//    editing, no translation of CR or LF, no software flow control, the
//    modem lines do not hang it up. Speed, character size, parity, stop bits
//    and hardware flow control stay as the port had them until
//    SetCommState changes them.
//  - A port whose device goes away (cable pulled, the other end of a pseudo
//    terminal closed) fails its reads with ERROR_DEVICE_NOT_CONNECTED at
//    once and every time; it never reports an endless stream of empty reads.
#ifndef KVGPS_PLATFORM_SERIAL_PORT_H_
#define KVGPS_PLATFORM_SERIAL_PORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/types.h"
#include "platform/unique_fd.h"

namespace kvgps {

constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_COUNTER_TIMEOUT = 1121;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// The comm state fields the platform maps onto termios.
constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t TWOSTOPBITS = 2;

struct DCB {
  DWORD BaudRate;    // one of the rates below; others are refused
  bool fParity;      // check the parity of received characters
  uint8_t ByteSize;  // 5..8
  uint8_t Parity;    // NOPARITY, ODDPARITY, EVENPARITY
  uint8_t StopBits;  // ONESTOPBIT, TWOSTOPBITS
};

// Rates a port accepts: 300 to 115200 in the usual steps, and 230400.
bool IsSupportedBaudRate(DWORD baud);

// Read time-outs: a read answers at once with what has arrived; when
// nothing has, it waits for the first byte at most ReadTotalTimeoutConstant
// ms (plus ReadTotalTimeoutMultiplier per byte asked for, unless that is
// MAXDWORD) and then answers what arrived, possibly nothing. With all three
// read values 0 it waits without limit; with ReadIntervalTimeout MAXDWORD
// and both others 0 it never waits.
// Write time-outs: a write may take WriteTotalTimeoutMultiplier ms per byte
// plus WriteTotalTimeoutConstant ms (both 0: no limit) before it fails with
// ERROR_TIMEOUT.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

class SerialPort {
 public:
  // Opens the port `name` ("COM3:") for reading and writing, after bringing
  // "Drivers\Active" up to date. Null with the last error set on failure.
  static std::unique_ptr<SerialPort> Open(std::u16string_view name);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool GetCommState(DCB* dcb) const;
  // Applies the DCB's fields; a rate, size, parity or stop-bit value the
  // port cannot take fails with ERROR_INVALID_PARAMETER and changes nothing.
  bool SetCommState(const DCB& dcb);
  bool SetCommTimeouts(const COMMTIMEOUTS& timeouts);

  // Reads up to `capacity` bytes under the time-outs. A time-out is no
  // failure: the answer is true with *got = 0. When `wake_fd` (optional)
  // becomes readable, a waiting read ends as a time-out would and a waiting
  // write fails with ERROR_OPERATION_ABORTED; that is how another thread
  // hurries a reader that it wants to stop.
  bool Read(void* buffer, DWORD capacity, DWORD* got, int wake_fd = -1);
  // Writes all `size` bytes or fails; *written tells how many went out.
  bool Write(const void* data, DWORD size, DWORD* written, int wake_fd = -1);

  // The host device this port opened.
  const std::string& path() const { return path_; }

 private:
  SerialPort(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // Waits until the port is ready for `events` (POLLIN or POLLOUT); -1 ms
  // waits without limit. False on a time-out or wake; a hang-up counts as
  // ready, so the read or write that follows reports it.
  bool WaitFor(short events, int timeout_ms, int wake_fd, bool* woken);

  UniqueFd fd_;
  std::string path_;
  COMMTIMEOUTS timeouts_{};
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_SERIAL_PORT_H_
