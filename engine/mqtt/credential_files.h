// The files the publisher reads its secrets and trust from. Both are named
// by registry values, so each is opened without following a link and judged
// on the descriptor it was opened as, never by its path.
#ifndef KVGPS_ENGINE_MQTT_CREDENTIAL_FILES_H_
#define KVGPS_ENGINE_MQTT_CREDENTIAL_FILES_H_

#include <string>

#include "platform/unique_fd.h"

namespace kvgps {

// The password in the first line of `path`, which must be a regular file of
// this user that no one else may read or write (mode 0600 or tighter). False,
// with the reason (never the password) in `why_not`, otherwise.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* why_not);

// `path` opened for reading, a regular file; an empty UniqueFd, with the
// reason in `why_not`, otherwise. The TLS library reads it later through
// DescriptorPath.
UniqueFd OpenCaFile(const std::string& path, std::string* why_not);

// A path that names the open descriptor `fd` itself ("/proc/self/fd/N"),
// for a library that takes paths.
std::string DescriptorPath(int fd);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_CREDENTIAL_FILES_H_
