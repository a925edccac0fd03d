// Learning, without polling, that another process has ended.
//
// A watch holds a pidfd of the process, so a pid handed to a later process
// is never mistaken for the one watched. It is served by the message loop of
// the thread that started it: the callback runs on that thread, from its
// loop, once, after the kernel reports the process gone. Destroying the
// watch cancels it; that is allowed from inside the callback.
#ifndef KVGPS_PLATFORM_PROCESS_WATCH_H_
#define KVGPS_PLATFORM_PROCESS_WATCH_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/unique_fd.h"

namespace kvgps {

class MessageLoop;

class ProcessWatch {
 public:
  // Watches process `pid` (> 0) from the calling thread's loop. Null with
  // errno set when it cannot: ESRCH when the process has already ended.
  static std::unique_ptr<ProcessWatch> Start(pid_t pid, std::function<void()> on_exit);

  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

 private:
  ProcessWatch(UniqueFd pidfd, std::function<void()> on_exit);
  static void OnReadable(void* context);
  void StopWatching();

  UniqueFd pidfd_;      // the loop watches it until StopWatching
  uint64_t token_ = 0;  // 0 once the loop no longer watches
  std::weak_ptr<MessageLoop> loop_;
  std::function<void()> on_exit_;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_PROCESS_WATCH_H_
