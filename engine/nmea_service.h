// The engine's side of its NMEA share (virtual serial ports, and the stream
// for the desktop's location service): starting it from the settings,
// announcing the TCP stream, telling it a new receiver runs, and ending it.
#ifndef KVGPS_ENGINE_NMEA_SERVICE_H_
#define KVGPS_ENGINE_NMEA_SERVICE_H_

#include "engine/engine_state.h"

namespace kvgps {

// Opens what "VirtualPorts", "NmeaTcpPort" and "NmeaSocket" ask for and
// adds the share to the fix store's observers; announces the TCP stream
// where Avahi runs. What cannot be had is said once, on standard error and
// in the event log; the engine runs without it. Before any device runs.
void StartNmeaService(EngineState* s);

// A receiver starts or stops: the share judges its data afresh.
void RestartNmeaFeed(EngineState* s);

// Withdraws the announcement, says what each virtual port dropped for a
// slow reader, and ends the share; once no device feeds the store any more.
void StopNmeaService(EngineState* s);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_NMEA_SERVICE_H_
