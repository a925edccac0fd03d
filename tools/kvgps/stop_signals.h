// Lets long-running commands end cleanly: SIGINT, SIGTERM and SIGHUP become
// a request to stop, so the command detaches from the engine before it
// exits. (A client that dies attached keeps its engine slot, and keeps a
// non-persistent engine alive, until the engine ends.)
//
// Make it before connecting: the signals are blocked in the calling thread
// and in every thread started later, and read from a signalfd, so no call
// is ever interrupted half-way.
#ifndef KVGPS_TOOLS_KVGPS_STOP_SIGNALS_H_
#define KVGPS_TOOLS_KVGPS_STOP_SIGNALS_H_

#include "platform/unique_fd.h"

namespace kvgps {

class StopSignals {
 public:
  StopSignals();
  // The signals stay blocked: one that arrives now still must not kill the
  // process before it has finished detaching.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits `ms` milliseconds (0: just looks); false once a stop was asked
  // for.
  bool Wait(int ms);

 private:
  UniqueFd fd_;  // the signalfd
  bool stopped_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_STOP_SIGNALS_H_
