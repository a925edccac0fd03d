// The daemons the side-by-side benchmark starts, and what starting them
// takes: a program found on the path, a free loopback port, a shared
// memory key nobody else uses.
//
// A daemon is a child the benchmark owns, so that none outlives it: the
// object's end stops and reaps it, and a benchmark that dies takes its
// daemons with it, by a signal or by SIGKILL alike. For that a daemon
// cannot rely on the kernel's parent-death signal, which a daemon started
// as root loses when it gives up its privileges; a guard process, which
// keeps them, waits on a pipe only the benchmark holds open and kills the
// daemon when the pipe closes. Either way the System V shared memory the
// daemon made goes with it.
#ifndef KVGPS_BENCH_GPSD_DAEMON_H_
#define KVGPS_BENCH_GPSD_DAEMON_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kvgps::bench {

class Daemon {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts the program at `argv[0]` with `argv`, the benchmark's
  // environment plus `extra_env`, and its output going to `log_path`.
  Daemon(const std::vector<std::string>& argv, const Environment& extra_env,
         const std::string& log_path);
  // Stops it if it still runs.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  pid_t pid() const { return pid_; }
  // False once it has ended (it is reaped then).
  bool Running();
  // SIGTERM, then SIGKILL after two seconds; reaps it and removes its
  // shared memory.
  void Stop();

 private:
  // Ends the guard before the daemon is reaped, so that it never kills a
  // process that took the daemon's number.
  void EndGuard();

  pid_t pid_ = -1;
  pid_t guard_ = -1;
  int guard_pipe_ = -1;  // the end whose closing sets the guard off
};

// The path of the program `name` on PATH or in the system's program
// folders; empty when there is none.
std::string FindProgram(const std::string& name);

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool PortAccepts(int port);

// A System V IPC key that no shared memory segment has.
int UnusedSegmentKey();

// Removes the shared memory segments that process `pid` created and
// nobody holds any longer; how many.
int RemoveSegmentsCreatedBy(pid_t pid);

}  // namespace kvgps::bench

#endif  // KVGPS_BENCH_GPSD_DAEMON_H_
