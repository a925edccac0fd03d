// Registry errors in plain words, for the people who meet them.
#ifndef KVGPS_PLATFORM_REGISTRY_ERRORS_H_
#define KVGPS_PLATFORM_REGISTRY_ERRORS_H_

#include <string>

#include "platform/registry.h"

namespace kvgps {

// One sentence that tells what went wrong and where, naming the host path
// of the registry file or its folder: "The disk holding /home/u/.local/
// share/kvgps is full; nothing was changed."
std::string RegistryErrorText(LONG err);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_REGISTRY_ERRORS_H_
