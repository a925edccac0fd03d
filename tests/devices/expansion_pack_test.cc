// Receivers in an expansion pack: the device finds the pack's port itself
// and runs it at 57600 baud.
#include "engine/devices/expansion_pack.h"

#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/devices/device_factory.h"
#include "engine/protocol/fix_store.h"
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

// A machine whose only ports are those a test registers by hand; alerts
// are collected.
class ExpansionPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(sys_.c_str(), 0700), 0);
    SetSysfsRootForTesting(sys_);
  }
  void TearDown() override {
    device_.reset();
    SetSysfsRootForTesting("");
  }

  std::u16string PortName() {
    std::u16string name = u"stale";
    device_->GetPortName(0, &name);
    return name;
  }

  testing::TestHome home_;
  const std::string sys_ = home_.path() + "/sys";
  GPSFixStore store_;
  testing::AlertHost host_;  // outlives device_
  GPSDevicePtr device_;
};

TEST_F(ExpansionPackTest, WithoutAPackItNamesCom1OnlyWhileOpen) {
  device_ = CreateGPSDevice(u"NAVMAN GPS3000", &host_);
  ASSERT_NE(device_, nullptr);
  device_->SetSink(&store_);
  EXPECT_EQ(device_->GetPortCount(), 1);
  EXPECT_EQ(PortName(), u"GPS Receiver ");
  // COM1: is not there: the open fails without a word to the user.
  EXPECT_FALSE(device_->Open(u"COM5:"));
  EXPECT_EQ(PortName(), u"GPS Receiver COM1:");
  EXPECT_FALSE(device_->Start());
  device_->Close();
  EXPECT_EQ(PortName(), u"GPS Receiver ");
  EXPECT_TRUE(host_.alerts.empty());
}

TEST_F(ExpansionPackTest, ReadsThePacksPortAt57600) {
  PtyReceiver pack;
  ASSERT_TRUE(pack.ok());
  // A port the user might have chosen, and the pack's own.
  ASSERT_TRUE(AddPortEntry(u"Serial1", u"COM1:", "/nonexistent/tty"));
  ASSERT_TRUE(AddPortEntry(u"Pack", u"COM7:", pack.slave_path(),
                           {{u"Key", u"Drivers\\OptPack\\0100\\Serial"}}));
  device_ = CreateGPSDevice(u"Kavrin GPS (iPAQ Sleeve)");
  ASSERT_NE(device_, nullptr);
  device_->SetSink(&store_);
  EXPECT_EQ(PortName(), u"GPS Receiver COM7:");
  ASSERT_TRUE(device_->Open(u"COM1:"));  // the name given does not matter
  ASSERT_TRUE(device_->Start());
  ASSERT_TRUE(WaitUntil(
      [&] {
        pack.Send(kRmc);
        GPSFix f;
        store_.Read(&f);
        return (f.validFlags & GPSFIX_POS) != 0 && f.lat == 4811730;
      },
      10000));
  const termios t = pack.Settings();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B57600});
  EXPECT_EQ(PortName(), u"GPS Receiver COM7:");
  device_->Stop();
  device_->Close();
}

}  // namespace
}  // namespace kvgps
