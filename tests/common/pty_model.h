// The receiver most engine tests run: the serial NMEA model on the test's
// pseudo terminal (tests/common/pty_receiver.h), the only port there is.
#ifndef KVGPS_TESTS_COMMON_PTY_MODEL_H_
#define KVGPS_TESTS_COMMON_PTY_MODEL_H_

#include <string_view>

#include "contract/engine_messages.h"
#include "engine/devices/model_table.h"
#include "platform/window.h"

namespace kvgps::testing {

// Selects that model on the engine and starts the receiver; false when the
// engine refused a step.
inline bool StartPtyReceiver(HWND engine) {
  int model = -1;
  for (int i = 0; i < kSelectableModelCount; ++i) {
    if (std::u16string_view(GetModelName(i)) == u"NMEA 0183v2 4800") model = i;
  }
  return SendMessageW(engine, GPSM_GETOPTIONCOUNT, model, 0) == 1 &&
         SendMessageW(engine, GPSM_SELECTDEVICE, model, 0) == 1 &&
         SendMessageW(engine, GPSM_SETRUNNING, 0, 1) == 1;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_PTY_MODEL_H_
