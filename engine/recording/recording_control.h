// Recording the receiver into GPS log files: what the engine window does
// for GPSM_STARTRECORDING and GPSM_STOPRECORDING, and whenever a recording
// has to end without a client asking (the receiver is stopped, the disk is
// full, the engine ends). A receiver whose port is lost for a while keeps
// its recording.
//
// A recording is written by the device (StartLog/StopLog) into the log
// folder ("LogPath") under its busy name (see contract/log_names.h); ending it closes
// the file and renames it to its finished name, which carries its length
// in seconds. All of it runs on the engine window's thread.
#ifndef KVGPS_ENGINE_RECORDING_RECORDING_CONTROL_H_
#define KVGPS_ENGINE_RECORDING_RECORDING_CONTROL_H_

#include "engine/engine_state.h"
#include "platform/types.h"

namespace kvgps {

// Starts recording the running device. 1 when recording, also when it
// already was; 0 without a device, while playing, for a device that cannot
// record, for a log folder that is not safe (nothing is created then), and
// when the file cannot be made.
LRESULT StartRecording(EngineState* state);

// Ends the recording: the device closes the file, which gets its finished
// name (a failed rename leaves the busy name). Nothing without a device or
// a recording. Answers 0.
LRESULT StopRecording(EngineState* state);

// A device said it closed its recording by itself: the recording ends as
// StopRecording ends it, unless the device is writing one after all (the
// news is old, or did not come from a device).
void EndLostRecording(EngineState* state);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_RECORDING_RECORDING_CONTROL_H_
