// One virtual serial port: a pseudo-terminal the engine writes NMEA into,
// under a name that stays the same from one engine run to the next.
//
// The terminal's own name (/dev/pts/N) changes with every run, so the port
// is reached through two links (contract/virtual_ports.h): ttyGPS<n> in the
// engine's private runtime folder points at the terminal of this run, and
// $KVGPS_HOME/dev/ttyGPS<n> points at that link. A program configured with
// the home's path opens the current terminal every time.
//
// The engine never waits for a reader. Writes are non-blocking; what a
// reader leaves unread stays in the terminal's buffer until that is full,
// then in a small queue whose oldest epochs are dropped and counted. While
// no program has the port open nothing is written at all: a terminal
// nobody reads keeps what it was given, and the next program to open it
// would read that stale data first, so whatever a reader left behind when
// it closed is discarded, and the terminal put back in raw mode, before the
// port is used again.
//
// What a reader writes into the port is read and thrown away: it never
// reaches the receiver, and a reader that talks to its device cannot fill
// the terminal and stall itself.
#ifndef KVGPS_ENGINE_SHARE_VIRTUAL_PORT_H_
#define KVGPS_ENGINE_SHARE_VIRTUAL_PORT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "contract/virtual_ports.h"
#include "engine/gpsd/out_queue.h"
#include "platform/unique_fd.h"

namespace kvgps {

class VirtualPort {
 public:
  // Opens a pseudo-terminal in raw mode and links it under port `index`'s
  // names. Null, with the reason in `error`, when no terminal can be had or
  // the runtime link cannot be made. A home whose dev folder is not ours
  // alone gets no link there (nor does a home whose link path holds
  // something else): the port is still served under the runtime folder's
  // name, and `home_error` says why the home's path does not lead to it.
  static std::unique_ptr<VirtualPort> Open(int index, std::string* error,
                                           std::string* home_error);

  // Removes the runtime link, which would otherwise lead to whatever
  // terminal gets this one's number next; the home's link stays.
  ~VirtualPort();
  VirtualPort(const VirtualPort&) = delete;
  VirtualPort& operator=(const VirtualPort&) = delete;

  // Queues `lines` (whole lines) and writes what the terminal takes now.
  void Send(const std::string& lines);
  // The terminal has room again, or its reader wrote: writes what waits.
  void Service();

  // The descriptor to watch for room and for a reader's writes.
  int fd() const { return master_.get(); }
  int index() const { return index_; }
  // The terminal of this run (/dev/pts/N).
  const std::string& terminal() const { return terminal_; }
  // Epochs dropped because a reader did not keep up.
  uint64_t dropped() const { return out_.dropped(); }

 private:
  VirtualPort(int index, UniqueFd master, std::string terminal, std::string link);

  // True while some program has the terminal open.
  bool HasReader() const;
  // Reads and discards what a reader wrote.
  void DiscardInput();
  // Throws away what a reader that closed left unread, and the terminal
  // settings it made; for a port without a reader.
  void Reset();
  // Writes what waits, with a reader present.
  void Write();

  const int index_;
  UniqueFd master_;
  const std::string terminal_;
  const std::string link_;  // the runtime folder's link
  OutQueue out_;
  bool written_ = false;  // written since the port was last found without a reader
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SHARE_VIRTUAL_PORT_H_
