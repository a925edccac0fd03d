/*
 * Scans the supplies listed under sysfs. Any mains or USB-type supply that reports online answers
 * true at once; otherwise the answer depends only on which kinds were listed.
 */
#include "platform/power.h"

#include <string>

#include "platform/sysfs.h"

namespace kvgps {

bool OnExternalPower() {
  const std::string folder = SysfsRoot() + "/class/power_supply/";
  bool external_listed = false;
  bool battery_listed = false;
  for (const std::string& name : ListSysfsFolder(folder)) {
    const std::string type = ReadSysfsAttribute(folder + name + "/type");
    // Older kernels name USB chargers by their kind ("USB_DCP", "USB_C").
    if (type == "Mains" || type.rfind("USB", 0) == 0) {
      if (ReadSysfsAttribute(folder + name + "/online") == "1") return true;
      external_listed = true;
    } else if (type == "Battery") {
      battery_listed = true;
    }
  }
  // True only when neither a charger nor a battery was listed; a listed battery or an offline
  // charger gives false.
  return !external_listed && !battery_listed;
}

}  // namespace kvgps
