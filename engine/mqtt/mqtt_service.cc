/*
 * Links the engine to its MQTT publisher: reads the settings, starts the publisher and registers
 * it among the fix store's observers; stopping releases it.
 */
#include "engine/mqtt/mqtt_service.h"

#include <cstdio>
#include <string>

#include "engine/mqtt/mqtt_options.h"
#include "platform/event_log.h"

namespace kvgps {

namespace {

void SayOnce(const std::string& text) {
  fprintf(stderr, "kvgpseng: %s\n", text.c_str());
  LogEvent("mqtt " + text);
}

}  // namespace

void StartMqttService(EngineState* s) {
  MqttOptions options;
  std::string problem;
  if (!ReadMqttOptions(&options, &problem)) {
    // An empty problem means the publisher is simply off, which is not reported.
    if (!problem.empty()) SayOnce("positions are not published: " + problem);
    return;
  }
  s->mqtt = PublisherModule::Start(options, &problem);
  if (!s->mqtt) {
    SayOnce("positions are not published: " + problem);
    return;
  }
  s->observers.Add(s->mqtt->observer());
}

void StopMqttService(EngineState* s) { s->mqtt.reset(); }

}  // namespace kvgps
