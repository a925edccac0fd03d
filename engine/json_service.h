// The engine's side of its JSON service: starting it from the settings,
// telling it which receiver runs, and ending it.
#ifndef KVGPS_ENGINE_JSON_SERVICE_H_
#define KVGPS_ENGINE_JSON_SERVICE_H_

#include "engine/engine_state.h"

namespace kvgps {

// Starts the service on "GpsdPort" unless it is 0, and adds it to the fix
// store's observers. A port that cannot be had (another GPS service holds
// it) is said once, on standard error and in the event log; the engine then
// runs without the service. Before any device runs.
void StartJsonService(EngineState* s);

// Tells the service about the receiver that now runs, or that none does.
void AnnounceDevice(EngineState* s);

// Ends the service; once no device feeds the store any more and the store
// no longer calls the observers.
void StopJsonService(EngineState* s);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_JSON_SERVICE_H_
