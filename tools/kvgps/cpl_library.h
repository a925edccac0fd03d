// libkvgpscpl.so as kvgps loads it: the build tree keeps it beside the
// programs, an install in its library folder (lib/ beside bin/). kvgps goes
// through it, not around it, so that what it does is what the library's
// users get.
#ifndef KVGPS_TOOLS_KVGPS_CPL_LIBRARY_H_
#define KVGPS_TOOLS_KVGPS_CPL_LIBRARY_H_

#include <string>

#include "cpl/kvgpscpl.h"

namespace kvgps {

class CplLibrary {
 public:
  CplLibrary() = default;
  ~CplLibrary();
  CplLibrary(const CplLibrary&) = delete;
  CplLibrary& operator=(const CplLibrary&) = delete;

  // False with `error` set when the library or one of its functions is
  // missing.
  bool Load(std::string* error);

  decltype(&CPlApplet) applet = nullptr;
  decltype(&AttachToKavrinGPSEngine) attach = nullptr;
  decltype(&CopyDataToKavrinGPSEngine) copy = nullptr;
  decltype(&DetachFromKavrinGPSEngine) detach = nullptr;

 private:
  void* handle_ = nullptr;
};

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_CPL_LIBRARY_H_
