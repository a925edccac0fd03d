/*
 * Logs and records every icon, alert and idle-reset request, then hands it to the installed
 * desktop sink. Icon and alert requests go into RecentEvents lists and out through SinkSlots. Idle
 * resets are counted under g_mutex, which also guards the idle sink and its context. Because the
 * sink runs while that lock is held, SetIdleResetSink waits out a call in progress. The Take
 * functions hand out what was recorded and empty it.
 */
#include "platform/shell_services.h"

#include <algorithm>
#include <iterator>

#include "platform/event_log.h"
#include "platform/mutex.h"
#include "platform/recent_events.h"
#include "platform/sink_slot.h"
#include "platform/text.h"

namespace kvgps {

namespace {

RecentEvents<IconEvent> g_icons;
RecentEvents<AlertEvent> g_alerts;
SinkSlot<NotifyIconSink> g_icon_sink;
SinkSlot<AlertSink> g_alert_sink;
Mutex g_mutex;
int g_idle_resets GUARDED_BY(g_mutex) = 0;
IdleResetSink g_idle_sink GUARDED_BY(g_mutex) = nullptr;
void* g_idle_context GUARDED_BY(g_mutex) = nullptr;

}  // namespace

std::u16string TipOf(const NOTIFYICONDATAW& data) {
  // The search stops at the array's end, so a tip of 64 characters with no NUL yields all 64.
  const auto* end = std::find(std::begin(data.szTip), std::end(data.szTip), u'\0');
  return std::u16string(std::begin(data.szTip), end);
}

BOOL Shell_NotifyIconW(DWORD message, const NOTIFYICONDATAW* data) {
  // Only messages 0 to 2 pass, which keeps kVerbs[message] in range.
  if (!data || message > NIM_DELETE) return 0;
  static const char* const kVerbs[] = {"add", "modify", "delete"};
  LogEvent(std::string("icon ") + kVerbs[message] + " " + std::to_string(data->icon));
  // The icon and tip are recorded only when uFlags marks them; otherwise they are 0 and empty.
  g_icons.Add({message, data->uID, (data->uFlags & NIF_ICON) ? data->icon : 0,
               (data->uFlags & NIF_TIP) ? TipOf(*data) : std::u16string()});
  g_icon_sink.Call([&](NotifyIconSink& sink) { sink.NotifyIcon(message, *data); });
  return 1;
}

int MessageBoxW(HWND, const char16_t* text, const char16_t* caption, UINT type) {
  // A null text or caption is recorded and passed on as empty.
  const std::u16string text16 = text ? text : u"";
  const std::u16string caption16 = caption ? caption : u"";
  LogEvent("alert " + ToUtf8(caption16) + ": " + ToUtf8(text16));
  g_alerts.Add({text16, caption16, type});
  g_alert_sink.Call([&](AlertSink& sink) { sink.Alert(text16, caption16, type); });
  return IDOK;
}

void SetNotifyIconSink(NotifyIconSink* sink) { g_icon_sink.Set(sink); }
void SetAlertSink(AlertSink* sink) { g_alert_sink.Set(sink); }

void SystemIdleTimerReset() {
  LogEvent("idle-reset");
  MutexLock lock(&g_mutex);
  ++g_idle_resets;
  if (g_idle_sink) g_idle_sink(g_idle_context);
}

void SetIdleResetSink(IdleResetSink sink, void* context) {
  MutexLock lock(&g_mutex);
  g_idle_sink = sink;
  g_idle_context = context;
}

std::vector<IconEvent> TakeIconEvents() { return g_icons.Take(); }
std::vector<AlertEvent> TakeAlertEvents() { return g_alerts.Take(); }

int TakeIdleResets() {
  MutexLock lock(&g_mutex);
  // Read and zeroed under one lock, so no reset is lost or counted twice.
  int n = g_idle_resets;
  g_idle_resets = 0;
  return n;
}

}  // namespace kvgps
