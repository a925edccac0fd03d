#include "platform/active_drivers.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/sysfs.h"
#include "platform/text.h"

namespace kvgps {

namespace {

constexpr const char16_t* kHostDriversKey = u"Drivers\\Host";
// Port discovery reads subkey names of at most this many characters.
constexpr size_t kMaxEntryName = 12;
// Longest text port discovery accepts in a value (184 bytes with the NUL).
constexpr size_t kMaxValueChars = 91;

// Longest text read from an entry (a device path).
constexpr size_t kMaxTextBytes = 4096;

std::u16string ReadText(HKEY key, const char16_t* name) {
  std::u16string text;
  ReadRegText(key, name, kMaxTextBytes, &text);
  return text;
}

bool IsAutomatic(HKEY key) {
  DWORD value = 0;
  return ReadRegDword(key, u"Automatic", &value) && value == 1;
}

// The number of a "COM<n>:" name, 0 for any other name.
int ComNumber(std::u16string_view name) {
  if (name.size() < 4 || name.substr(0, 3) != u"COM") return 0;
  int n = 0;
  for (char16_t c : name.substr(3)) {
    if (c < u'0' || c > u'9') return c == u':' ? n : 0;
    if (n > 100000) return 0;
    n = n * 10 + (c - u'0');
  }
  return 0;
}

// One serial device of the host, as its entry is to read.
struct HostPort {
  std::string device;     // "ttyUSB0": the entry's subkey name
  std::u16string pnp_id;  // USB devices only
  std::u16string dll;     // empty: no driver key
  std::u16string friendly_name;
  std::string path() const { return "/dev/" + device; }
};

bool HasNumberAfter(const std::string& name, const char* prefix) {
  size_t n = strlen(prefix);
  return name.size() > n && name.compare(0, n, prefix) == 0 &&
         std::all_of(name.begin() + n, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// UARTs of the serial core: the PC's 8250 family and the on-chip ports of
// ARM and other boards, whose receivers hang on a header's pins.
constexpr const char* kUartPrefixes[] = {
    "ttyS",    // 8250/16550
    "ttyAMA",  // ARM PL011 (Raspberry Pi and others)
    "ttyAML",  // Amlogic
    "ttymxc",  // NXP i.MX
    "ttyLP",   // NXP LPUART
    "ttySAC",  // Samsung
    "ttyO",    // TI OMAP
    "ttyTHS",  // NVIDIA Tegra
    "ttyMSM",  // Qualcomm
    "ttyHS",   // Qualcomm high-speed
    "ttyMV",   // Marvell
    "ttySTM",  // STMicroelectronics
    "ttyPS",   // Xilinx Zynq
    "ttySIF",  // SiFive
};

bool IsUart(const std::string& device) {
  return std::any_of(std::begin(kUartPrefixes), std::end(kUartPrefixes),
                     [&](const char* prefix) { return HasNumberAfter(device, prefix); });
}

std::string LinkName(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string target(buf, static_cast<size_t>(n));
  return target.substr(target.rfind('/') + 1);
}

// Four hex digits of a hash of `text`.
std::string HexTag(const std::string& text) {
  char tag[5];
  snprintf(tag, sizeof tag, "%04X", static_cast<unsigned>(std::hash<std::string>{}(text)&0xFFFF));
  return tag;
}

// Fills in what a USB serial device's entry shows, from the USB device
// folder above the tty.
//
// Port discovery shows a PnpId without its last five characters (a card's
// checksum, "-ABCD"), so what tells two units apart must stand before them:
// "USB-<product>-<unit>-<check>". The unit is the device's serial number (its
// USB bus position when it has none) and its interface, so two identical
// receivers, and two ports of one adapter, get names of their own.
void DescribeUsb(const std::string& tty_dir, HostPort* port) {
  const std::string root = RealHostPath(SysfsRoot());
  const std::string tty_device = RealHostPath(tty_dir + "/device");
  std::string dir = tty_device;
  while (!dir.empty() && dir.size() > root.size() &&
         ReadSysfsAttribute(dir + "/idVendor").empty()) {
    dir = dir.substr(0, dir.rfind('/'));
  }
  std::string vendor, product_id, product, serial, interface;
  if (dir.size() > root.size()) {
    vendor = ReadSysfsAttribute(dir + "/idVendor");
    product_id = ReadSysfsAttribute(dir + "/idProduct");
    product = ReadSysfsAttribute(dir + "/product");
    if (product.empty()) product = ReadSysfsAttribute(dir + "/manufacturer");
    serial = ReadSysfsAttribute(dir + "/serial");
    if (serial.empty()) serial = dir.substr(dir.rfind('/') + 1);  // the USB bus position
    // The interface folder below the device, "1-2:1.0": its part after the
    // colon stays the same wherever the unit is plugged in.
    std::string below = tty_device.substr(std::min(tty_device.size(), dir.size() + 1));
    below = below.substr(0, below.find('/'));
    interface = below.substr(std::min(below.size(), below.find(':') + 1));
  }
  if (product.empty()) product = vendor.empty() ? port->device : vendor + ":" + product_id;
  for (char& c : product) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  const std::string unit = HexTag(vendor + ":" + product_id + ":" + serial + ":" + interface);
  std::u16string name = ToUtf16(product);
  // Leave room for "USB-", "-<unit>" and "-<check>" within what port
  // discovery reads.
  name.resize(std::min(name.size(), kMaxValueChars - 4 - 5 - 5));
  std::u16string id = u"USB-" + name + u"-" + ToUtf16(unit);
  port->pnp_id = id + u"-" + ToUtf16(HexTag(ToUtf8(id)));
  std::string driver = LinkName(tty_dir + "/device/driver");
  port->dll = u"usb_" + ToUtf16(driver.empty() ? "serial" : driver);
}

std::vector<HostPort> ScanHost() {
  std::vector<HostPort> ports;
  const std::string folder = SysfsRoot() + "/class/tty/";
  for (const std::string& device : ListSysfsFolder(folder)) {
    if (device.size() > kMaxEntryName) continue;
    const std::string dir = folder + device;
    HostPort port{device, {}, {}, {}};
    if (IsUart(device)) {
      // The kernel keeps slots for UARTs that may not exist; type 0
      // ("unknown") means none answered there.
      std::string type = ReadSysfsAttribute(dir + "/type");
      if (type.empty() || type == "0") continue;
    } else if (HasNumberAfter(device, "ttyUSB") || HasNumberAfter(device, "ttyACM")) {
      DescribeUsb(dir, &port);
    } else if (HasNumberAfter(device, "rfcomm")) {
      port.dll = u"rfcomm";
      port.friendly_name = u"Bluetooth " + ToUtf16(device);
    } else {
      continue;
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

// What an entry of "Drivers\Active" holds that the refresh looks at.
struct Entry {
  std::u16string subkey;
  bool automatic;
  int number;
  std::string path;
  std::u16string pnp_id;
};

std::vector<Entry> ReadEntries(HKEY active) {
  std::vector<Entry> entries;
  for (DWORD i = 0;; ++i) {
    char16_t name[kRegMaxNameChars + 1];
    DWORD chars = kRegMaxNameChars + 1;
    LONG err = RegEnumKeyExW(active, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (err != ERROR_SUCCESS) break;
    RegKey sub;
    if (!sub.Open(active, name)) continue;
    entries.push_back(Entry{name, IsAutomatic(sub.get()), ComNumber(ReadText(sub.get(), u"Name")),
                            ToUtf8(ReadText(sub.get(), u"DevicePath")),
                            ReadText(sub.get(), u"PnpId")});
  }
  return entries;
}

void RemoveEntry(HKEY active, const std::u16string& subkey) {
  RegDeleteTreeW(active, subkey.c_str());
  RegKey host;
  if (host.Open(HKEY_LOCAL_MACHINE, kHostDriversKey)) RegDeleteTreeW(host.get(), subkey.c_str());
}

void WriteEntry(HKEY active, const HostPort& port, int number) {
  const std::u16string subkey = ToUtf16(port.device);
  RegKey entry;
  if (!entry.Create(active, subkey.c_str())) return;
  WriteRegDword(entry.get(), u"Automatic", 1);
  WriteRegText(entry.get(), u"Name", u"COM" + ToUtf16(std::to_string(number)) + u":");
  WriteRegText(entry.get(), u"DevicePath", ToUtf16(port.path()));
  if (!port.pnp_id.empty()) WriteRegText(entry.get(), u"PnpId", port.pnp_id);
  if (port.dll.empty()) return;
  const std::u16string driver_key = std::u16string(kHostDriversKey) + u"\\" + subkey;
  RegKey driver;
  if (!driver.Create(HKEY_LOCAL_MACHINE, driver_key.c_str())) return;
  WriteRegText(driver.get(), u"Dll", port.dll);
  if (!port.friendly_name.empty()) WriteRegText(driver.get(), u"FriendlyName", port.friendly_name);
  WriteRegText(entry.get(), u"Key", driver_key);
}

// Makes each refresh a whole read-modify-write of the entries.
Mutex g_refresh_mutex;

}  // namespace

void RefreshActiveDrivers() {
  const std::vector<HostPort> host = ScanHost();
  MutexLock lock(&g_refresh_mutex);
  RegKey active;
  if (!active.Create(HKEY_LOCAL_MACHINE, kActiveDriversKey)) return;
  std::vector<Entry> entries = ReadEntries(active.get());

  // Entries of devices that are gone, or that now hold another device,
  // leave; the others keep their number.
  auto matches = [&](const Entry& e) {
    return std::any_of(host.begin(), host.end(), [&](const HostPort& p) {
      return ToUtf16(p.device) == e.subkey && p.path() == e.path && p.pnp_id == e.pnp_id;
    });
  };
  std::erase_if(entries, [&](const Entry& e) {
    if (!e.automatic || matches(e)) return false;
    RemoveEntry(active.get(), e.subkey);
    return true;
  });

  std::set<int> used;
  for (const Entry& e : entries) used.insert(e.number);
  int next = 1;
  for (const HostPort& port : host) {
    const std::u16string subkey = ToUtf16(port.device);
    bool listed = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
      return WideEqualsNoCase(e.subkey, subkey) || e.path == port.path();
    });
    if (listed) continue;
    while (used.count(next)) ++next;
    used.insert(next);
    WriteEntry(active.get(), port, next);
  }
}

std::string DevicePathOf(std::u16string_view name) {
  RegKey active;
  if (!active.Open(HKEY_LOCAL_MACHINE, kActiveDriversKey)) return {};
  for (DWORD i = 0;; ++i) {
    char16_t subkey[kRegMaxNameChars + 1];
    DWORD chars = kRegMaxNameChars + 1;
    if (RegEnumKeyExW(active.get(), i, subkey, &chars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return {};
    }
    RegKey entry;
    if (entry.Open(active.get(), subkey) &&
        WideEqualsNoCase(ReadText(entry.get(), u"Name"), name)) {
      return ToUtf8(ReadText(entry.get(), u"DevicePath"));
    }
  }
}

}  // namespace kvgps
