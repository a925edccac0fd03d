// One JSON client of the engine's service, from its first byte to its last:
// the greeting, its requests and their answers, and what it watches.
//
// The service owns one session per connection and hands it the bytes the
// client sent; everything the session says goes to the caller's string,
// which the service queues for the client. The session keeps no socket.
#ifndef KVGPS_ENGINE_GPSD_CLIENT_SESSION_H_
#define KVGPS_ENGINE_GPSD_CLIENT_SESSION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "contract/gps_fix.h"
#include "engine/protocol/sky_view.h"
#include "engine/gpsd/reports.h"
#include "engine/gpsd/requests.h"
#include "engine/gpsd/watch_state.h"

namespace kvgps {

// What the service knows when it answers. The pointers and views need stay
// valid for the call only.
struct ServiceView {
  std::string_view release;              // VERSION's "release"
  std::string_view rev;                  // VERSION's "rev"
  const ReportDevice* device = nullptr;  // the receiver; null: none configured
  const GPSFix* fix = nullptr;           // the last stored fix; null: none yet
  int64_t nowMs = 0;                     // ms since 1970 UTC, for POLL
  const SkyView* sky = nullptr;          // the whole sky beside `fix`; null: its table
};

class ClientSession {
 public:
  // The VERSION report a client receives as soon as it connects.
  static void Greet(const ServiceView& view, std::string* out);

  // Reads bytes from the client and appends the answers to its requests:
  // VERSION, DEVICES, POLL, or DEVICES and WATCH, or an ERROR for a faulty
  // one. kClose: the client broke the protocol; send what `out` holds and
  // close the connection.
  ReadVerdict Receive(std::string_view bytes, const ServiceView& view, std::string* out);

  // What the client watches; the service passes each stored fix and each
  // sentence through it.
  WatchState& watch() { return watch_; }

 private:
  RequestReader reader_;
  WatchState watch_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_CLIENT_SESSION_H_
