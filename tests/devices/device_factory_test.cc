#include "engine/devices/device_factory.h"

#include <sys/stat.h>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/devices/model_table.h"
#include "platform/registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/sysfs.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// A machine whose only serial ports are the ones a test registers by hand:
// the host's own ports are hidden behind an empty device tree.
class DeviceFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sys = home_.path() + "/sys";
    ASSERT_EQ(mkdir(sys.c_str(), 0700), 0);
    SetSysfsRootForTesting(sys);
  }
  void TearDown() override { SetSysfsRootForTesting(""); }

  static void AddPort(const char16_t* subkey, const char16_t* com_name) {
    RegKey key;
    std::u16string path = std::u16string(u"Drivers\\Active\\") + subkey;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, path.c_str()));
    EXPECT_EQ(WriteRegText(key.get(), u"Name", com_name), ERROR_SUCCESS);
    EXPECT_EQ(WriteRegText(key.get(), u"DevicePath", u"/nonexistent/tty"), ERROR_SUCCESS);
  }

  testing::TestHome home_;
};

bool IsBuilt(DeviceClass c) {
  return c == DeviceClass::kSimulator || c == DeviceClass::kSerial ||
         c == DeviceClass::kExpansionPack;
}

TEST_F(DeviceFactoryTest, UnknownNamesAndMissingPortsGiveNothing) {
  const struct {
    const char16_t* name;
    bool created;
  } cases[] = {
      {u"Simulator", true},   // needs no port
      {u"simulator", false},  // letter case counts
      {u"SIMULATOR", false},
      {u"", false},
      {u"NMEA 0183v2 4800", false},  // serial, and the machine has no COM port
      {u"SiRF Bluetooth", false},
      // Classes that come later are refused for now.
      {u"Log", false},
      {u"Log (SiRF)", false},
      {u"SiRF Driver", false},
      {u"NAVMAN GPS1000", true},  // finds its port when it opens
  };
  for (const auto& c : cases) {
    GPSDevicePtr device = CreateGPSDevice(c.name);
    EXPECT_EQ(device != nullptr, c.created)
        << std::string(c.name, c.name + std::u16string(c.name).size());
  }
  GPSDevicePtr simulator = CreateGPSDevice(u"Simulator");
  ASSERT_NE(simulator, nullptr);
  EXPECT_EQ(simulator->GetPortCount(), 135);
  EXPECT_EQ(simulator->GetModelFlags(), MODEL_NO_SAT_VIEW | MODEL_LOGGABLE);
}

// With one COM port every row of a provided class yields its device, with
// the row's flags, port hint and protocol.
TEST_F(DeviceFactoryTest, EveryRowBuildsItsDevice) {
  AddPort(u"Serial3", u"COM3:");
  AddPort(u"Disk1", u"DSK1:");  // not a port
  for (const GPSModel& model : GPSModelTable) {
    const std::u16string name = model.name;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    GPSDevicePtr device = CreateGPSDevice(name);
    if (!IsBuilt(model.device_class)) {
      EXPECT_EQ(device, nullptr);
      continue;
    }
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetModelFlags(), model.flags);
    std::u16string hint = u"stale";
    device->GetPortHint(&hint);
    EXPECT_EQ(hint, model.port_hint);
    if (model.device_class == DeviceClass::kExpansionPack) {
      // COM3: is no pack's port.
      std::u16string port;
      device->GetPortName(0, &port);
      EXPECT_EQ(port, u"GPS Receiver ");
    }
    if (model.device_class != DeviceClass::kSerial) continue;

    EXPECT_EQ(device->GetPortCount(), 1);
    std::u16string port;
    device->GetPortName(0, &port);
    EXPECT_EQ(port, u"COM3:");
    auto* with_protocol = dynamic_cast<ProtocolDevice*>(device.get());
    ASSERT_NE(with_protocol, nullptr);
    const bool nmea = strncmp(with_protocol->protocol()->GetName(), "NMEA", 4) == 0;
    EXPECT_EQ(nmea, model.protocol == ProtocolKind::kNmea);
  }
}

}  // namespace
}  // namespace kvgps
