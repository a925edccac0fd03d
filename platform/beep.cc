#include "platform/beep.h"

#include <atomic>
#include <string>

#include "platform/event_log.h"
#include "platform/mutex.h"
#include "platform/recent_events.h"

namespace kvgps {

namespace {

RecentEvents<UINT> g_recorded;
std::atomic<bool> g_recording{true};

// Held while a sink runs, so that replacing it waits for a call in flight.
Mutex g_sink_mutex;
BeepSink* g_sink GUARDED_BY(g_sink_mutex) = nullptr;

}  // namespace

BOOL MessageBeep(UINT type) {
  if (g_recording.load()) {
    LogEvent("beep " + std::to_string(type));
    g_recorded.Add(type);
  }
  MutexLock lock(&g_sink_mutex);
  if (g_sink) g_sink->OnBeep(type);
  return 1;
}

void SetBeepSink(BeepSink* sink) {
  MutexLock lock(&g_sink_mutex);
  g_sink = sink;
}

void SetBeepRecording(bool on) { g_recording.store(on); }

std::vector<UINT> TakeRecordedBeeps() { return g_recorded.Take(); }

}  // namespace kvgps
