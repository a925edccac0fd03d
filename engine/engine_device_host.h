// The engine's side of the device it runs: alerts on the engine's alert
// box, log sentences built from the engine's state, and a lost recording
// turned into a message to the engine window, which ends the recording on
// its own thread.
#ifndef KVGPS_ENGINE_ENGINE_DEVICE_HOST_H_
#define KVGPS_ENGINE_ENGINE_DEVICE_HOST_H_

#include <string>
#include <string_view>

#include "engine/devices/device_host.h"
#include "engine/engine_state.h"
#include "platform/types.h"
#include "platform/window.h"

namespace kvgps {

// Posted to the engine window when a device closed its recording by itself
// (wParam and lParam 0). Any program can post it; the window only ends a
// recording whose device no longer writes one, which it would have ended
// anyway.
constexpr UINT kRecordingLostMessage = WM_USER + 0x100;

class EngineDeviceHost : public DeviceHost {
 public:
  // `state` must outlive the host; `window` is its engine window.
  EngineDeviceHost(EngineState* state, HWND window) : state_(state), window_(window) {}

  void Alert(std::u16string_view text) override;
  std::string LogHeader(std::u16string_view log_path) override;
  std::string TimeStamp() override;
  void RecordingLost() override;

 private:
  EngineState* const state_;
  const HWND window_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_ENGINE_DEVICE_HOST_H_
