// A receiver whose bytes another program pushes into the engine: a receiver
// driver that talks to the hardware itself and hands the engine what the
// receiver sent.
//
// While open, the device owns a hidden window ("KVGPSWNDDEVICE", of the
// predefined class "EDIT") whose procedure it has replaced with its own.
// Clients learn the window through the engine (GPSM_GETDATAWINDOW) and
// send WM_COPYDATA to it with raw receiver bytes, NMEA text or SiRF binary
// as the model says:
//
//   answer TRUE   the bytes were parsed (and recorded, while recording);
//                 also for an empty copy, which changes nothing
//   answer FALSE  the device is not started (or the message carries no
//                 copy), nothing was parsed
//
// The protocol keeps its state between copies, so a sentence may arrive in
// pieces. What the protocol would send back to the receiver (set-up and
// rate commands) has no way to it and is dropped.
//
// Everything runs on the thread that opened the device, the engine's window
// thread, where the window's messages are delivered; a sender waits until
// its bytes are parsed.
#ifndef KVGPS_ENGINE_DEVICES_EXT_DRIVER_H_
#define KVGPS_ENGINE_DEVICES_EXT_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/devices/gps_device.h"
#include "platform/window.h"

namespace kvgps {

class CGPSDevExtDriver : public ProtocolDevice {
 public:
  static constexpr uint32_t kModelFlags = 0x10;  // loggable
  static constexpr char16_t kPortName[] = u"Ext Driver";
  static constexpr char16_t kWindowClass[] = u"EDIT";
  static constexpr char16_t kWindowTitle[] = u"KVGPSWNDDEVICE";
  // WS_SYSMENU | ES_READONLY | ES_MULTILINE: never visible.
  static constexpr DWORD kWindowStyle = 0x00080804;

  CGPSDevExtDriver() = default;

  // One port, "Ext Driver", which is also the hint; any name resolves to
  // itself.
  int GetPortCount() override { return 1; }
  void GetPortName(int index, std::u16string* out) override;
  void ResolvePortName(std::u16string_view name, std::u16string* out) override;
  void GetPortHint(std::u16string* out) override;
  // Closes what was open and makes the data window; false when it cannot be
  // made. The name is not used.
  bool Open(const char16_t* port) override;
  // Stops and destroys the data window.
  void Close() override;
  // Takes data from now on; false when no window is open.
  bool Start() override;
  // Refuses data from now on.
  void Stop() override;
  void SetInitPosition(int lat, int lon, int seconds) override;
  // Nothing to initialise: the receiver belongs to the other program.
  void SetInitPositionMode(int, int, unsigned) override {}
  uint32_t GetModelFlags() override { return kModelFlags; }
  int GetIdleCount() override { return 0; }
  HWND GetDataWindow() override { return data_window_; }

 private:
  ~CGPSDevExtDriver() override = default;

  // The window's procedure; finds its device in the window's GWL_USERDATA,
  // which is 0 before Open has linked it and after the window is gone.
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  // Parses and records one copy; the answer of WM_COPYDATA.
  LRESULT TakeCopy(const COPYDATASTRUCT* copy);

  HWND data_window_ = 0;
  WNDPROC previous_proc_ = nullptr;
  bool active_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_EXT_DRIVER_H_
