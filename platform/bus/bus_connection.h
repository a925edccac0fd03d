// One connection to a message bus of the desktop (the system bus or the
// user's session bus) and the one thread that serves it.
//
// The engine's window thread must never wait on another process, and
// sd-bus objects may be used by one thread at a time, so every bus object
// lives on the connection's own thread: work reaches it through Post, runs
// there in order, and reaches the caller's state through what it captures.
// Method calls made there are asynchronous (sd_bus_call_method_async and the
// like); their replies, signal matches, exported objects and timers all
// run on the same thread from the connection's event loop.
//
// A machine without the bus (a server, a container, the test suite) simply
// has no connection: Open answers null and the caller keeps its headless
// behaviour.
//
//   std::unique_ptr<BusConnection> bus = BusConnection::Open(BusConnection::kSystem);
//   if (bus) bus->Post([this](sd_bus* b) { sd_bus_match_signal(b, nullptr, ...); });
//
// Lifetime: callbacks registered on the bus with a context pointer (a
// floating slot) live as long as the connection. Destroy the connection
// before the objects those callbacks reach, or drop their slots on the bus
// thread first (Post followed by Sync).
#ifndef KVGPS_PLATFORM_BUS_BUS_CONNECTION_H_
#define KVGPS_PLATFORM_BUS_BUS_CONNECTION_H_

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace kvgps {

class BusConnection {
 public:
  enum Kind {
    kSystem,   // DBUS_SYSTEM_BUS_ADDRESS, else the system's well-known socket
    kSession,  // DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus
  };
  using Work = std::function<void(sd_bus* bus)>;

  // Connects and starts the bus thread. Null when the bus cannot be reached
  // (no address, nothing listening, or the connection refused); that is the
  // headless case, not an error. Does not wait for the bus to answer.
  static std::unique_ptr<BusConnection> Open(Kind kind);

  // Stops the thread (work still queued is dropped) and closes the
  // connection, without flushing: a bus that has stopped reading must not
  // hold up the caller's exit.
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // Runs `work` on the bus thread, after the work posted before it. Never
  // waits; callable from any thread, the bus thread included.
  void Post(Work work);

  // Waits until everything posted before has run. For owners that must
  // know their callbacks are done (and tests); work on the bus thread only
  // calls asynchronously, so the wait is short. Not from the bus thread.
  void Sync();

  // True on the bus thread.
  bool OnBusThread() const;

  // The event loop the bus is attached to, for timers of work that runs on
  // the bus thread (sd_event_add_time_relative). Bus thread only.
  sd_event* event() const { return event_; }

 private:
  BusConnection(sd_bus* bus, sd_event* event, UniqueFd wake);
  static int OnWake(sd_event_source* source, int fd, uint32_t revents, void* context);
  void Run();

  sd_bus* const bus_;      // owned; used on the bus thread only once it runs
  sd_event* const event_;  // owned
  const UniqueFd wake_;    // an eventfd: posted work is waiting
  Mutex mu_;
  CondVar synced_cv_{&mu_};
  std::deque<Work> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  // The loop has ended (stopped, or failed): nothing posted runs any more,
  // and no Sync may wait for it.
  bool loop_ended_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_BUS_BUS_CONNECTION_H_
