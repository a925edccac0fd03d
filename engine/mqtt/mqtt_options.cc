/*
 * Reads the publisher's settings from the engine's registry key. It fills in the topic when the
 * user sets none, and always sets the tracker id, client id and queue path itself.
 */
#include "engine/mqtt/mqtt_options.h"

#include <pwd.h>
#include <unistd.h>

#include "contract/engine_registry.h"
#include "engine/mqtt/owntracks_location.h"
#include "engine/mqtt/position_queue.h"
#include "platform/home.h"
#include "platform/registry_values.h"
#include "platform/text.h"

namespace kvgps {

namespace {

std::string HostName() {
  char host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when it is
  // cut short.
  gethostname(host, sizeof host - 1);
  return host[0] ? host : "localhost";
}

std::string LoginName() {
  passwd pw{}, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found) return pw.pw_name;
  // With no password entry the name is built from the uid: uid 1000 gives "user1000".
  return "user" + std::to_string(geteuid());
}

std::string Text(HKEY key, const TextValue& value) {
  std::u16string text;
  return ReadRegText(key, value.name, value.max_bytes, &text) ? ToUtf8(text) : "";
}

}  // namespace

std::string DefaultMqttTopic(const std::string& user) {
  // With user "gps" on host "pc" the topic is "owntracks/gps/pc".
  return "owntracks/" + (user.empty() ? LoginName() : user) + "/" + HostName();
}

bool ReadMqttOptions(MqttOptions* out, std::string* problem) {
  RegKey key = OpenEngineKey();
  // With no key or no URL the function returns false and leaves `problem` untouched; only a URL
  // that does not parse sets it.
  if (!key) return false;
  out->url = Text(key.get(), kMqttUrlValue);
  if (out->url.empty()) return false;
  std::string why;
  const auto broker = ParseBrokerUrl(out->url, &why);
  if (!broker) {
    *problem = "\"MqttUrl\" " + out->url + ": " + why;
    return false;
  }
  out->broker = *broker;
  out->user = Text(key.get(), kMqttUserValue);
  out->topic = Text(key.get(), kMqttTopicValue);
  if (out->topic.empty()) out->topic = DefaultMqttTopic(out->user);
  out->password_file = Text(key.get(), kMqttPasswordFileValue);
  out->ca_file = Text(key.get(), kMqttCaFileValue);
  ReadRegDword(key.get(), kMqttIntervalValue, &out->interval_s);
  ReadRegDword(key.get(), kMqttMinDistanceValue, &out->min_distance_m);
  DWORD limit = kDefaultMqttQueueLimit;
  ReadRegDword(key.get(), kMqttQueueLimitValue, &limit);
  // A queue limit of 0 becomes 1.
  out->queue_limit = limit == 0 ? 1 : limit;
  out->retry_base_ms = kDefaultMqttRetryBaseMs;
  ReadRegDword(key.get(), kMqttRetryBaseValue, &out->retry_base_ms);
  const std::string host = HostName();
  out->tid = TrackerId(host);
  // One identity per installation: a second engine (another home) on the
  // same machine must not take the first one's session at the broker.
  out->client_id = "kvgps-" + HomeToken();
  out->queue_path = PositionQueue::DefaultPath();
  return true;
}

}  // namespace kvgps
