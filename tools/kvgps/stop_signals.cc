#include "tools/kvgps/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace kvgps {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_.reset(signalfd(-1, &set, SFD_CLOEXEC));
  // Without the descriptor a held-back signal could never end the command;
  // the signals then keep their default effect.
  if (!fd_) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::~StopSignals() = default;

bool StopSignals::Wait(int ms) {
  if (stopped_) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    signalfd_siginfo info;
    if (read(fd_.get(), &info, sizeof info) > 0) stopped_ = true;
  }
  return !stopped_;
}

}  // namespace kvgps
