// kvgps settings: what the desktop's "GPS" settings item runs. It does what
// a settings launcher does with the control-panel library: loads it, starts
// it and selects its one item, which opens the settings applet on its first
// page.
#include <string>

#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"
#include "tools/kvgps/cpl_library.h"

namespace kvgps {

namespace {

constexpr intptr_t kOnlyItem = 0;

}  // namespace

int SettingsMain(int argc, char**) {
  if (argc != 0) return UsageError("settings", "takes no arguments");
  CplLibrary cpl;
  std::string error;
  if (!cpl.Load(&error)) return Fail(kExitFailed, "settings", "cannot load %s", error.c_str());
  if (cpl.applet(0, CPL_INIT, 0, 0) == 0 || cpl.applet(0, CPL_GETCOUNT, 0, 0) < 1) {
    return Fail(kExitFailed, "settings", "the control-panel library offers no item");
  }
  cpl.applet(0, CPL_SELECT, kOnlyItem, 0);
  return kExitOk;
}

}  // namespace kvgps
