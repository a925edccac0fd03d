// The engine's persistent settings under HKEY_LOCAL_MACHINE
// "SOFTWARE\Kavrin\GPS Engine".
//
// A value that cannot be read leaves the engine's copy at its fallback; a
// write that fails is reported to the caller, which tells its client where
// the message has an answer.
#ifndef KVGPS_ENGINE_SETTINGS_H_
#define KVGPS_ENGINE_SETTINGS_H_

#include "contract/engine_registry.h"
#include "engine/engine_state.h"

namespace kvgps {

// Loads every engine value into `state`; true when "Device" was read.
// Always ends by reading the log location and the playback flag.
bool LoadSettings(EngineState* state);

// Saves the engine's values, prunes model names the table no longer has and
// publishes the model list. False when a value could not be stored.
bool SaveSettings(EngineState* state);

// Stores, the moment a client changes it, one of the values SaveSettings
// stores, in the same form: an engine that is killed loses nothing. False
// (with the last error) when it could not be stored.
bool StoreSwitch(const char16_t* name, bool on);
bool StoreLastPosition(int32_t lat, int32_t lon);

// "LogPath" (always ending in a backslash) and "LogFile".
void ReadLogLocation(EngineState* state);

// Stores "LogPlayerEnabled" = state->playing. Playback, when it arrives,
// calls it as it starts and stops.
void WritePlaybackFlag(const EngineState& state);

// Writes "Model0".. for every selectable model, in table order.
void PublishModelList();

// Writes the program's own path as "FilePathEngine".
void WriteOwnPath();

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SETTINGS_H_
