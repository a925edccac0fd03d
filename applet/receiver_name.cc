/*
 * Fills the receiver name and option for the pages. Both are cleared first, so every early return
 * leaves them empty. A replay takes precedence over a running receiver, and the settings are read
 * only while the engine runs.
 */
#include "applet/receiver_name.h"

#include "client/engine_link.h"
#include "contract/engine_registry.h"
#include "platform/registry_values.h"

namespace kvgps {

void ReadReceiverName(EngineLink* link, std::u16string* name, std::u16string* option) {
  name->clear();
  option->clear();
  if (link == nullptr) return;
  if (link->IsPlaying()) {
    name->assign(kPlayingLogName);
    return;
  }
  if (!link->IsRunning()) return;
  RegKey engine = OpenEngineKey();
  if (!engine) return;
  ReadRegText(engine.get(), kDeviceValue.name, kDeviceValue.max_bytes, name);
  ReadRegText(engine.get(), kOptionValue.name, kOptionValue.max_bytes, option);
}

}  // namespace kvgps
