// The lock every thread of the system uses, and its condition variable.
//
// A thin layer over std::mutex that carries the annotations of
// platform/thread_annotations.h, so that Clang can check which lock guards
// which data. Everything that locks within one process uses these; locks
// shared between processes are platform/named_mutex.h.
//
//   Mutex mu_;
//   int count_ GUARDED_BY(mu_);
//
//   void Add() EXCLUDES(mu_) {
//     MutexLock lock(&mu_);
//     ++count_;
//   }
#ifndef KVGPS_PLATFORM_MUTEX_H_
#define KVGPS_PLATFORM_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace kvgps {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex from its construction to the end of its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// A condition variable bound to one Mutex, which the waiter holds. Waits
// may end without a Signal, so a waiter tests its condition in a loop.
//
// The waits are not annotated: the analysis cannot tell that the Mutex a
// CondVar was made with is the one its caller holds.
class CondVar {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CondVar(Mutex* mu) : mu_(mu) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Lets go of the mutex while it waits, and holds it again on return.
  // False when `deadline` passed first.
  bool WaitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_->mu_, std::adopt_lock);
    const bool signalled = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();  // the caller's MutexLock still owns the lock
    return signalled;
  }
  void SignalAll() { cv_.notify_all(); }

 private:
  Mutex* const mu_;
  std::condition_variable cv_;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_MUTEX_H_
