// The publisher as the engine holds it: inside a module of its own,
// libkvgps-mqtt.so, loaded only when positions are to be published. An
// engine with "MqttUrl" empty maps neither the module nor libmosquitto and
// the TLS libraries behind it.
//
// The module is looked for beside the engine (the build tree), else in the
// folder "kvgps" of the install's library folder. It exports two C
// functions, kvgps_mqtt_start and kvgps_mqtt_stop, which make and end one
// MqttPublisher; the engine and the module come from one build.
#ifndef KVGPS_ENGINE_MQTT_PUBLISHER_MODULE_H_
#define KVGPS_ENGINE_MQTT_PUBLISHER_MODULE_H_

#include <memory>
#include <string>

#include "engine/mqtt/mqtt_options.h"
#include "engine/protocol/fix_store.h"

namespace kvgps {

// The module's two functions.
using MqttStartFunction = FixObserver* (*)(const MqttOptions* options, std::string* why_not);
using MqttStopFunction = void (*)(FixObserver* publisher);

class PublisherModule {
 public:
  // Loads the module and starts a publisher with `options`. Null, with the
  // reason in `why_not`, when the module cannot be loaded or the publisher
  // cannot start.
  static std::unique_ptr<PublisherModule> Start(const MqttOptions& options, std::string* why_not);

  // Ends the publisher. The module stays mapped: libmosquitto and OpenSSL
  // keep state for the whole process once initialised.
  ~PublisherModule();
  PublisherModule(const PublisherModule&) = delete;
  PublisherModule& operator=(const PublisherModule&) = delete;

  // The publisher, for the fix store's observers.
  FixObserver* observer() const { return publisher_; }

 private:
  PublisherModule(FixObserver* publisher, MqttStopFunction stop)
      : publisher_(publisher), stop_(stop) {}

  FixObserver* publisher_;
  MqttStopFunction stop_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_PUBLISHER_MODULE_H_
