// The receiver models the engine knows, by name.
//
// A model fixes the device class, the serial rate, the protocol, the port a
// card or sleeve of that model registers under (the hint) and the model
// flags. The engine publishes the selectable names, in table order, for the
// settings applet; the last two rows only replay logs.
#ifndef KVGPS_ENGINE_DEVICES_MODEL_TABLE_H_
#define KVGPS_ENGINE_DEVICES_MODEL_TABLE_H_

#include <cstdint>
#include <string_view>

#include "contract/engine_messages.h"  // the MODEL_* flags

namespace kvgps {

enum class DeviceClass {
  kSimulator,
  kSerial,
  kExpansionPack,  // a serial port found through the sleeve's own driver
  kExtDriver,      // data pushed in by another program
  kLogPlayer,
};

enum class ProtocolKind { kNone, kNmea, kSirfBinary };

struct GPSModel {
  const char16_t* name;
  DeviceClass device_class;
  int baud;                   // given to serial classes; 0 for the others
  const char16_t* port_hint;  // "" when the model has none
  ProtocolKind protocol;
  uint32_t flags;             // what GetModelFlags answers
  uint32_t protocol_options;  // given to the protocol object
};

constexpr int kModelCount = 50;
// The rows a user can choose; the two log-player rows follow them.
constexpr int kSelectableModelCount = kModelCount - 2;

extern const GPSModel GPSModelTable[kModelCount];

// The name of row `index`, or null outside 0..kModelCount-1.
const char16_t* GetModelName(int index);

// The first row called exactly `name` (case counts), or null.
const GPSModel* FindModel(std::u16string_view name);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_MODEL_TABLE_H_
