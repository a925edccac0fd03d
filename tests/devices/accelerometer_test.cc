// The accelerometer unit of a "Luciflor AC" receiver: a second serial
// device on COM1: that the receiver's protocol runs while the receiver
// runs, whose readings appear in the receiver's fixes and in the
// accelerometer log.
#include <sys/stat.h>
#include <termios.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/devices/accel_port.h"
#include "engine/devices/device_factory.h"
#include "engine/protocol/fix_store.h"
#include "engine/recording/accel_log.h"
#include "engine/recording/accel_protocol.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "platform/sysfs.h"
#include "tests/common/alert_host.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::AddPortEntry;
using testing::PtyReceiver;
using testing::WaitUntil;

constexpr char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
// A reading of X 258 and Y 772.
constexpr char kReading[] = "\x01\x02\x03\x04";

// The lines of the one accelerometer log in "\My Documents\".
std::vector<std::string> LogLines() {
  std::vector<FindData> found = FindFiles(u"\\My Documents\\GPSA*.ALG");
  if (found.size() != 1) return {};
  std::ifstream in(HostPathOf(u"\\My Documents\\" + found[0].name), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

class AccelerometerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(sys_.c_str(), 0700), 0);
    SetSysfsRootForTesting(sys_);
    ASSERT_TRUE(receiver_.ok());
    ASSERT_TRUE(AddPortEntry(u"Serial3", u"COM3:", receiver_.slave_path()));
  }
  void TearDown() override {
    device_.reset();
    SetSysfsRootForTesting("");
  }

  // The receiver, opened on COM3: and started.
  void StartReceiver() {
    device_ = CreateGPSDevice(u"Luciflor AC", &host_);
    ASSERT_NE(device_, nullptr);
    device_->SetSink(&store_);
    ASSERT_TRUE(device_->Open(u"COM3:"));
    ASSERT_TRUE(device_->Start());
  }

  // Sends sentences until a fix with a position arrives that satisfies
  // `also`.
  bool FeedUntil(bool (*also)(const GPSFix&)) {
    return WaitUntil(
        [&] {
          receiver_.Send(kRmc);
          GPSFix f;
          store_.Read(&f);
          return (f.validFlags & GPSFIX_POS) != 0 && also(f);
        },
        10000);
  }

  testing::TestHome home_;
  const std::string sys_ = home_.path() + "/sys";
  PtyReceiver receiver_;
  GPSFixStore store_;
  testing::AlertHost host_;  // outlives device_
  GPSDevicePtr device_;
};

// A unit port that cannot be opened is told to the user as the receiver's
// own COM1: would be, whatever the machine lists: COM1: missing from the
// list, listed but gone, flagged USB (which is not waited for here), or
// another port whose display name reads "COM1:" (which is not the unit's).
// The receiver runs on without the unit.
TEST_F(AccelerometerTest, AUnitPortThatCannotOpenIsToldToTheUser) {
  PtyReceiver other;
  ASSERT_TRUE(other.ok());
  const std::string gone = home_.path() + "/no-such-tty";
  const struct {
    const char* what;
    std::u16string com;
    std::string path;
    std::u16string pnp_id;
  } cases[] = {
      {"not listed", u"", "", u""},
      {"listed, gone", u"COM1:", gone, u""},
      {"usb, gone", u"COM1:", gone, u"USB-GPS-0001"},
      {"another port named COM1:", u"COM5:", other.slave_path(), u"COM1:-0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\Serial1");
    if (!c.com.empty()) {
      if (c.pnp_id.empty()) {
        ASSERT_TRUE(AddPortEntry(u"Serial1", c.com, c.path));
      } else {
        ASSERT_TRUE(AddPortEntry(u"Serial1", c.com, c.path, {{u"PnpId", c.pnp_id}}));
      }
    }
    host_.alerts.clear();
    StartReceiver();
    ASSERT_EQ(host_.alerts.size(), 1u);
    EXPECT_EQ(host_.alerts[0], u"Cannot open COM1:\nPort does not exist");
    EXPECT_TRUE(FeedUntil([](const GPSFix& f) { return (f.validFlags & GPSFIX_ACCEL) == 0; }));
    EXPECT_EQ(other.Receive(1, 200), "");
    device_.reset();
  }
}

// Opening the unit's port wakes the unit with a "G", before any reader
// runs.
TEST_F(AccelerometerTest, OpeningThePortWakesTheUnit) {
  PtyReceiver unit;
  ASSERT_TRUE(unit.ok());
  ASSERT_TRUE(AddPortEntry(u"Serial1", u"COM1:", unit.slave_path()));
  GPSDevicePtr port(new CGPSDevAccelPort());
  static_cast<CGPSDevAccelPort*>(port.get())->AttachProtocol(std::make_unique<AccelProtocol>(nullptr));
  ASSERT_TRUE(port->Open(nullptr));
  EXPECT_EQ(unit.Receive(1, 10000), "G");
}

TEST_F(AccelerometerTest, ReadingsReachTheFixAndTheLog) {
  PtyReceiver unit;
  ASSERT_TRUE(unit.ok());
  ASSERT_TRUE(AddPortEntry(u"Serial1", u"COM1:", unit.slave_path()));
  StartReceiver();

  // The unit is asked for a reading, and for the next after each one.
  ASSERT_EQ(unit.Receive(1, 10000), "G");
  const termios t = unit.Settings();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B38400});
  unit.Send(kReading);
  ASSERT_EQ(unit.Receive(1, 10000), "G");

  ASSERT_TRUE(FeedUntil([](const GPSFix& f) {
    return (f.validFlags & GPSFIX_ACCEL) != 0 && f.accelX == 258 && f.accelY == 772;
  }));
  device_->Stop();
  // The unit's port is free again once the receiver stops.
  EXPECT_NE(SerialPort::Open(u"COM1:"), nullptr);

  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], kAccelLogHeader);
  const std::regex line_format("\\d+(,-?\\d+){6},\\d{14}(,-?\\d+){4}\r\n");
  const std::regex reading("\\d+,0,0,0,0,0,0,0{14},0,0,258,772\r\n");
  const std::regex merged("\\d+,1151666,4811730,41,84,0,0,20940323123519,0,0,258,772\r\n");
  int readings = 0;
  int merged_records = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], line_format)) << lines[i];
    readings += std::regex_match(lines[i], reading);
    merged_records += std::regex_match(lines[i], merged);
  }
  EXPECT_GE(readings, 1);
  EXPECT_GE(merged_records, 1);
}

TEST_F(AccelerometerTest, ReceiverWorksWithoutTheUnit) {
  StartReceiver();  // this machine has no COM1:
  EXPECT_EQ(host_.alerts.size(), 1u);
  ASSERT_TRUE(FeedUntil([](const GPSFix& f) { return f.lat == 4811730; }));
  GPSFix f;
  store_.Read(&f);
  EXPECT_EQ(f.validFlags & GPSFIX_ACCEL, 0u);
  device_->Stop();
  EXPECT_TRUE(FindFiles(u"\\My Documents\\GPSA*.ALG").empty());
}

TEST(AccelPortTest, AlwaysCom1) {
  testing::TestHome home;
  GPSDevicePtr port(new CGPSDevAccelPort());
  std::u16string name;
  port->GetPortName(3, &name);
  EXPECT_EQ(name, u"COM1:");
  EXPECT_EQ(port->GetPortCount(), 1);
}

}  // namespace
}  // namespace kvgps
