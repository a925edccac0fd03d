// Everything the engine process knows, in one object.
//
// The engine keeps one EngineState for its whole life. All of it is used on
// the engine's main thread, the thread of the engine window, except the
// fix store and the part of the state that the store's Write maintains
// (fix_state), which device reader threads enter through the store's lock.
#ifndef KVGPS_ENGINE_ENGINE_STATE_H_
#define KVGPS_ENGINE_ENGINE_STATE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "contract/engine_blocks.h"
#include "contract/engine_registry.h"
#include "engine/devices/device_factory.h"
#include "engine/devices/gps_device.h"
#include "engine/gpsd/service.h"
#include "engine/mqtt/publisher_module.h"
#include "engine/protocol/fix_observer_list.h"
#include "engine/share/nmea_share.h"
#include "engine/protocol/fix_store.h"
#include "platform/mutex_handle.h"
#include "platform/process_watch.h"
#include "platform/shared_block.h"
#include "platform/types.h"
#include "platform/zeroconf/service_announcer.h"

namespace kvgps {

// One attached client. Its notify window and message live in the fix
// store's state (notify targets of the same index), where Write reads them.
// A client that attached from another process is watched: should that
// process end without detaching, its slot is freed all the same.
struct ClientSlot {
  ClientId id = 0;                      // 0 = free
  SharedBlock block;                    // the client's ClientBlock, writable
  std::unique_ptr<ProcessWatch> watch;  // null for a client of this process
};

struct ClientTable {
  ClientSlot slots[kMaxClients];
  int32_t count = 0;
};

struct EngineState {
  EngineState() { fix_state.beepOnFix = true; }
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  std::u16string device_model;   // "Device": a model table name
  std::u16string device_option;  // "Option": a port name, or a log path while playing
  bool persistent = false;       // started with "GPSPERSISTENT"
  bool enabled = false;          // "Enabled" as loaded; during playback: was running before
  uint32_t gpsd_port = kDefaultGpsdPort;  // "GpsdPort"; 0: no JSON service
  uint32_t virtual_ports = 0;              // "VirtualPorts"
  uint32_t nmea_tcp_port = 0;              // "NmeaTcpPort"; 0: no TCP stream
  std::u16string nmea_socket;              // "NmeaSocket"; empty: no socket stream
  // Declared before the device so that they outlive every reader thread
  // that may still report to them: the services beside the clients, and
  // the list through which the fix store reaches them.
  std::unique_ptr<GpsdService> json_service;
  std::unique_ptr<NmeaShare> nmea_share;
  std::unique_ptr<ServiceAnnouncer> nmea_announcer;
  std::unique_ptr<PublisherModule> mqtt;
  FixObserverList observers;
  // The engine's side of the running device; made with the engine window.
  // Declared before the device, which may call it until it is destroyed.
  std::unique_ptr<DeviceHost> device_host;
  GPSDevicePtr device;
  ReceiverSettings receiver_settings;  // given to every device the engine runs
  bool device_opened = false;
  bool running = false;
  bool sleep_mode = true;
  uint32_t power_timer_ms = 0;  // POWER_TIMER's period while it runs, else 0
  uint32_t min_log_interval_ms = 100;
  bool recording = false;
  std::u16string log_file;  // the current or last log's name, no folder
  std::u16string log_path = kDefaultLogPath;
  std::u16string recording_folder;  // where the current recording is written
  int32_t recording_start = 0;      // tick count / 1000 at its start
  bool playing = false;
  uint32_t capabilities = 0;

  // What Write maintains: beepOnFix, haveFix, lossReported, the tick and
  // value of the last valid position, and the clients' notify targets.
  FixStoreState fix_state;
  GPSFixStore fix_store{&fix_state};

  SharedBlock hwnd_block;    // "KVGPSHWNDMAP", writable
  SharedBlock string_block;  // "KVGPSHWNDMAPSTRING", writable
  MutexHandle instance_mutex;

  ClientTable clients;
  int32_t id_sequence = 0;
  bool quit_pending = false;  // the last client left; a WM_DESTROY is on its way
  bool ending = false;        // the block says ended; no client is taken any more

  // An alert box is showing; set and cleared by its own thread.
  std::atomic<bool> alert_busy{false};
  std::u16string alert_text;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_ENGINE_STATE_H_
