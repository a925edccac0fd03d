#include "engine/engine_main.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "engine/desktop_services.h"
#include "engine/devices/device_factory.h"
#include "engine/devices/model_table.h"
#include "engine/engine_window.h"
#include "engine/json_service.h"
#include "engine/mqtt/mqtt_service.h"
#include "engine/nmea_service.h"
#include "engine/power.h"
#include "engine/recording/recording_control.h"
#include "engine/settings.h"
#include "platform/home.h"
#include "platform/mutex_handle.h"
#include "platform/process.h"
#include "platform/registry_key.h"
#include "platform/runtime_sweep.h"
#include "platform/shared_block.h"
#include "platform/user_notification.h"
#include "platform/window.h"

namespace kvgps {

namespace {

// A command word's engine may itself have been started a moment ago (the
// system resumed and started both): it is given time to publish its block.
constexpr int kCommandWaitMs = 500;
constexpr DWORD kNotificationBufferBytes = 512;
constexpr size_t kModulePathChars = 128;
// The size the notification trigger record states for itself.
constexpr DWORD kTriggerBytes = 52;

// Tells a running engine what a command word asks of it.
void RunCommandWord(std::u16string_view word) {
  timespec wait{0, kCommandWaitMs * 1000000L};
  nanosleep(&wait, nullptr);
  SharedBlock published = SharedBlock::Create(kHwndMapName, kHwndMapBytes, PageAccess::kReadOnly);
  if (!published || !published.existed()) return;
  EngineBlock block;
  memcpy(&block, published.As<const void>(), sizeof block);
  if (block.magic == kHwndMapMagic) {
    if (word == kKillWord) {
      PostMessageW(block.window, WM_DESTROY, 0, 0);
    } else if (SendMessageW(block.window, GPSM_ISRUNNING, 0, 0) != 0) {
      PostMessageW(block.window, GPSM_SETRUNNING, 0, 0);
      PostMessageW(block.window, GPSM_SETRUNNING, 0, 1);
    }
  }
}

// Clears the wake-up registrations earlier runs left behind.
void RemoveStaleWakeups() {
  DWORD count = 0;
  CeGetUserNotificationHandles(nullptr, 0, &count);
  std::vector<HANDLE_NOTIFICATION> handles(count);
  CeGetUserNotificationHandles(handles.data(), count, &count);
  uint8_t buffer[kNotificationBufferBytes];
  for (DWORD i = 0; i < count && i < handles.size(); ++i) {
    DWORD needed = 0;
    if (!CeGetUserNotification(handles[i], sizeof buffer, &needed, buffer)) continue;
    auto* info = reinterpret_cast<const CE_NOTIFICATION_INFO_HEADER*>(buffer);
    const CE_NOTIFICATION_TRIGGER* t = info->pcent;
    if (!info->pceun && t && t->dwType == CNT_EVENT && t->dwEvent == NOTIFICATION_EVENT_WAKEUP &&
        t->lpszArguments && std::u16string_view(t->lpszArguments) == kUnsuspendWord) {
      CeClearUserNotification(handles[i]);
    }
  }
}

HANDLE_NOTIFICATION RegisterWakeup() {
  char16_t path[kModulePathChars];
  if (GetModuleFileNameW(path, kModulePathChars) == 0) return 0;
  CE_NOTIFICATION_TRIGGER trigger{};
  trigger.dwSize = kTriggerBytes;
  trigger.dwType = CNT_EVENT;
  trigger.dwEvent = NOTIFICATION_EVENT_WAKEUP;
  trigger.lpszApplication = path;
  trigger.lpszArguments = kUnsuspendWord;
  return CeSetUserNotificationEx(0, &trigger, nullptr);
}

bool CreateSharedBlocks(EngineState* s, HWND hwnd) {
  s->hwnd_block = SharedBlock::Create(kHwndMapName, kHwndMapBytes, PageAccess::kReadWrite);
  if (!s->hwnd_block) return false;
  const EngineBlock block{kHwndMapMagic, hwnd};
  memcpy(s->hwnd_block.As<void>(), &block, sizeof block);
  s->string_block =
      SharedBlock::Create(kHwndMapStringName, kStringMapBytes, PageAccess::kReadWrite);
  if (!s->string_block) return false;
  memset(s->string_block.As<void>(), 0, kStringMapBytes);
  return true;
}

// The end of the process: no client may find a stale window handle, and
// every block the engine made goes away. The single-instance mutex goes
// last: a next engine that starts then must find every name free, also
// those of this engine's clients.
void ReleaseSharedObjects(EngineState* s) {
  for (ClientSlot& slot : s->clients.slots) slot = ClientSlot{};
  s->string_block.reset();
  if (!s->ending) MarkEngineEnding(s);
  s->hwnd_block.reset();
  s->instance_mutex.reset();
}

// SIGTERM and SIGINT end the engine the way WM_DESTROY does. They are
// blocked in every thread and taken by one waiting thread, which asks the
// engine window to close.
void WatchTerminationSignals(HWND engine) {
  std::thread([engine] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int sig = 0;
    if (sigwait(&set, &sig) == 0) PostMessageW(engine, WM_DESTROY, 0, 0);
  }).detach();
}

void BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Start-up once the window and blocks exist: settings, receiver restore,
// sleep mode, icon.
void RestoreState(EngineState* s, HWND hwnd) {
  PublishModelList();
  if (!LoadSettings(s)) {
    s->device_model = GetModelName(1);
    s->device_option = u"COM1:";
    SaveSettings(s);
  } else {
    if (GPSDevicePtr temp = CreateGPSDevice(s->device_model)) {
      std::u16string resolved;
      temp->ResolvePortName(s->device_option, &resolved);
      if (resolved != s->device_option) {
        s->device_option = resolved;
        SaveSettings(s);
      }
    }
    if (s->enabled) PostMessageW(hwnd, GPSM_SETRUNNING, 0, 1);
    if (s->playing) {
      s->playing = false;
      PostMessageW(hwnd, GPSM_STARTPLAYBACK, 0, 0);
    }
  }
  ApplySleepMode(s, hwnd, s->sleep_mode);
  AddTrayIcon(hwnd);
}

}  // namespace

int RunEngine(std::u16string_view command_line) {
  WriteOwnPath();
  if (command_line == kUnsuspendWord || command_line == kKillWord) {
    RunCommandWord(command_line);
    return 0;
  }
  BlockTerminationSignals();
  EngineState state;
  if (command_line == kPersistentWord) state.persistent = true;

  state.instance_mutex = MutexHandle::Create(kInstanceMutexName);
  if (!state.instance_mutex) {
    // Without a private runtime directory nothing can work; the user learns
    // which paths are in the way and whose they are.
    std::string problem = RuntimeDirProblem();
    if (!problem.empty()) fprintf(stderr, "kvgpseng: %s\n", problem.c_str());
    return static_cast<int>(ERROR_ACCESS_DENIED);
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  // Only the engine that holds the instance mutex sweeps, once, before it
  // makes anything of its own.
  SweepRuntimeDir();
  // Held open for the engine's life, which keeps the registry's shared index
  // in place: every process can then read the settings even once the disk
  // is full, when a reader that had to make the index could not.
  RegKey registry_hold = CreateEngineKey();
  RemoveStaleWakeups();
  HANDLE_NOTIFICATION wakeup = RegisterWakeup();

  HWND hwnd = CreateEngineWindow(&state);
  if (!hwnd) {
    DWORD error = GetLastError();
    ReleaseSharedObjects(&state);
    return static_cast<int>(error);
  }
  if (!CreateSharedBlocks(&state, hwnd)) {
    DWORD error = GetLastError();
    DestroyEngineWindow(hwnd);
    ReleaseSharedObjects(&state);
    return static_cast<int>(error ? error : ERROR_ACCESS_DENIED);
  }
  WatchTerminationSignals(hwnd);
  auto desktop = std::make_unique<DesktopServices>(&state);
  RestoreState(&state, hwnd);
  StartJsonService(&state);
  StartNmeaService(&state);
  StartMqttService(&state);
  if (!state.observers.empty()) state.fix_store.SetObserver(&state.observers);

  MSG msg{};
  while (GetMessageW(&msg, 0, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  desktop.reset();
  // Nothing answers from here on: a client that sends now must fail at
  // once, not wait out its time-out on a window that never replies.
  DestroyEngineWindow(hwnd);

  if (wakeup) CeClearUserNotification(wakeup);
  if (state.device) {
    StopRecording(&state);
    state.device->Stop();
    state.device->Close();
    state.device.reset();
  }
  state.fix_store.SetObserver(nullptr);
  state.observers.Clear();
  StopMqttService(&state);
  StopNmeaService(&state);
  StopJsonService(&state);
  if (state.playing) LoadSettings(&state);
  SaveSettings(&state);
  ReleaseSharedObjects(&state);
  return static_cast<int>(msg.wParam);
}

}  // namespace kvgps
