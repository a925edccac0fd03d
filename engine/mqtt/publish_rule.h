// Which fixes become published positions: the first one, then one whenever
// "MqttInterval" seconds passed since the last published (every fix when
// it is 0), and one whenever the receiver moved "MqttMinDistance" metres
// from it (when that is not 0), whichever comes first.
//
// Time is the fix's own time stamp, so a replayed log is thinned as it was
// recorded, however fast it is played.
#ifndef KVGPS_ENGINE_MQTT_PUBLISH_RULE_H_
#define KVGPS_ENGINE_MQTT_PUBLISH_RULE_H_

#include <cstdint>

namespace kvgps {

// Metres between two positions in the fix's 1/100000 degree units, on a
// sphere of the Earth's mean radius.
double DistanceMetres(int32_t lat1, int32_t lon1, int32_t lat2, int32_t lon2);

class PublishRule {
 public:
  PublishRule(uint32_t interval_s, uint32_t min_distance_m)
      : interval_s_(interval_s), min_distance_m_(min_distance_m) {}

  // Whether the position at `tst` (seconds) is due; when it is, it becomes
  // the last published one.
  bool Due(int32_t lat, int32_t lon, int64_t tst);

 private:
  uint32_t interval_s_;
  uint32_t min_distance_m_;
  bool any_ = false;
  int32_t lat_ = 0;
  int32_t lon_ = 0;
  int64_t tst_ = 0;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_PUBLISH_RULE_H_
