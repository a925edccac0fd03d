#include "engine/devices/port_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/active_drivers.h"
#include "platform/registry.h"
#include "platform/registry_key.h"
#include "platform/sysfs.h"
#include "platform/text.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::AddPortEntry;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

std::string Utf8(std::u16string_view s) { return ToUtf8(s); }

// Runs against the real registry of a fresh home and a device tree of the
// test's own (empty unless a test adds devices to it).
class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sys_ + "/class/tty");
    SetSysfsRootForTesting(sys_);
  }
  void TearDown() override { SetSysfsRootForTesting(""); }

  static void MakeKey(const char16_t* path, const char16_t* name, std::u16string_view text) {
    RegKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, path));
    std::u16string s(text);
    RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(s.c_str()),
                   static_cast<DWORD>((s.size() + 1) * 2));
  }

  void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text << "\n";
  }

  // A USB receiver at <sys>/devices/usb1/<bus_port>, its tty `tty` bound
  // to the kernel driver `driver`, on interface `interface` of the device.
  void AddUsbTty(const std::string& tty, const std::string& bus_port, const std::string& product,
                 const std::string& driver, const std::string& interface = "1.0") {
    const std::string usb = sys_ + "/devices/usb1/" + bus_port;
    WriteFile(usb + "/idVendor", "1546");
    WriteFile(usb + "/idProduct", "01a7");
    if (!product.empty()) WriteFile(usb + "/product", product);
    const std::string iface = usb + "/" + bus_port + ":" + interface;
    fs::create_directories(iface + "/" + tty);
    fs::create_directories(sys_ + "/bus/usb/drivers/" + driver);
    fs::create_symlink(sys_ + "/bus/usb/drivers/" + driver, iface + "/" + tty + "/driver");
    const std::string cls = sys_ + "/class/tty/" + tty;
    fs::create_directories(cls);
    fs::create_symlink(iface + "/" + tty, cls + "/device");
  }

  std::vector<std::string> Names(const PortList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.GetPortCount(); ++i) {
      std::u16string name;
      list.GetPortName(i, &name);
      names.push_back(Utf8(name) + " #" + std::to_string(list.number(i)) +
                      (list.is_usb(i) ? " usb" : ""));
    }
    return names;
  }

  testing::TestHome home_;
  std::string sys_ = home_.path() + "/sys";
};

TEST_F(PortListTest, EntriesShowTheirMostTellingName) {
  MakeKey(u"Drivers\\BuiltIn\\Bluetooth", u"FriendlyName", u"Bluetooth Serial");
  MakeKey(u"Drivers\\BuiltIn\\Bluetooth", u"Dll", u"btd.dll");
  MakeKey(u"Drivers\\BuiltIn\\UsbSer", u"Dll", u"USBSER.DLL");
  MakeKey(u"Drivers\\BuiltIn\\UsbFn", u"Dll", u"Usbfn.dll");
  MakeKey(u"Drivers\\BuiltIn\\UsbFn", u"FriendlyName", u"USB Cradle");
  MakeKey(u"Drivers\\BuiltIn\\Plain", u"Dll", u"serial.dll");
  const std::u16string long_id(120, u'X');  // 242 bytes: too long to read

  ASSERT_TRUE(AddPortEntry(u"Uart", u"COM1:", "", {}));
  ASSERT_TRUE(AddPortEntry(u"Disk", u"DSK1:", "", {{u"PnpId", u"SanDisk-CF-1234"}}));
  ASSERT_TRUE(AddPortEntry(u"CF", u"COM3:", "", {{u"PnpId", u"CF_CARD-GENERIC-ABCD"}}));
  ASSERT_TRUE(AddPortEntry(u"Short", u"COM4:", "", {{u"PnpId", u"ABCDE"}}));
  ASSERT_TRUE(AddPortEntry(u"UsbPnp", u"COM5:", "", {{u"PnpId", u"USB-GPS-Mouse-00A1"}}));
  ASSERT_TRUE(AddPortEntry(u"BT", u"COM6:", "", {{u"Key", u"Drivers\\BuiltIn\\Bluetooth"}}));
  ASSERT_TRUE(AddPortEntry(u"UsbSer", u"COM7:", "", {{u"Key", u"Drivers\\BuiltIn\\UsbSer"}}));
  ASSERT_TRUE(AddPortEntry(u"UsbFn", u"COM8:", "", {{u"Key", u"Drivers\\BuiltIn\\UsbFn"}}));
  ASSERT_TRUE(AddPortEntry(u"Plain", u"COM9:", "", {{u"Key", u"Drivers\\BuiltIn\\Plain"}}));
  ASSERT_TRUE(AddPortEntry(u"NoKey", u"COM10:", "", {{u"Key", u"Drivers\\Missing"}}));
  ASSERT_TRUE(AddPortEntry(u"LongId", u"COM11:", "", {{u"PnpId", long_id}}));
  // A driver whose name no reader expects must not hide the ones after it.
  ASSERT_TRUE(AddPortEntry(u"AVeryLongDriverName", u"COM13:", "", {}));
  ASSERT_TRUE(AddPortEntry(u"Last", u"COM12:", "", {}));

  PortList list;
  ASSERT_TRUE(list.Build());
  EXPECT_EQ(Names(list), (std::vector<std::string>{
                             "COM1: #1",
                             "CF_CARD GENERIC #3",
                             "ABCDE #4",
                             "USB GPS Mouse #5 usb",
                             "Bluetooth Serial #6",
                             "COM7: #7 usb",
                             "USB Cradle #8 usb",
                             "COM9: #9",
                             "COM10: #10",
                             "COM11: #11",
                             "COM12: #12",
                         }));
}

TEST_F(PortListTest, FindPortByDisplayNameOrComNumber) {
  ASSERT_TRUE(AddPortEntry(u"Uart", u"COM1:", "", {}));
  ASSERT_TRUE(AddPortEntry(u"CF", u"COM3:", "", {{u"PnpId", u"CF_CARD-GENERIC-ABCD"}}));
  ASSERT_TRUE(AddPortEntry(u"BT", u"COM12:", "", {{u"PnpId", u"Bluetooth-Link-0001"}}));
  // The same card twice: the first entry wins.
  ASSERT_TRUE(AddPortEntry(u"CF2", u"COM5:", "", {{u"PnpId", u"CF_CARD-GENERIC-EF01"}}));
  PortList list;
  ASSERT_TRUE(list.Build());

  const struct {
    const char16_t* name;
    int index;
    const char16_t* com_name;
    const char16_t* resolved;
  } cases[] = {
      {u"CF_CARD GENERIC", 1, u"COM3:", u"CF_CARD GENERIC"},
      {u"COM3:", 1, u"COM3:", u"CF_CARD GENERIC"},
      {u"COM12:", 2, u"COM12:", u"Bluetooth Link"},
      {u"Bluetooth Link", 2, u"COM12:", u"Bluetooth Link"},
      {u"COM1:", 0, u"COM1:", u"COM1:"},
      {u"My COM5: port", 3, u"COM5:", u"CF_CARD GENERIC"},  // the text from "COM" on
      {u"COM3", -1, u"", u"COM3"},                          // no colon
      {u"COM123:", -1, u"", u"COM123:"},                    // colon too late
      {u"COM9:", -1, u"", u"COM9:"},                        // not in the list
      {u"cf_card generic", -1, u"", u"cf_card generic"},    // case counts
      {u"", -1, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    std::u16string com_name;
    EXPECT_EQ(list.FindPort(c.name, &com_name), c.index);
    EXPECT_EQ(com_name, c.com_name);
    std::u16string resolved = u"stale";
    list.ResolvePortName(c.name, &resolved);
    EXPECT_EQ(resolved, c.resolved);
  }

  // Outside the list the caller's text is left alone.
  for (int index : {-1, 4, 100}) {
    std::u16string out = u"stale";
    list.GetPortName(index, &out);
    EXPECT_EQ(out, u"stale") << index;
  }
}

TEST_F(PortListTest, EmptyOrMissingKeyGivesNoPorts) {
  PortList list;
  EXPECT_FALSE(list.Build());  // no key at all (the refresh adds none)
  ASSERT_TRUE(AddPortEntry(u"Disk", u"DSK1:", "", {}));
  EXPECT_FALSE(list.Build());
  EXPECT_EQ(list.GetPortCount(), 0);
}

TEST_F(PortListTest, KeepsTheFirst24Ports) {
  for (int i = 1; i <= 30; ++i) {
    std::u16string n = ToUtf16(std::to_string(i));
    ASSERT_TRUE(AddPortEntry(u"P" + n, u"COM" + n + u":", "", {}));
  }
  PortList list;
  ASSERT_TRUE(list.Build());
  ASSERT_EQ(list.GetPortCount(), 24);
  EXPECT_EQ(list.number(23), 24);
}

// The host's serial devices appear as automatic entries next to the
// hand-made ones, keep their numbers while they stay, and leave when they go.
TEST_F(PortListTest, HostDevicesFollowTheMachine) {
  WriteFile(sys_ + "/class/tty/ttyS0/type", "4");     // a UART answered
  WriteFile(sys_ + "/class/tty/ttyS1/type", "0");     // an empty slot
  WriteFile(sys_ + "/class/tty/ttyAMA0/type", "83");  // a board's UART
  WriteFile(sys_ + "/class/tty/ttymxc1/type", "0");   // its empty slot
  WriteFile(sys_ + "/class/tty/tty3/dev", "4:3");     // a console
  fs::create_directories(sys_ + "/class/tty/rfcomm0");
  AddUsbTty("ttyACM0", "1-1", "u-blox 7 - GPS/GNSS Receiver", "cdc_acm");
  AddUsbTty("ttyUSB0", "1-2", "", "pl2303");
  ASSERT_TRUE(AddPortEntry(u"Pty", u"COM1:", "/dev/pts/99"));
  // A hand-made entry for a host device stands in for its automatic one.
  ASSERT_TRUE(AddPortEntry(u"Mine", u"COM9:", "/dev/ttyS0"));

  PortList list;
  ASSERT_TRUE(list.Build());
  std::vector<std::string> names = Names(list);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "COM1: #1");
  EXPECT_EQ(names[1], "COM9: #9");
  EXPECT_EQ(names[2], "Bluetooth rfcomm0 #2");
  // The product name and four hex digits of the unit.
  EXPECT_THAT(names[3], MatchesRegex("USB u blox 7   GPS/GNSS Receiver [0-9A-F]{4} #3 usb"));
  EXPECT_EQ(names[4], "COM4: #4");
  EXPECT_THAT(names[5], MatchesRegex("USB 1546:01a7 [0-9A-F]{4} #5 usb"));  // no product name
  for (const char16_t* com : {u"COM2:", u"COM3:", u"COM4:", u"COM5:"}) {
    EXPECT_EQ(DevicePathOf(com).rfind("/dev/", 0), 0u) << Utf8(com);
  }
  EXPECT_EQ(DevicePathOf(u"COM3:"), "/dev/ttyACM0");
  EXPECT_EQ(DevicePathOf(u"COM4:"), "/dev/ttyAMA0");
  EXPECT_EQ(DevicePathOf(u"COM1:"), "/dev/pts/99");

  // The first adapter goes, another comes: the free number is reused, the
  // others keep theirs, the hand-made entries stay as they were.
  fs::remove_all(sys_ + "/class/tty/ttyACM0");
  AddUsbTty("ttyUSB1", "1-3", "GPS Mouse", "cp210x");
  ASSERT_TRUE(list.Build());
  names = Names(list);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "COM1: #1");
  EXPECT_EQ(names[1], "COM9: #9");
  EXPECT_EQ(names[2], "Bluetooth rfcomm0 #2");
  EXPECT_EQ(names[3], "COM4: #4");
  EXPECT_THAT(names[4], MatchesRegex("USB 1546:01a7 [0-9A-F]{4} #5 usb"));
  EXPECT_THAT(names[5], MatchesRegex("USB GPS Mouse [0-9A-F]{4} #3 usb"));
  EXPECT_EQ(DevicePathOf(u"COM3:"), "/dev/ttyUSB1");
  HKEY gone;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Host\\ttyACM0", 0, KEY_READ, &gone),
            ERROR_FILE_NOT_FOUND);

  // Everything unplugged: only the hand-made entries are left.
  fs::remove_all(sys_ + "/class/tty");
  ASSERT_TRUE(list.Build());
  EXPECT_EQ(Names(list), (std::vector<std::string>{"COM1: #1", "COM9: #9"}));
}

// Two receivers of one make, and two ports of one adapter, are told apart
// by name, so the one chosen is the one opened, also after a restart.
TEST_F(PortListTest, IdenticalUsbUnitsGetNamesOfTheirOwn) {
  AddUsbTty("ttyACM0", "1-1", "GPS Mouse", "cdc_acm");
  AddUsbTty("ttyACM1", "1-2", "GPS Mouse", "cdc_acm");
  AddUsbTty("ttyUSB0", "1-3", "Dual Serial", "ftdi_sio", "1.0");
  AddUsbTty("ttyUSB1", "1-3", "Dual Serial", "ftdi_sio", "1.1");
  PortList list;
  ASSERT_TRUE(list.Build());
  ASSERT_EQ(list.GetPortCount(), 4);
  std::set<std::u16string> seen;
  for (int i = 0; i < list.GetPortCount(); ++i) {
    std::u16string name;
    list.GetPortName(i, &name);
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << Utf8(name);
    // The name alone leads back to this unit's device.
    std::u16string com;
    ASSERT_EQ(list.FindPort(name, &com), i) << Utf8(name);
    EXPECT_EQ(com, u"COM" + ToUtf16(std::to_string(list.number(i))) + u":");
  }
  std::u16string second;
  list.GetPortName(1, &second);
  std::u16string com;
  list.FindPort(second, &com);
  EXPECT_EQ(DevicePathOf(com), "/dev/ttyACM1");

  // The same units seen again keep their names.
  PortList again;
  ASSERT_TRUE(again.Build());
  for (int i = 0; i < list.GetPortCount(); ++i) {
    std::u16string a, b;
    list.GetPortName(i, &a);
    again.GetPortName(i, &b);
    EXPECT_EQ(a, b);
  }
}

TEST_F(PortListTest, ExpansionPackPortIsFoundByItsDriverOrCard) {
  // A driver entry with at most one value besides its name.
  struct Entry {
    const char16_t* subkey;
    std::u16string name;
    const char16_t* value_name;  // null: none
    const char16_t* value;
  };
  const std::u16string long_name = u"COM2:" + std::u16string(45, u'x');  // 102 bytes with NUL
  const char16_t* pack_key = u"Drivers\\OptPack\\0100\\Serial";
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool found;
    const char16_t* port;
  } cases[] = {
      {"no driver", {}, false, u"COM1:"},
      {"a plain UART", {{u"Serial3", u"COM3:", nullptr, nullptr}}, false, u"COM1:"},
      {"the pack's driver",
       {{u"Serial3", u"COM3:", nullptr, nullptr}, {u"Pack", u"COM2:", u"Key", pack_key}},
       true,
       u"COM2:"},
      {"a NAVMAN card", {{u"Card", u"COM6:", u"PnpId", u"NAVMAN-GPS3000-5A3C"}}, true, u"COM6:"},
      {"another card", {{u"Card", u"COM6:", u"PnpId", u"navman-GPS3000-5A3C"}}, false, u"COM1:"},
      {"a name too long to read", {{u"Pack", long_name, u"Key", pack_key}}, false, u"COM1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestHome home;
    for (const Entry& e : c.entries) {
      ASSERT_TRUE(e.value_name == nullptr
                      ? AddPortEntry(e.subkey, e.name, "/dev/null")
                      : AddPortEntry(e.subkey, e.name, "/dev/null", {{e.value_name, e.value}}));
    }
    std::u16string port = u"stale";
    EXPECT_EQ(FindExpansionPackPort(&port), c.found);
    EXPECT_EQ(port, c.port);
  }
}

}  // namespace
}  // namespace kvgps
