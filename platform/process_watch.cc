#include "platform/process_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/message_loop.h"

namespace kvgps {

namespace {

int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd is readable exactly when its process has ended. Asked afresh, so
// that only the kernel's word frees anything.
bool HasEnded(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace

std::unique_ptr<ProcessWatch> ProcessWatch::Start(pid_t pid, std::function<void()> on_exit) {
  if (pid <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  std::shared_ptr<MessageLoop> loop = MessageLoop::Current();
  if (!loop) return nullptr;
  UniqueFd pidfd(OpenPidfd(pid));
  if (!pidfd) return nullptr;
  std::unique_ptr<ProcessWatch> watch(new ProcessWatch(std::move(pidfd), std::move(on_exit)));
  watch->token_ = loop->WatchReadable(watch->pidfd_.get(), &ProcessWatch::OnReadable, watch.get());
  if (watch->token_ == 0) return nullptr;
  watch->loop_ = loop;
  return watch;
}

ProcessWatch::ProcessWatch(UniqueFd pidfd, std::function<void()> on_exit)
    : pidfd_(std::move(pidfd)), on_exit_(std::move(on_exit)) {}

ProcessWatch::~ProcessWatch() { StopWatching(); }

void ProcessWatch::StopWatching() {
  if (token_ == 0) return;
  // A loop that is gone (its thread ended) has forgotten the descriptor.
  if (auto loop = loop_.lock()) loop->StopWatching(token_);
  token_ = 0;
}

void ProcessWatch::OnReadable(void* context) {
  auto* watch = static_cast<ProcessWatch*>(context);
  if (!HasEnded(watch->pidfd_.get())) return;
  // The descriptor stays readable: watch it no more. The callback may
  // destroy the watch, so it runs from a copy of its own.
  watch->StopWatching();
  std::function<void()> on_exit = std::move(watch->on_exit_);
  on_exit();
}

}  // namespace kvgps
