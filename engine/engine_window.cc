#include "engine/engine_window.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "engine/devices/device_factory.h"
#include "engine/devices/model_table.h"
#include "engine/engine_device_host.h"
#include "engine/json_service.h"
#include "engine/nmea_service.h"
#include "engine/power.h"
#include "engine/recording/playback_control.h"
#include "engine/recording/recording_control.h"
#include "engine/settings.h"
#include "launch/programs.h"
#include "platform/beep.h"
#include "platform/shared_block.h"
#include "platform/shell_services.h"
#include "platform/text.h"
#include "platform/window.h"

namespace kvgps {

namespace {

constexpr LPARAM kLeftButtonDown = 513;
constexpr size_t kAlertChars = 127;
// The size the icon record states for itself.
constexpr DWORD kIconDataBytes = 152;
// The style the engine window is made with (hidden; the platform ignores it).
constexpr DWORD kEngineWindowStyle = 0x00080804;
constexpr UINT kAlertStyle = MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST;

// What the window's procedure works on. It lives in the window's data
// slot from CreateEngineWindow to DestroyEngineWindow, so a procedure needs
// nothing but the handle it is called with.
struct EngineWindow {
  EngineState* state = nullptr;
  HWND hwnd = 0;
  WNDPROC previous = nullptr;
  int icon = kIconNoFix;
};

EngineWindow* WindowOf(HWND hwnd) {
  return reinterpret_cast<EngineWindow*>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
}

// Message parameters carry 32-bit values, signed where the value can be.
int32_t AsInt(uintptr_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

NOTIFYICONDATAW IconData(const EngineWindow& w, int icon) {
  NOTIFYICONDATAW data{};
  data.cbSize = kIconDataBytes;
  data.hWnd = w.hwnd;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = GPSM_TRAYNOTIFY;
  data.icon = icon;
  WideCopy(data.szTip, std::size(data.szTip), u"GPS");
  return data;
}

void ShowIcon(EngineWindow& w, int icon) {
  if (w.icon == icon) return;
  w.icon = icon;
  NOTIFYICONDATAW data = IconData(w, icon);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

// Creates a throw-away device of model `index` for a question about its
// ports. Null for an index outside 0..last or a model that cannot be made.
GPSDevicePtr TemporaryDevice(int32_t index, int32_t last) {
  if (index < 0 || index > last) return nullptr;
  const char16_t* name = GetModelName(index);
  return name ? CreateGPSDevice(name) : nullptr;
}

bool CopyToStringBlock(EngineState* s, const std::u16string& text) {
  if (!s->string_block) return false;
  WideCopy(s->string_block.As<char16_t>(), kStringMapChars, text);
  return true;
}

ClientSlot* OccupiedSlot(EngineState* s, WPARAM client_id, int* index = nullptr) {
  int slot = ClientSlotIndex(client_id);
  if (slot >= kMaxClients || s->clients.slots[slot].id == 0) return nullptr;
  if (index) *index = slot;
  return &s->clients.slots[slot];
}

// Frees slot `index` and everything of its client.
void FreeSlot(EngineState* s, int index) {
  s->clients.slots[index] = ClientSlot{};  // lets go of its block, then ends the watch
  s->fix_state.notify[index].window = 0;
  s->fix_state.notify[index].message = 0;
  --s->clients.count;
}

// The last client is gone: a non-persistent engine quits. A client that
// attaches before the quit is handled keeps the engine (see WM_DESTROY).
void QuitWhenUnused(EngineState* s, HWND hwnd) {
  if (s->clients.count > 0 || s->persistent) return;
  s->quit_pending = true;
  PostMessageW(hwnd, WM_DESTROY, 0, 0);
}

// The process of client `id` ended without detaching. It is treated as the
// detach it never sent: a crashed client must not hold a slot for good, nor
// keep an engine that nobody uses any more alive.
void ClientEnded(EngineState* s, HWND hwnd, ClientId id) {
  int index = ClientSlotIndex(id);
  if (index >= kMaxClients || s->clients.slots[index].id != id) return;
  FreeSlot(s, index);
  QuitWhenUnused(s, hwnd);
}

// Watches the process that sent the attach being handled; null for a sender
// of this process. False when that process is gone already, so that no slot
// is taken for it.
bool WatchSender(EngineState* s, HWND hwnd, ClientId id, std::unique_ptr<ProcessWatch>* watch) {
  auto pid = static_cast<pid_t>(GetMessageSenderProcessId());
  if (pid == 0) return true;
  *watch = ProcessWatch::Start(pid, [s, hwnd, id] { ClientEnded(s, hwnd, id); });
  // Without a watch (descriptors short) the client is served as before.
  return *watch || errno != ESRCH;
}

LRESULT Attach(EngineState* s, HWND hwnd) {
  if (s->ending) return 0;
  int slot = 0;
  while (slot < kMaxClients && s->clients.slots[slot].id != 0) ++slot;
  if (slot == kMaxClients) return 0;
  // A block already under the name is never shared: it is one a client of an
  // engine killed before it could remove it still holds, and the next
  // sequence number names a fresh one. Such a client holds one block, so one
  // try more than the slots is always enough after one killed engine.
  ClientId id = 0;
  SharedBlock block;
  for (int tries = 0; tries <= kMaxClients && !block; ++tries) {
    if (++s->id_sequence > static_cast<int32_t>(kMaxClientSequence)) s->id_sequence = 1;
    id = static_cast<ClientId>(slot) | (static_cast<ClientId>(s->id_sequence) << 8);
    block = SharedBlock::Create(ClientBlockName(id), kClientBlockBytes, PageAccess::kReadWrite);
    if (!block) return 0;
    if (block.existed()) block.reset();
  }
  if (!block) return 0;
  std::unique_ptr<ProcessWatch> watch;
  if (!WatchSender(s, hwnd, id, &watch)) return 0;
  s->clients.slots[slot] = ClientSlot{id, std::move(block), std::move(watch)};
  ++s->clients.count;
  return static_cast<LRESULT>(id);
}

LRESULT Detach(const EngineWindow& w, UINT msg, WPARAM wp, LPARAM lp) {
  EngineState* s = w.state;
  int index;
  if (OccupiedSlot(s, wp, &index)) FreeSlot(s, index);
  if (s->clients.count > 0) return CallWindowProcW(w.previous, w.hwnd, msg, wp, lp);
  QuitWhenUnused(s, w.hwnd);
  return 0;
}

LRESULT GetFix(EngineWindow& w, WPARAM wp) {
  EngineState* s = w.state;
  ClientSlot* slot = OccupiedSlot(s, wp);
  if (!slot) return 0;
  auto* block = slot->block.As<GPSFix>();
  s->fix_store.Read(block);
  ShowIcon(w, s->running && block->fixMode >= 2 ? kIconFix : kIconNoFix);
  return 1;
}

LRESULT StartReceiver(EngineWindow& w) {
  EngineState* s = w.state;
  s->capabilities = 0;
  if (s->device) return 1;
  GPSDevicePtr device =
      CreateGPSDevice(s->device_model, s->device_host.get(), s->receiver_settings);
  if (device) {
    // Before the device can feed the store: the share hears it afresh.
    RestartNmeaFeed(s);
    device->SetSink(&s->fix_store);
    s->device_opened = device->Open(s->device_option.empty() ? nullptr : s->device_option.c_str());
    if (s->device_opened) {
      s->running = device->Start();
      if (s->running) {
        s->capabilities = device->GetModelFlags();
        s->device = std::move(device);
        AnnounceDevice(s);
        return 1;
      }
      device->Close();
    }
    device.reset();  // Destroy
  }
  ShowIcon(w, kIconNoFix);
  return 0;
}

LRESULT StopReceiver(EngineWindow& w) {
  EngineState* s = w.state;
  s->capabilities = 0;
  if (s->device) {
    // The recording ends with its receiver rather than keep a busy name for
    // good.
    StopRecording(s);
    s->device->Stop();
    s->device->Close();
    s->device.reset();
    s->running = false;
    s->fix_store.Clear();
    AnnounceDevice(s);
  }
  ShowIcon(w, kIconNoFix);
  return 1;
}

LRESULT SelectDevice(EngineState* s, int32_t model, int32_t option) {
  GPSDevicePtr temp = TemporaryDevice(model, kSelectableModelCount);
  if (!temp || option < 0 || option >= temp->GetPortCount()) return 0;
  std::u16string port;
  temp->GetPortName(option, &port);
  const std::u16string old_model = s->device_model, old_option = s->device_option;
  s->device_model = GetModelName(model);
  s->device_option = port;
  temp.reset();
  // A selection that could not be stored is no selection: the next engine
  // would not know it.
  if (!SaveSettings(s)) {
    s->device_model = old_model;
    s->device_option = old_option;
    return 0;
  }
  return 1;
}

LRESULT Capabilities(const EngineState* s) {
  if (!s->device) return 0;
  return static_cast<LRESULT>(s->device->GetModelFlags() | (s->playing ? s->capabilities : 0));
}

LRESULT EngineProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  EngineWindow& w = *WindowOf(hwnd);
  EngineState* s = w.state;
  switch (msg) {
    case WM_DESTROY: {
      // A client attached after the last one left: the quit asked for then
      // would strand it. A quit asked for by anyone else still follows.
      if (s->quit_pending && s->clients.count > 0) {
        s->quit_pending = false;
        return 0;
      }
      MarkEngineEnding(s);
      NOTIFYICONDATAW data = IconData(w, w.icon);
      Shell_NotifyIconW(NIM_DELETE, &data);
      PostQuitMessage(0);
      break;
    }
    case WM_TIMER:
      if (wp == POWER_TIMER && s->device) {
        OnPowerTimer(s, hwnd);
        return 0;
      }
      break;
    case GPSM_ATTACH:
      return Attach(s, hwnd);
    case GPSM_DETACH:
      return Detach(w, msg, wp, lp);
    case GPSM_GETFIX:
      return GetFix(w, wp);
    case GPSM_SETRUNNING: {
      LRESULT done = lp != 0 ? StartReceiver(w) : StopReceiver(w);
      StoreSwitch(kEnabledValue, s->running);
      return done;
    }
    case GPSM_SETPOSITION:
      s->fix_store.SetLastValidPosition(AsInt(wp), AsInt(lp));
      if (s->device) s->device->SetInitPosition(AsInt(wp), AsInt(lp), 0);
      StoreLastPosition(AsInt(wp), AsInt(lp));
      return 0;
    case GPSM_RESERVED:
      return 0;
    case GPSM_ISRUNNING:
      return s->running ? 1 : 0;
    case GPSM_GETOPTIONCOUNT: {
      // Kept one row short of the other model messages, as clients have always seen it answer.
      GPSDevicePtr temp = TemporaryDevice(AsInt(wp), kSelectableModelCount - 1);
      return temp ? temp->GetPortCount() : 0;
    }
    case GPSM_GETOPTIONNAME: {
      GPSDevicePtr temp = TemporaryDevice(AsInt(wp), kSelectableModelCount);
      int32_t option = AsInt(static_cast<uintptr_t>(lp));
      if (!temp || option < 0 || option >= temp->GetPortCount()) return 0;
      std::u16string name;
      temp->GetPortName(option, &name);
      return CopyToStringBlock(s, name) ? 1 : 0;
    }
    case GPSM_SELECTDEVICE:
      return SelectDevice(s, AsInt(wp), AsInt(static_cast<uintptr_t>(lp)));
    case GPSM_GETSLEEPMODE:
      return s->sleep_mode ? 1 : 0;
    case GPSM_SETSLEEPMODE:
      ApplySleepMode(s, hwnd, wp != 0);
      StoreSwitch(kSleepModeValue, s->sleep_mode);
      return 0;
    case GPSM_SETNOTIFYWINDOW:
    case GPSM_SETNOTIFYMESSAGE: {
      int index;
      if (!OccupiedSlot(s, wp, &index)) return 0;
      auto value = static_cast<uint32_t>(lp);
      if (msg == GPSM_SETNOTIFYWINDOW) {
        s->fix_state.notify[index].window = value;
      } else {
        s->fix_state.notify[index].message = value;
      }
      return 1;
    }
    case GPSM_STARTRECORDING:
      return StartRecording(s);
    case GPSM_STOPRECORDING:
      return StopRecording(s);
    case kRecordingLostMessage:
      EndLostRecording(s);
      return 0;
    case GPSM_STARTPLAYBACK:
      return StartPlayback(s, hwnd);
    case GPSM_STOPPLAYBACK:
      return StopPlayback(s, hwnd);
    case GPSM_GETSOUNDMODE:
      return s->fix_state.beepOnFix ? 1 : 0;
    case GPSM_SETSOUNDMODE:
      s->fix_state.beepOnFix = wp != 0;
      StoreSwitch(kSoundModeValue, s->fix_state.beepOnFix);
      return 0;
    case GPSM_TRAYNOTIFY:
      if (lp == kLeftButtonDown) OpenSettingsApplet(1);
      return 0;
    case GPSM_ISRECORDING:
      return s->device && s->recording ? kAnswerYesAllBits : 0;
    case GPSM_ISPLAYING:
      return s->playing ? kAnswerYesAllBits : 0;
    case GPSM_GETDEFAULTOPTION: {
      GPSDevicePtr temp = TemporaryDevice(AsInt(wp), kSelectableModelCount);
      if (!temp) return 0;
      std::u16string hint;
      temp->GetPortHint(&hint);
      return CopyToStringBlock(s, hint) && !hint.empty() ? 1 : 0;
    }
    case GPSM_GETDATAWINDOW:
      return s->running && s->device ? static_cast<LRESULT>(s->device->GetDataWindow()) : 0;
    case GPSM_SENDINIT:
      if (!s->running || !s->device) return Capabilities(s);
      if (s->device->GetModelFlags() & MODEL_INIT_COMMANDS) {
        s->device->SetInitPositionMode(AsInt(wp & ~kInitModeBits),
                                       AsInt(static_cast<uintptr_t>(lp)),
                                       static_cast<unsigned>(wp & kInitModeBits));
      }
      return 0;
    case GPSM_GETCAPABILITIES:
      return Capabilities(s);
  }
  return CallWindowProcW(w.previous, hwnd, msg, wp, lp);
}

}  // namespace

void MarkEngineEnding(EngineState* s) {
  s->ending = true;
  if (s->hwnd_block) {
    memcpy(s->hwnd_block.As<uint8_t>() + offsetof(EngineBlock, magic), &kHwndMapEnded,
           sizeof kHwndMapEnded);
  }
}

HWND CreateEngineWindow(EngineState* state) {
  std::string title = "GPS Engine (" + std::to_string(ENGINE_BUILD) + ")";
  HWND hwnd = CreateWindowExW(0, u"EDIT", ToUtf16(title).c_str(), kEngineWindowStyle, 0, 0, 0, 0, 0,
                              nullptr, nullptr, nullptr);
  if (!hwnd) return 0;
  auto* w = new EngineWindow{state, hwnd, nullptr, kIconNoFix};
  SetWindowLongPtrW(hwnd, GWL_USERDATA, reinterpret_cast<intptr_t>(w));
  w->previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWL_WNDPROC, reinterpret_cast<intptr_t>(EngineProc)));
  state->device_host = std::make_unique<EngineDeviceHost>(state, hwnd);
  return hwnd;
}

void DestroyEngineWindow(HWND hwnd) {
  EngineWindow* w = WindowOf(hwnd);
  if (!w) return;
  SetWindowLongPtrW(hwnd, GWL_WNDPROC, reinterpret_cast<intptr_t>(w->previous));
  SetWindowLongPtrW(hwnd, GWL_USERDATA, 0);
  DestroyWindow(hwnd);
  delete w;
}

void AddTrayIcon(HWND hwnd) {
  EngineWindow& w = *WindowOf(hwnd);
  w.icon = kIconNoFix;
  NOTIFYICONDATAW data = IconData(w, kIconNoFix);
  Shell_NotifyIconW(NIM_ADD, &data);
}

void ShowEngineAlert(EngineState* s, std::u16string_view text) {
  if (text.empty() || s->alert_busy) return;
  MessageBeep(MB_ICONEXCLAMATION);
  s->alert_text = std::u16string(text.substr(0, kAlertChars));
  // Marked busy before the thread runs, so a second alert right behind this
  // one cannot slip through while the box is not up yet.
  s->alert_busy = true;
  std::thread([s, text = s->alert_text] {
    MessageBoxW(0, text.c_str(), u"GPS", kAlertStyle);
    s->alert_busy = false;
  }).detach();
}

}  // namespace kvgps
