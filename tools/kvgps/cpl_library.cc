/*
 * Opens the control-panel library and resolves its four entry points into CplLibrary's public
 * pointers. The destructor closes the handle, so those pointers are usable only after Load
 * returned true and while the object lives.
 */
#include "tools/kvgps/cpl_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/program_dir.h"

namespace kvgps {

namespace {

constexpr const char* kLibraryFile = "libkvgpscpl.so";

// Beside the programs (the build tree), else in the library folder of the
// install the programs belong to.
std::string LibraryPath() {
  const std::string dir = ProgramDir();
  const std::string beside = dir + "/" + kLibraryFile;
  // A readable copy beside the program wins over the installed one.
  if (access(beside.c_str(), R_OK) == 0) return beside;
  return dir + "/" KVGPS_BINDIR_TO_LIBDIR "/" + kLibraryFile;
}

}  // namespace

CplLibrary::~CplLibrary() {
  if (handle_) dlclose(handle_);
}

bool CplLibrary::Load(std::string* error) {
  const std::string path = LibraryPath();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) {
    applet = reinterpret_cast<decltype(applet)>(dlsym(handle_, "CPlApplet"));
    attach = reinterpret_cast<decltype(attach)>(dlsym(handle_, "AttachToKavrinGPSEngine"));
    copy = reinterpret_cast<decltype(copy)>(dlsym(handle_, "CopyDataToKavrinGPSEngine"));
    detach = reinterpret_cast<decltype(detach)>(dlsym(handle_, "DetachFromKavrinGPSEngine"));
    // Any missing function fails the whole load; the handle then stays open until destruction.
    if (applet && attach && copy && detach) return true;
  }
  const char* why = dlerror();
  *error = path + ": " + (why ? why : "a function is missing");
  return false;
}

}  // namespace kvgps
