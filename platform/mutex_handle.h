// An open named mutex that closes itself, and a scope that holds it.
//
// MutexHandle owns a NamedMutex from CreateMutexW to its destructor; the
// name exists as long as some handle to it does (see named_mutex.h), so the
// handle's lifetime is what keeps a second instance out. MutexHold takes
// the mutex for one scope and gives it up when the scope ends, on every path
// out of it; the handle it was taken through must outlive it.
#ifndef KVGPS_PLATFORM_MUTEX_HANDLE_H_
#define KVGPS_PLATFORM_MUTEX_HANDLE_H_

#include <string_view>
#include <utility>

#include "platform/named_mutex.h"
#include "platform/types.h"

namespace kvgps {

class MutexHandle {
 public:
  MutexHandle() = default;
  ~MutexHandle() { reset(); }

  MutexHandle(MutexHandle&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  MutexHandle& operator=(MutexHandle&& other) noexcept {
    if (this != &other) {
      reset();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  MutexHandle(const MutexHandle&) = delete;
  MutexHandle& operator=(const MutexHandle&) = delete;

  // Creates or opens the mutex `name`, leaving the last error as
  // CreateMutexW does: ERROR_ALREADY_EXISTS when a handle to it was open.
  // Empty when it cannot be had.
  static MutexHandle Create(std::u16string_view name) { return MutexHandle(CreateMutexW(name)); }

  explicit operator bool() const { return mutex_ != nullptr; }
  NamedMutex* get() const { return mutex_; }

  // Closes the handle now, which also gives up a lock taken through it.
  void reset() {
    if (mutex_) CloseMutex(mutex_);
    mutex_ = nullptr;
  }

 private:
  explicit MutexHandle(NamedMutex* mutex) : mutex_(mutex) {}

  NamedMutex* mutex_ = nullptr;
};

class MutexHold {
 public:
  // Takes the mutex of `handle`, waiting as long as it takes. An empty
  // handle holds nothing.
  explicit MutexHold(const MutexHandle& handle) {
    if (handle && LockMutex(handle.get(), true)) mutex_ = handle.get();
  }
  // Takes it, waiting at most `timeout_ms` (see LockMutexWithin); holds
  // nothing, with the last error set, when that was not enough.
  MutexHold(const MutexHandle& handle, DWORD timeout_ms) {
    if (LockMutexWithin(handle.get(), timeout_ms)) mutex_ = handle.get();
  }
  ~MutexHold() {
    if (mutex_) UnlockMutex(mutex_);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

  // Whether the mutex was taken.
  explicit operator bool() const { return mutex_ != nullptr; }

 private:
  NamedMutex* mutex_ = nullptr;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_MUTEX_HANDLE_H_
