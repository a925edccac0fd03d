// The engine's side of its MQTT publisher: starting it from the settings
// and ending it.
#ifndef KVGPS_ENGINE_MQTT_MQTT_SERVICE_H_
#define KVGPS_ENGINE_MQTT_MQTT_SERVICE_H_

#include "engine/engine_state.h"

namespace kvgps {

// Starts the publisher when "MqttUrl" names a broker, and adds it to the
// fix store's observers. A setting it cannot use is said once, on standard
// error and in the event log; the engine then runs without it. Before any
// device runs.
void StartMqttService(EngineState* s);

// Ends the publisher; once no device feeds the store any more.
void StopMqttService(EngineState* s);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_MQTT_SERVICE_H_
