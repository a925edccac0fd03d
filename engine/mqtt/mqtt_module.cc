// The entry points of libkvgps-mqtt.so (see publisher_module.h).
#include "engine/mqtt/mqtt_publisher.h"
#include "engine/mqtt/publisher_module.h"

extern "C" {

__attribute__((visibility("default"))) kvgps::FixObserver* kvgps_mqtt_start(
    const kvgps::MqttOptions* options, std::string* why_not) {
  return kvgps::MqttPublisher::Start(*options, why_not).release();
}

__attribute__((visibility("default"))) void kvgps_mqtt_stop(kvgps::FixObserver* publisher) {
  delete static_cast<kvgps::MqttPublisher*>(publisher);
}

}  // extern "C"

// The engine's view of the two functions and the module's must agree.
static_assert(std::is_same_v<decltype(&kvgps_mqtt_start), kvgps::MqttStartFunction>);
static_assert(std::is_same_v<decltype(&kvgps_mqtt_stop), kvgps::MqttStopFunction>);
