// Where a platform service finds the desktop form that an owner installed.
//
// A service calls its sink from whatever thread the caller is on (the
// window thread, a reader thread, an alert's own thread), and a sink may
// take its time (an alert stays until dismissed). The owner that installed
// a sink must still be able to free it safely: Set returns only once no
// call is inside the sink it replaced.
//
//   SinkSlot<AlertSink> g_alert_sink;
//   g_alert_sink.Call([&](AlertSink& sink) { sink.Alert(...); });
//   g_alert_sink.Set(nullptr);  // afterwards nothing runs in the old sink
#ifndef KVGPS_PLATFORM_SINK_SLOT_H_
#define KVGPS_PLATFORM_SINK_SLOT_H_

#include <chrono>

#include "platform/mutex.h"

namespace kvgps {

template <typename Sink>
class SinkSlot {
 public:
  // Installs `sink` (null: none) and waits until every call that was inside
  // the previous one has left it. An owner whose sink can block must first
  // make its calls return; and a sink must not call Set on its own slot.
  void Set(Sink* sink) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    sink_ = sink;
    while (calls_ > 0) left_.WaitUntil(CondVar::Clock::now() + std::chrono::seconds(1));
  }

  // Runs `call(sink)` with the installed sink, outside the lock; nothing
  // without one.
  template <typename Fn>
  void Call(Fn&& call) EXCLUDES(mu_) {
    Sink* sink;
    {
      MutexLock lock(&mu_);
      sink = sink_;
      if (!sink) return;
      ++calls_;
    }
    call(*sink);
    MutexLock lock(&mu_);
    if (--calls_ == 0) left_.SignalAll();
  }

 private:
  Mutex mu_;
  CondVar left_{&mu_};
  Sink* sink_ GUARDED_BY(mu_) = nullptr;
  int calls_ GUARDED_BY(mu_) = 0;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_SINK_SLOT_H_
