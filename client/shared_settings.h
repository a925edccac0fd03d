// The settings every client reads or writes beside the engine: the model
// list and log location the engine publishes in its settings key.
#ifndef KVGPS_CLIENT_SHARED_SETTINGS_H_
#define KVGPS_CLIENT_SHARED_SETTINGS_H_

#include <string>

#include "contract/engine_registry.h"
#include "platform/types.h"

namespace kvgps {

// Whether the engine's settings key exists (the applet asks before it
// offers the engine's settings).
bool EngineKeyPresent();

// The model list the engine published ("Model0", "Model1", ...).
int GetPublishedModelCount();
// Model `index`, or an empty text.
std::u16string GetPublishedModelName(int index);

// Writes "LogPath" (a backslash appended when missing) and, when `file` is
// not null, "LogFile". True when every write succeeded.
bool WriteSharedLogLocation(std::u16string_view path, const char16_t* file);
// Reads "LogPath" (empty when unreadable, else ending in a backslash) and
// "LogFile" (empty when unreadable); outputs untouched without the key.
void ReadSharedLogLocation(std::u16string* path, std::u16string* file);

}  // namespace kvgps

#endif  // KVGPS_CLIENT_SHARED_SETTINGS_H_
