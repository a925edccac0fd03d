// The serial ports of the machine, as the registry key "Drivers\Active"
// lists them.
//
// Each subkey of HKEY_LOCAL_MACHINE\Drivers\Active is one loaded driver. A
// serial port's entry has a REG_SZ "Name" ("COM3:") and a REG_SZ
// "DevicePath", the host device that name opens ("/dev/ttyUSB0"). Port
// discovery reads the key; opening "COM3:" follows the entry to its path.
//
// Two kinds of entries live side by side:
//  - automatic ones, kept up to date with the host's serial devices by
//    RefreshActiveDrivers and marked with the REG_DWORD "Automatic" = 1;
//  - every other entry, made by a user or a test. They are never changed,
//    and a hand-made entry needs no more than "Name" and "DevicePath".
//
// What RefreshActiveDrivers lists, from <sysfs>/class/tty:
//   ttyS<n>    a built-in UART (and the on-chip UARTs of ARM and other
//              boards: ttyAMA, ttymxc, ttySAC, ttyO, ttyTHS and the like),
//              only when the kernel found one there (its "type" is not 0);
//              listed under its plain COM name
//   ttyUSB<n>  USB serial adapters and
//   ttyACM<n>  USB modems (most USB receivers):
//              "PnpId" = "USB-" + the product name + "-" + four hex digits
//              that tell units and their interfaces apart + "-" + four hex
//              digits of check, which port discovery cuts off; and "Key"
//              naming a driver key with "Dll" = "usb_" + the kernel
//              driver's name
//   rfcomm<n>  Bluetooth serial links: "Key" naming a driver key with
//              "Dll" = "rfcomm" and "FriendlyName" = "Bluetooth rfcomm<n>"
// An automatic entry is the subkey named after the host device, its driver
// key is "Drivers\Host\<device>". It keeps its COM number while its device
// exists; a new device takes the lowest number no other entry uses. A host
// device that a hand-made entry already names (same subkey name or same
// path) gets no automatic entry.
#ifndef KVGPS_PLATFORM_ACTIVE_DRIVERS_H_
#define KVGPS_PLATFORM_ACTIVE_DRIVERS_H_

#include <string>
#include <string_view>

namespace kvgps {

inline constexpr const char16_t* kActiveDriversKey = u"Drivers\\Active";

// Brings the automatic entries up to date: adds the host's serial devices
// that have none, removes those of devices that are gone. Safe to call from
// several threads; writes the registry only when something changed.
void RefreshActiveDrivers();

// The "DevicePath" of the first entry whose "Name" equals `name` (letter
// case aside); empty when there is none or it has no path.
std::string DevicePathOf(std::u16string_view name);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_ACTIVE_DRIVERS_H_
