// Whether the machine runs on external power.
//
// The serial device reopens a USB receiver when external power returns (a
// handheld dropped into its cradle), so only the change matters, and a
// machine that never runs on battery simply always answers true.
#ifndef KVGPS_PLATFORM_POWER_H_
#define KVGPS_PLATFORM_POWER_H_

namespace kvgps {

// True when a mains or USB supply under <sysfs>/class/power_supply reports
// "online" 1. When no such supply is listed at all, a machine without a
// battery counts as on external power (a desktop) and one with a battery as
// not. Reads the supplies anew on every call.
bool OnExternalPower();

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_POWER_H_
