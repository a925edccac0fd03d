// Where the publisher finds its broker: "mqtt://host[:port]" for plain TCP
// (port 1883 unless given) or "mqtts://host[:port]" for TLS (8883). A
// literal IPv6 address goes in brackets, "mqtt://[::1]:1883".
#ifndef KVGPS_ENGINE_MQTT_BROKER_URL_H_
#define KVGPS_ENGINE_MQTT_BROKER_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvgps {

struct BrokerUrl {
  std::string host;  // without brackets
  uint16_t port = 0;
  bool tls = false;
};

// Nullopt, with the reason in `why_not`, for anything else (another scheme,
// no host, a path, a port that is no number from 1 to 65535).
std::optional<BrokerUrl> ParseBrokerUrl(std::string_view url, std::string* why_not);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_BROKER_URL_H_
