#include "platform/shell_services.h"

#include "platform/event_log.h"
#include "platform/mutex.h"
#include "platform/recent_events.h"
#include "platform/text.h"

namespace kvgps {

namespace {

RecentEvents<IconEvent> g_icons;
RecentEvents<AlertEvent> g_alerts;
Mutex g_mutex;
int g_idle_resets GUARDED_BY(g_mutex) = 0;
IdleResetSink g_idle_sink GUARDED_BY(g_mutex) = nullptr;
void* g_idle_context GUARDED_BY(g_mutex) = nullptr;

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, const NOTIFYICONDATAW* data) {
  if (!data || message > NIM_DELETE) return 0;
  static const char* const kVerbs[] = {"add", "modify", "delete"};
  LogEvent(std::string("icon ") + kVerbs[message] + " " + std::to_string(data->icon));
  g_icons.Add({message, data->uID, (data->uFlags & NIF_ICON) ? data->icon : 0,
               (data->uFlags & NIF_TIP) ? std::u16string(data->szTip) : std::u16string()});
  return 1;
}

int MessageBoxW(HWND, const char16_t* text, const char16_t* caption, UINT type) {
  LogEvent("alert " + ToUtf8(caption ? caption : u"") + ": " + ToUtf8(text ? text : u""));
  g_alerts.Add({text ? text : u"", caption ? caption : u"", type});
  return IDOK;
}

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
  int n = g_idle_resets;
  g_idle_resets = 0;
  return n;
}

}  // namespace kvgps
