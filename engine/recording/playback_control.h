// Replaying a GPS log in place of the receiver.
//
// A client names the log by storing "LogPath" and "LogFile" and then asks
// the engine window to play it. Playback takes the receiver's place: the
// receiver is stopped, the log player runs under the receiver's model and
// option in the engine state, and when playback ends the receiver's own
// model and option are loaded again from the registry and the receiver is
// restarted if it ran before. Playback itself never stores the player's
// model or option, so an engine that ends while playing leaves the
// receiver's in the registry, together with "LogPlayerEnabled" = 1, which
// makes the next engine resume the replay.
//
// The receiver is switched by GPSM_SETRUNNING sent to the engine window, as
// a client would switch it, so the window's own bookkeeping ("Enabled", the
// fix store, the icon) follows. Both calls run on the engine window's
// thread, inside its procedure.
#ifndef KVGPS_ENGINE_RECORDING_PLAYBACK_CONTROL_H_
#define KVGPS_ENGINE_RECORDING_PLAYBACK_CONTROL_H_

#include "engine/engine_state.h"
#include "platform/types.h"

namespace kvgps {

// Starts replaying the stored log with the engine window `engine`. Refused
// (0) without a device, while recording or playing, for a log
// location a client could use to leave the log folder, and for a file that
// does not exist. 1 when the player runs; when it could not be started the
// receiver's settings are back and the receiver is restarted if it ran.
LRESULT StartPlayback(EngineState* state, HWND engine);

// Ends a replay and gives the receiver back; answers 1 also when nothing
// was playing.
LRESULT StopPlayback(EngineState* state, HWND engine);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_RECORDING_PLAYBACK_CONTROL_H_
