// kvgps mqtt: the engine's publisher of positions to an MQTT broker, and
// how it stands.
//
// The engine reads the settings as it starts, so `set` and `off` say when a
// running engine has yet to be restarted to follow them. `status` reads
// what the publisher keeps beside its queue ($KVGPS_HOME/mqtt-queue.sqlite3)
// and needs no engine.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "contract/engine_registry.h"
#include "engine/mqtt/broker_url.h"
#include "engine/mqtt/credential_files.h"
#include "engine/mqtt/position_queue.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/text.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"

namespace kvgps {

namespace {

constexpr const char* kCommand = "mqtt";

// Reads a text setting from the engine's key. If the key cannot be opened or the read fails, the
// text stays empty, so a missing setting comes back as "".
std::string StoredText(const TextValue& value) {
  std::u16string text;
  if (RegKey key = OpenEngineKey()) ReadRegText(key.get(), value.name, value.max_bytes, &text);
  return ToUtf8(text);
}

bool StoreText(const TextValue& value, const std::string& text) {
  return StoreEngineText(kCommand, value.name, text);
}

// The engine runs elsewhere and later: a file is stored by its full path.
std::string Absolute(const char* path) {
  // A relative path is joined to the current directory, so "ca.pem" run from /home/u becomes
  // "/home/u/ca.pem". If getcwd fails, the path is returned as given, still relative.
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// Formats seconds since the epoch as UTC in ISO 8601 form, so 0 becomes "1970-01-01T00:00:00Z".
std::string TimeText(int64_t tst) {
  const time_t t = static_cast<time_t>(tst);
  tm utc{};
  char text[32];
  gmtime_r(&t, &utc);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Every argument and both files are checked before anything is stored. Topic, user, password file
// and CA file are always written, so leaving one out clears it. Interval and distance are written
// only when given.
int Set(int argc, char** argv) {
  if (argc < 1) return UsageError(kCommand, "'set' expects the broker's URL");
  const std::string url = argv[0];
  std::string why;
  if (!ParseBrokerUrl(url, &why)) return UsageError(kCommand, "%s: %s", url.c_str(), why.c_str());
  std::string topic, user, password_file, ca_file;
  // -1 means the option was not given. ParseInteger accepts nothing below 0, so a stored value is
  // never negative.
  long interval = -1, distance = -1;
  for (int i = 1; i < argc; ++i) {
    // An option that needs a value but comes last on the line falls through to "unexpected".
    const bool has_value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--topic") && has_value) {
      topic = argv[++i];
    } else if (!std::strcmp(argv[i], "--user") && has_value) {
      user = argv[++i];
    } else if (!std::strcmp(argv[i], "--password-file") && has_value) {
      password_file = Absolute(argv[++i]);
    } else if (!std::strcmp(argv[i], "--ca") && has_value) {
      ca_file = Absolute(argv[++i]);
    } else if (!std::strcmp(argv[i], "--interval") && has_value) {
      if (!ParseInteger(argv[++i], 0, 86400, &interval)) {
        return UsageError(kCommand, "--interval expects seconds from 0 to 86400");
      }
    } else if (!std::strcmp(argv[i], "--min-distance") && has_value) {
      if (!ParseInteger(argv[++i], 0, 1000000, &distance)) {
        return UsageError(kCommand, "--min-distance expects metres from 0 to 1000000");
      }
    } else {
      return UsageError(kCommand, "unexpected \"%s\"", argv[i]);
    }
  }
  if (!password_file.empty() && user.empty()) {
    return UsageError(kCommand, "--password-file needs --user");
  }
  // In MQTT, + and # are wildcards for subscriptions; a topic to publish to may not contain them.
  if (topic.find_first_of("+#") != std::string::npos) {
    return UsageError(kCommand, "a topic to publish to holds no + or #");
  }
  // The files are judged now, as the engine will judge them, so that a
  // mistake shows here and not only in the status later.
  std::string password;
  if (!password_file.empty() && !ReadPasswordFile(password_file, &password, &why)) {
    return Fail(kExitFailed, kCommand, "%s", why.c_str());
  }
  // The password is read only to check that the file can be read; its characters are then
  // overwritten with zeros.
  password.assign(password.size(), '\0');
  if (!ca_file.empty() && !OpenCaFile(ca_file, &why)) {
    return Fail(kExitFailed, kCommand, "%s", why.c_str());
  }
  // Stops at the first store that fails; values stored before it stay stored.
  if (!StoreText(kMqttUrlValue, url) || !StoreText(kMqttTopicValue, topic) ||
      !StoreText(kMqttUserValue, user) || !StoreText(kMqttPasswordFileValue, password_file) ||
      !StoreText(kMqttCaFileValue, ca_file) ||
      (interval >= 0 && !EnsureStored(kCommand, kMqttIntervalValue, static_cast<DWORD>(interval))) ||
      (distance >= 0 && !EnsureStored(kCommand, kMqttMinDistanceValue, static_cast<DWORD>(distance)))) {
    return kExitFailed;
  }
  std::printf("positions go to %s\n", url.c_str());
  NoteRestartNeeded(kCommand);
  return kExitOk;
}

int Off(int argc) {
  if (argc != 0) return UsageError(kCommand, "'off' takes no arguments");
  // Only the URL is cleared; the other settings are kept. MqttStatusText treats an empty URL as
  // off.
  if (!StoreText(kMqttUrlValue, "")) return kExitFailed;
  std::printf("positions are not published\n");
  NoteRestartNeeded(kCommand);
  return kExitOk;
}

int Status(int argc) {
  if (argc != 0) return UsageError(kCommand, "'status' takes no arguments");
  std::printf("%s", MqttStatusText(false).c_str());
  return kExitOk;
}

}  // namespace

// If the queue cannot be opened, the status keeps its default PublisherStatus values. The link
// text the publisher last recorded is replaced when it cannot be current.
std::string MqttStatusText(bool one_line) {
  const std::string url = StoredText(kMqttUrlValue);
  std::string why;
  std::unique_ptr<PositionQueue> queue = PositionQueue::Open(PositionQueue::DefaultPath(), false, &why);
  PublisherStatus s;
  if (queue) s = queue->Status();
  // The link as the publisher last said it, while its engine still runs.
  std::string link = s.link;
  if (url.empty()) {
    link = "off";
  } else if (s.pid <= 0 || ProbeEngine() != EnginePresence::kRunning || kill(s.pid, 0) != 0) {
    link = "not running (no engine)";
  }
  // A zero time means nothing has been published yet.
  const std::string last = s.last_published ? TimeText(s.last_published) : "none";
  if (one_line) {
    // The one-line form reads like "<link>, 3 queued, last published none, 2 dropped", and is just
    // "off" when no URL is stored.
    if (url.empty()) return "off";
    return link + ", " + std::to_string(s.queued) + " queued, last published " + last + ", " +
           std::to_string(s.dropped) + " dropped";
  }
  std::string out = "broker: " + (url.empty() ? std::string("none (off)") : url) + "\n";
  out += "link: " + link + "\n";
  if (!s.topic.empty()) out += "topic: " + s.topic + "\n";
  out += "queued: " + std::to_string(s.queued) + "\n";
  out += "last published: " + last + "\n";
  out += "dropped: " + std::to_string(s.dropped) + "\n";
  return out;
}

// Dispatches on the first word and passes the remaining arguments, with the count reduced by one,
// to the handler.
int MqttMain(int argc, char** argv) {
  if (argc >= 1 && !std::strcmp(argv[0], "set")) return Set(argc - 1, argv + 1);
  if (argc >= 1 && !std::strcmp(argv[0], "off")) return Off(argc - 1);
  if (argc >= 1 && !std::strcmp(argv[0], "status")) return Status(argc - 1);
  return UsageError(kCommand, "expects 'set URL ...', 'off' or 'status'");
}

}  // namespace kvgps
