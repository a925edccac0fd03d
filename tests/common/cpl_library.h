// The control-panel library of this build, loaded the way outside programs
// load it, and its four exported functions.
#ifndef KVGPS_TESTS_COMMON_CPL_LIBRARY_H_
#define KVGPS_TESTS_COMMON_CPL_LIBRARY_H_

#include <dlfcn.h>

#include <string>

#include "cpl/kvgpscpl.h"

namespace kvgps::testing {

struct CplFunctions {
  decltype(&CPlApplet) applet = nullptr;
  decltype(&AttachToKavrinGPSEngine) attach = nullptr;
  decltype(&DetachFromKavrinGPSEngine) detach = nullptr;
  decltype(&CopyDataToKavrinGPSEngine) copy = nullptr;
};

// Loads the library at `path` and looks its functions up. It is never
// unloaded: a library that started programs keeps threads that wait for
// them, as a settings launcher keeps its entries loaded. False with the
// reason in `error` when the library or a function is missing.
inline bool LoadCplLibrary(const std::string& path, CplFunctions* out, std::string* error) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (lib == nullptr) {
    *error = dlerror();
    return false;
  }
  out->applet = reinterpret_cast<decltype(&CPlApplet)>(dlsym(lib, "CPlApplet"));
  out->attach =
      reinterpret_cast<decltype(&AttachToKavrinGPSEngine)>(dlsym(lib, "AttachToKavrinGPSEngine"));
  out->detach = reinterpret_cast<decltype(&DetachFromKavrinGPSEngine)>(
      dlsym(lib, "DetachFromKavrinGPSEngine"));
  out->copy = reinterpret_cast<decltype(&CopyDataToKavrinGPSEngine)>(
      dlsym(lib, "CopyDataToKavrinGPSEngine"));
  if (out->applet && out->attach && out->detach && out->copy) return true;
  *error = path + ": a function is missing";
  return false;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_CPL_LIBRARY_H_
