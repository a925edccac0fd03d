// The engine's persistent settings under HKEY_LOCAL_MACHINE
// "SOFTWARE\Kavrin\GPS Engine".
//
// Registry failures are silent: a value that cannot be read leaves the
// engine's copy at its fallback, a write that fails is skipped.
#ifndef KVGPS_ENGINE_SETTINGS_H_
#define KVGPS_ENGINE_SETTINGS_H_

#include "engine/engine_state.h"

namespace kvgps {

inline constexpr const char16_t* kEngineKey = u"SOFTWARE\\Kavrin\\GPS Engine";

// Loads every engine value into `state`; true when "Device" was read.
// Always ends by reading the log location and the playback flag.
bool LoadSettings(EngineState* state);

// Saves the engine's values, prunes model names the table no longer has and
// publishes the model list.
void SaveSettings(EngineState* state);

// "LogPath" (always ending in a backslash) and "LogFile".
void ReadLogLocation(EngineState* state);

// Stores "LogPlayerEnabled" = state->playing.
void WritePlaybackFlag(const EngineState& state);

// Writes "Model0".. for every selectable model, in table order.
void PublishModelList();

// Writes the program's own path as "FilePathEngine".
void WriteOwnPath();

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SETTINGS_H_
