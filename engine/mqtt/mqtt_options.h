// The publisher's settings as the registry holds them (see the "Mqtt"
// values of contract/engine_registry.h), with the defaults filled in.
#ifndef KVGPS_ENGINE_MQTT_MQTT_OPTIONS_H_
#define KVGPS_ENGINE_MQTT_MQTT_OPTIONS_H_

#include <cstdint>
#include <string>

#include "engine/mqtt/broker_url.h"

namespace kvgps {

// What one publisher is to do; the registry's values with the defaults
// filled in, or a test's own.
struct MqttOptions {
  std::string url;  // as configured, for the status
  BrokerUrl broker;
  std::string topic;
  std::string client_id;
  std::string tid;  // OwnTracks' tracker id
  std::string user;           // empty: none
  std::string password_file;  // empty: none
  std::string ca_file;        // empty: the system's authorities
  uint32_t interval_s = 0;
  uint32_t min_distance_m = 0;
  uint64_t queue_limit = 100000;
  uint32_t retry_base_ms = 1000;
  std::string queue_path;
};

// Reads the engine key. False when the publisher is off: "MqttUrl" is empty
// (`problem` stays empty), or cannot be used (`problem` says why).
bool ReadMqttOptions(MqttOptions* out, std::string* problem);

// "owntracks/<user>/<host>": `user`, else the login name of this process.
std::string DefaultMqttTopic(const std::string& user);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_MQTT_OPTIONS_H_
