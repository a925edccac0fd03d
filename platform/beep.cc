#include "platform/beep.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/event_log.h"

namespace kvgps {

namespace {

std::mutex g_mutex;
std::vector<UINT> g_recorded;
std::atomic<BeepSink> g_sink{nullptr};

}  // namespace

BOOL MessageBeep(UINT type) {
  if (BeepSink sink = g_sink.load()) {
    sink(type);
  } else {
    LogEvent("beep " + std::to_string(type));
    std::lock_guard lock(g_mutex);
    g_recorded.push_back(type);
  }
  return 1;
}

void SetBeepSink(BeepSink sink) { g_sink.store(sink); }

std::vector<UINT> TakeRecordedBeeps() {
  std::lock_guard lock(g_mutex);
  std::vector<UINT> out;
  out.swap(g_recorded);
  return out;
}

}  // namespace kvgps
