// The newest events a headless recording sink kept.
//
// Without a desktop, beeps, icon changes and alerts are recorded so that
// tests can take them and check the rules that caused them. Nobody takes
// them in a running engine, so the record keeps only the newest few: an
// engine that runs for months holds no more than a test does.
#ifndef KVGPS_PLATFORM_RECENT_EVENTS_H_
#define KVGPS_PLATFORM_RECENT_EVENTS_H_

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace kvgps {

// More than any test produces between two takes.
constexpr size_t kRecentEventLimit = 256;

template <typename T>
class RecentEvents {
 public:
  // Thread-safe; the oldest event goes when the record is full.
  void Add(T event) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    if (events_.size() == kRecentEventLimit) events_.pop_front();
    events_.push_back(std::move(event));
  }

  // Everything kept, oldest first; the record is empty afterwards.
  std::vector<T> Take() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    std::vector<T> out(std::make_move_iterator(events_.begin()),
                       std::make_move_iterator(events_.end()));
    events_.clear();
    events_.shrink_to_fit();
    return out;
  }

 private:
  Mutex mutex_;
  std::deque<T> events_ GUARDED_BY(mutex_);
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_RECENT_EVENTS_H_
