#include "platform/beep.h"

#include <atomic>
#include <string>

#include "platform/event_log.h"
#include "platform/recent_events.h"

namespace kvgps {

namespace {

RecentEvents<UINT> g_recorded;
std::atomic<BeepSink> g_sink{nullptr};

}  // namespace

BOOL MessageBeep(UINT type) {
  if (BeepSink sink = g_sink.load()) {
    sink(type);
  } else {
    LogEvent("beep " + std::to_string(type));
    g_recorded.Add(type);
  }
  return 1;
}

void SetBeepSink(BeepSink sink) { g_sink.store(sink); }

std::vector<UINT> TakeRecordedBeeps() { return g_recorded.Take(); }

}  // namespace kvgps
