// One engine of a side-by-side run, in a home of its own, with a client
// window that asks for its position notifications.
//
// A process reaches windows only in the home it names, so each side is a
// child process of the benchmark: it makes a fresh home, writes the
// settings, starts the engine on the benchmark's pseudo terminal, attaches
// its window and then tells the benchmark, over a pipe, when each
// notification came (on the monotonic clock, which the processes share).
// Closing the control pipe, or the benchmark's death, ends the child, and
// with it the engine and the home.
#ifndef KVGPS_BENCH_SHARE_ENGINE_SIDE_H_
#define KVGPS_BENCH_SHARE_ENGINE_SIDE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace kvgps::bench {

class EngineSide {
 public:
  struct Settings {
    std::string receiver_terminal;  // the slave of the benchmark's terminal
    // Engine key values written besides the receiver's.
    std::vector<std::pair<std::u16string, uint32_t>> dwords;
    std::vector<std::pair<std::u16string, std::u16string>> texts;
  };

  // Starts the side and waits until its engine runs the receiver and its
  // window is attached. Null, with the reason in `error`, when that did not
  // happen within `timeout_ms`.
  static std::unique_ptr<EngineSide> Start(const Settings& settings, int timeout_ms,
                                           std::string* error);

  // Ends the child, which stops the engine and removes the home.
  ~EngineSide();
  EngineSide(const EngineSide&) = delete;
  EngineSide& operator=(const EngineSide&) = delete;

  pid_t engine_pid() const { return engine_pid_; }
  const std::string& home() const { return home_; }
  // Readable when notifications were reported.
  int fd() const { return reports_.get(); }

  // Appends the arrival times (monotonic microseconds) of the notifications
  // reported so far. False once the child has gone.
  bool ReadArrivals(std::vector<double>* arrivals);

 private:
  EngineSide() = default;

  pid_t child_ = -1;
  pid_t engine_pid_ = -1;
  std::string home_;
  UniqueFd reports_;  // child to benchmark
  UniqueFd control_;  // benchmark to child; its closing ends the child
};

// How many fixes a side-by-side bench times: its one option, "--fixes=N",
// else `default_fixes`. Answers 0 after printing the usage line for anything
// else.
int FixesToTime(int argc, char** argv, int default_fixes);

}  // namespace kvgps::bench

#endif  // KVGPS_BENCH_SHARE_ENGINE_SIDE_H_
