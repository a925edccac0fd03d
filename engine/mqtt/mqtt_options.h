// The publisher's settings as the registry holds them (see the "Mqtt"
// values of contract/engine_registry.h), with the defaults filled in.
#ifndef KVGPS_ENGINE_MQTT_MQTT_OPTIONS_H_
#define KVGPS_ENGINE_MQTT_MQTT_OPTIONS_H_

#include <string>

#include "engine/mqtt/mqtt_publisher.h"

namespace kvgps {

// Reads the engine key. False when the publisher is off: "MqttUrl" is empty
// (`problem` stays empty), or cannot be used (`problem` says why).
bool ReadMqttOptions(MqttOptions* out, std::string* problem);

// "owntracks/<user>/<host>": `user`, else the login name of this process.
std::string DefaultMqttTopic(const std::string& user);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_MQTT_OPTIONS_H_
