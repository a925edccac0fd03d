// The engine's settings key: the values engine, clients, the applet and
// tools read and write there, each with its type and the largest size a
// reader accepts.
//
// A text value longer than its reader's size is unreadable to that reader
// (the registry answers "more data"), which is why the sizes are part of
// the agreement: a writer that stores more than the readers take has
// stored nothing.
#ifndef KVGPS_CONTRACT_ENGINE_REGISTRY_H_
#define KVGPS_CONTRACT_ENGINE_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry_key.h"

namespace kvgps {

// Under HKEY_LOCAL_MACHINE.
inline constexpr const char16_t* kEngineKey = u"SOFTWARE\\Kavrin\\GPS Engine";

// The key, held for the length of one operation. When it cannot be had the
// key is empty and the last error holds the cause.
inline RegKey OpenEngineKey(REGSAM access = KEY_READ) {
  RegKey key;
  key.Open(HKEY_LOCAL_MACHINE, kEngineKey, access);
  return key;
}
// The same, made (with every key above it) when missing.
inline RegKey CreateEngineKey() {
  RegKey key;
  key.Create(HKEY_LOCAL_MACHINE, kEngineKey);
  return key;
}

// The longest path anybody keeps, in characters with the NUL.
constexpr size_t kPathChars = 260;

// A REG_SZ value and the bytes, NUL included, its readers take.
struct TextValue {
  const char16_t* name;
  size_t max_bytes;
};

inline constexpr TextValue kDeviceValue{u"Device", 520};    // a model table name
inline constexpr TextValue kOptionValue{u"Option", 520};    // its port or city, or a log path
inline constexpr TextValue kLogPathValue{u"LogPath", 518};  // ends in a backslash
inline constexpr TextValue kLogFileValue{u"LogFile", 518};
// Where each program of the system was last started from.
inline constexpr TextValue kEnginePathValue{u"FilePathEngine", kPathChars * sizeof(char16_t)};
inline constexpr TextValue kAppletPathValue{u"FilePathApplet", kPathChars * sizeof(char16_t)};
inline constexpr TextValue kLoggerPathValue{u"FilePathLogger", kPathChars * sizeof(char16_t)};

// REG_DWORD values. Switches hold 1 or 0; the position holds the signed
// units of GPSFix::lat and lon.
inline constexpr const char16_t* kEnabledValue = u"Enabled";
inline constexpr const char16_t* kSleepModeValue = u"SleepMode";
inline constexpr const char16_t* kSoundModeValue = u"SoundMode";
inline constexpr const char16_t* kLastLatitudeValue = u"LastPositionLatitude";
inline constexpr const char16_t* kLastLongitudeValue = u"LastPositionLongitude";
inline constexpr const char16_t* kMinLogIntervalValue = u"MinLogIntervalInMSec";
inline constexpr const char16_t* kLogPlayerValue = u"LogPlayerEnabled";
inline constexpr const char16_t* kBuildValue = u"Build";  // holds ENGINE_BUILD
// The engine's build: part of its window title, and what it stores as
// "Build"; the programs of one build show it as theirs.
constexpr int ENGINE_BUILD = 364;
inline constexpr const char16_t* kLastPageValue = u"LastPage";  // the applet's page
// 1: NMEA receivers' sentences are understood from any talker, not only
// "GP". Read when the engine starts; never written by the engine.
inline constexpr const char16_t* kAcceptAnyTalkerValue = u"AcceptAnyTalker";
// The TCP port of the engine's JSON service on the loopback addresses, for
// programs written for the usual Linux GPS daemon; 0 turns the service off.
// Read when the engine starts; never written by the engine.
inline constexpr const char16_t* kGpsdPortValue = u"GpsdPort";
constexpr uint32_t kDefaultGpsdPort = 2947;  // where those programs look first
// The receiver as NMEA 0183 for programs that are no clients. All three are
// read when the engine starts and never written by the engine.
// How many virtual serial ports ($KVGPS_HOME/dev/ttyGPS0, ...) to open,
// 0 (none) to 8.
inline constexpr const char16_t* kVirtualPortsValue = u"VirtualPorts";
// The TCP port on 127.0.0.1 of the NMEA stream; 0: no stream.
inline constexpr const char16_t* kNmeaTcpPortValue = u"NmeaTcpPort";
constexpr uint32_t kCustomaryNmeaTcpPort = 10110;  // NMEA over IP's usual port
// REG_SZ: the path of a Unix socket carrying the same stream; empty: none.
// At most a socket address's 107 bytes, as UTF-16 with its terminator.
inline constexpr TextValue kNmeaSocketValue{u"NmeaSocket", 216};

// The publisher of positions to an MQTT broker, off while "MqttUrl" is
// empty. All are read when the engine starts and never written by it.
// REG_SZ: the broker, "mqtt://host[:port]" (1883) or "mqtts://host[:port]"
// (8883, TLS).
inline constexpr TextValue kMqttUrlValue{u"MqttUrl", kPathChars * sizeof(char16_t)};
// REG_SZ: the topic; empty: "owntracks/<user>/<host>".
inline constexpr TextValue kMqttTopicValue{u"MqttTopic", kPathChars * sizeof(char16_t)};
// REG_SZ: the user name given to the broker; empty: none.
inline constexpr TextValue kMqttUserValue{u"MqttUser", kPathChars * sizeof(char16_t)};
// REG_SZ: a file of mode 0600, owned by the engine's user, that holds the
// password (its first line). The password itself is never stored here.
inline constexpr TextValue kMqttPasswordFileValue{u"MqttPasswordFile",
                                                  kPathChars * sizeof(char16_t)};
// REG_SZ: the certificate authorities (PEM) a TLS broker is checked against;
// empty: the system's.
inline constexpr TextValue kMqttCaFileValue{u"MqttCaFile", kPathChars * sizeof(char16_t)};
// REG_DWORD: seconds between published positions; 0: every fix.
inline constexpr const char16_t* kMqttIntervalValue = u"MqttInterval";
// REG_DWORD: metres; a position is also published once the receiver moved
// this far from the last one published. 0: distance plays no part.
inline constexpr const char16_t* kMqttMinDistanceValue = u"MqttMinDistance";
// REG_DWORD: positions the queue of unpublished ones keeps at most; the
// oldest go first, counted.
inline constexpr const char16_t* kMqttQueueLimitValue = u"MqttQueueLimit";
constexpr uint32_t kDefaultMqttQueueLimit = 100000;  // a day at one a second, a few MB
// REG_DWORD: milliseconds before the first reconnection; each failure
// doubles the wait, up to five minutes.
inline constexpr const char16_t* kMqttRetryBaseValue = u"MqttRetryBase";
constexpr uint32_t kDefaultMqttRetryBaseMs = 1000;

// The model list the engine publishes, in table order, as REG_SZ values
// "Model0", "Model1", ... without gaps; clients read each name into
// kModelNameBytes and stop at the first they cannot read.
constexpr size_t kModelNameBytes = 128;
inline std::u16string ModelValueName(int index) {
  std::string name = "Model" + std::to_string(index);
  return std::u16string(name.begin(), name.end());
}

// The log folder recordings go to until a client stores another.
inline constexpr const char16_t* kDefaultLogPath = u"\\My Documents\\GPS Log\\";

}  // namespace kvgps

#endif  // KVGPS_CONTRACT_ENGINE_REGISTRY_H_
