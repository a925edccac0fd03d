/*
 * Loads the publisher's shared module, resolves its start and stop functions and wraps the
 * publisher that start returns, so that destroying the wrapper calls stop on it. ModulePath
 * prefers a readable copy beside the program, else the install's library folder.
 */
#include "engine/mqtt/publisher_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/program_dir.h"

namespace kvgps {

namespace {

constexpr const char* kModuleFile = "libkvgps-mqtt.so";

std::string ModulePath() {
  const std::string dir = ProgramDir();
  const std::string beside = dir + "/" + kModuleFile;
  if (access(beside.c_str(), R_OK) == 0) return beside;
  // Existence is not checked here; dlopen reports a missing file.
  return dir + "/" KVGPS_BINDIR_TO_LIBDIR "/kvgps/" + kModuleFile;
}

}  // namespace

std::unique_ptr<PublisherModule> PublisherModule::Start(const MqttOptions& options,
                                                        std::string* why_not) {
  const std::string path = ModulePath();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) {
    const char* why = dlerror();
    *why_not = why ? why : path + ": cannot be loaded";
    return nullptr;
  }
  auto start = reinterpret_cast<MqttStartFunction>(dlsym(module, "kvgps_mqtt_start"));
  auto stop = reinterpret_cast<MqttStopFunction>(dlsym(module, "kvgps_mqtt_stop"));
  // The handle goes; RTLD_NODELETE keeps the module mapped.
  dlclose(module);
  if (!start || !stop) {
    *why_not = path + ": not the publisher's module";
    return nullptr;
  }
  FixObserver* publisher = start(&options, why_not);
  if (!publisher) return nullptr;
  return std::unique_ptr<PublisherModule>(new PublisherModule(publisher, stop));
}

PublisherModule::~PublisherModule() { stop_(publisher_); }

}  // namespace kvgps
