// The operations every client program calls on its attachment to the
// engine, through a base pointer.
//
// The order of the virtual operations below is their slot order and must
// not change: the destructor first, then slots 1 to 10.
#ifndef KVGPS_CLIENT_ENGINE_LINK_BASE_H_
#define KVGPS_CLIENT_ENGINE_LINK_BASE_H_

#include <cstdint>

#include "contract/gps_fix.h"
#include "platform/types.h"

namespace kvgps {

class EngineLinkBase {
 public:
  // Slot 0: detaches from the engine and releases the shared blocks.
  virtual ~EngineLinkBase() = default;

  // Slot 1: whether the engine program was found when connecting.
  virtual bool EngineFound() const = 0;

  // Slot 2: starts the settings applet on `page` (-1: the page it last
  // showed). True when the program was started.
  virtual bool OpenSettings(int page) = 0;

  // Slot 3: every `period_ms`, refreshes the link's fix (as GetFix does)
  // and posts (`message`, 0, address of that fix) to `window`, which must be
  // a window of this process: it reads the GPSFix in place, on the thread
  // that called this, which must run its message loop. Replaces a running
  // notification. True when the timer runs.
  virtual bool StartPeriodicNotification(HWND window, UINT message, UINT period_ms) = 0;

  // Slot 4: stops the periodic notification.
  virtual void StopPeriodicNotification() = 0;

  // Slot 5: changes the period of a running periodic notification; false
  // when none runs.
  virtual bool SetNotificationPeriod(UINT period_ms) = 0;

  // Slot 6: asks the engine to post (`message`, wParam, lParam) to `window`
  // for every fix its receiver delivers, in two kinds:
  //  - position: wParam = latitude, lParam = longitude;
  //  - motion:   wParam = speed in km/h OR 0x40000000 when the speed is
  //              valid (else 0), lParam = course in degrees (or 0).
  // Only the low 32 bits of each parameter carry the value, signed for
  // latitude and longitude. Tell the kinds apart with
  //     ((uint32_t)wParam & 0xC0000000) == 0x40000000  -> motion
  // and never by bit 30 alone: a southern latitude is negative and has
  // bit 30 set as well.
  virtual void SetNotifyTargets(HWND window, UINT message) = 0;

  // Slot 7: stops the engine's notifications to this client.
  virtual void ClearNotifyTargets() = 0;

  // Slot 8: whether the engine's receiver runs.
  virtual bool IsRunning() = 0;

  // Slot 9: gives the engine a position (units of GPSFix::lat and lon) to
  // start its receiver from.
  virtual void SetLastPosition(int32_t lat, int32_t lon) = 0;

  // Slot 10: the engine's current fix, with `changedFlags` telling which
  // fields differ from the fix this call returned the time before. False,
  // with `fix` zeroed, when the engine did not answer.
  virtual bool GetFix(GPSFix* fix) = 0;
};

}  // namespace kvgps

#endif  // KVGPS_CLIENT_ENGINE_LINK_BASE_H_
