#include "platform/named_mutex.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/home.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace kvgps {

class NamedMutex {
 public:
  explicit NamedMutex(UniqueFd lock_file) : fd(std::move(lock_file)) {}
  const UniqueFd fd;
};

namespace {

constexpr off_t kExistenceByte = 0;
constexpr off_t kOwnershipByte = 1;

// Record locks have no timed wait, so a bounded wait retries, with pauses
// that grow to this, and ends as soon as the lock is free.
constexpr long kLongestRetryPauseNs = 8 * 1000 * 1000;

// One open-file-description record lock on one byte; F_UNLCK releases.
bool SetLock(int fd, off_t byte, short type, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

NamedMutex* CreateMutexW(std::u16string_view name) {
  if (name.empty() || name.find(u'/') != std::u16string_view::npos ||
      name.find(u'\0') != std::u16string_view::npos) {
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  std::string dir = RuntimeDir();
  if (dir.empty()) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  std::string path = dir + "/mutex-" + ToUtf8(name);
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return SetLastError(ErrorFromErrno(errno)), nullptr;
  bool first = SetLock(fd.get(), kExistenceByte, F_WRLCK, false);
  // From exclusive this is an atomic downgrade; otherwise it waits out
  // another creator's brief exclusive hold.
  if (!SetLock(fd.get(), kExistenceByte, F_RDLCK, true)) {
    return SetLastError(ErrorFromErrno(errno)), nullptr;
  }
  SetLastError(first ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return new NamedMutex(std::move(fd));
}

bool LockMutex(NamedMutex* mutex, bool wait) {
  if (!mutex) return SetLastError(ERROR_INVALID_HANDLE), false;
  if (SetLock(mutex->fd.get(), kOwnershipByte, F_WRLCK, wait)) return true;
  int err = errno;
  SetLastError(err == EAGAIN || err == EACCES ? ERROR_TIMEOUT : ErrorFromErrno(err));
  return false;
}

bool LockMutexWithin(NamedMutex* mutex, DWORD timeout_ms) {
  // The real clock, not the tick count a test may have stopped.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  long pause_ns = 250 * 1000;
  for (;;) {
    if (LockMutex(mutex, false)) return true;
    if (GetLastError() != ERROR_TIMEOUT || std::chrono::steady_clock::now() >= end) return false;
    timespec pause{0, pause_ns};
    nanosleep(&pause, nullptr);
    if (pause_ns < kLongestRetryPauseNs) pause_ns *= 2;
  }
}

bool UnlockMutex(NamedMutex* mutex) {
  if (!mutex) return SetLastError(ERROR_INVALID_HANDLE), false;
  return SetLock(mutex->fd.get(), kOwnershipByte, F_UNLCK, false);
}

bool CloseMutex(NamedMutex* mutex) {
  if (!mutex) return SetLastError(ERROR_INVALID_HANDLE), false;
  delete mutex;
  return true;
}

}  // namespace kvgps
