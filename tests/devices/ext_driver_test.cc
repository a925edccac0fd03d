// The device that takes receiver bytes from other programs, driven here by
// the test thread, which owns the device's window and so calls its
// procedure directly.
#include "engine/devices/ext_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "contract/gps_fix.h"
#include "engine/devices/device_factory.h"
#include "engine/protocol/fix_store.h"
#include "platform/files.h"
#include "platform/window.h"
#include "tests/common/host_files.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// The protocol takes the first line after its start for the receiver's
// answer to set-up commands; the line end lets the test's sentences count.
constexpr char kLineEnd[] = "\r\n";
constexpr char kBerlin[] = "$GPGGA,120000.00,5230.0000,N,01324.0000,E,1,05,1.0,34.0,M,,,,*0F\r\n";
constexpr char kMunich[] =
    "$GPGGA,120001.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*66\r\n";
constexpr int32_t kBerlinLat = 5250000;

class ExtDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = CreateGPSDevice(u"NMEA 0183v2 Driver");
    ASSERT_NE(device_, nullptr);
    device_->SetSink(&store_);
  }

  LRESULT Copy(std::string_view bytes) {
    COPYDATASTRUCT copy{7, static_cast<DWORD>(bytes.size()), bytes.data()};
    return SendMessageW(device_->GetDataWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }

  GPSFix Fix() const {
    GPSFix fix;
    store_.Read(&fix);
    return fix;
  }

  testing::TestHome home_;
  GPSFixStore store_;
  GPSDevicePtr device_;
};

TEST_F(ExtDriverTest, ClassConstants) {
  EXPECT_EQ(device_->GetPortCount(), 1);
  std::u16string text;
  device_->GetPortName(0, &text);
  EXPECT_EQ(text, u"Ext Driver");
  device_->GetPortHint(&text);
  EXPECT_EQ(text, u"Ext Driver");
  device_->ResolvePortName(u"COM4:", &text);
  EXPECT_EQ(text, u"COM4:");
  EXPECT_EQ(device_->GetModelFlags(), 0x10u);
  EXPECT_EQ(device_->GetIdleCount(), 0);
  EXPECT_EQ(device_->GetDataWindow(), 0u) << "no window before Open";
  EXPECT_FALSE(device_->Start()) << "nothing to take data with";
}

TEST_F(ExtDriverTest, TheWindowLivesFromOpenToDestroy) {
  ASSERT_TRUE(device_->Open(nullptr));
  const HWND window = device_->GetDataWindow();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(FindWindowW(nullptr, u"KVGPSWNDDEVICE"), window);

  // Open again: a new window replaces the first.
  ASSERT_TRUE(device_->Open(u"ignored"));
  const HWND second = device_->GetDataWindow();
  EXPECT_NE(second, window);
  EXPECT_FALSE(IsWindow(window));

  ASSERT_TRUE(device_->Start());
  device_.reset();  // Destroy
  EXPECT_FALSE(IsWindow(second));
  EXPECT_EQ(FindWindowW(nullptr, u"KVGPSWNDDEVICE"), 0u);
  // The procedure of a window that is gone reaches no device.
  COPYDATASTRUCT copy{0, 2, kLineEnd};
  EXPECT_EQ(SendMessageW(second, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 0);
}

TEST_F(ExtDriverTest, CopiesAreParsedOnlyWhileStarted) {
  ASSERT_TRUE(device_->Open(nullptr));
  const std::string berlin = kBerlin;
  const size_t half = berlin.size() / 2;

  EXPECT_EQ(Copy(std::string(kLineEnd) + kMunich), 0) << "before Start";
  EXPECT_EQ(Fix().sentenceCount, 0);

  ASSERT_TRUE(device_->Start());
  ASSERT_EQ(Copy(kLineEnd), 1);
  const GPSFix before = Fix();
  EXPECT_EQ(Copy(""), 1) << "an empty copy is taken";
  GPSFix after = Fix();
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "and changes nothing";

  // One sentence in two copies is one sentence.
  EXPECT_EQ(Copy(berlin.substr(0, half)), 1);
  EXPECT_EQ(Fix().sentenceCount, 0);
  EXPECT_EQ(Copy(berlin.substr(half)), 1);
  after = Fix();
  EXPECT_EQ(after.sentenceCount, 1);
  EXPECT_EQ(after.lat, kBerlinLat);

  device_->Stop();
  EXPECT_EQ(Copy(kMunich), 0) << "after Stop";
  EXPECT_EQ(Fix().lat, kBerlinLat);
  EXPECT_EQ(Fix().sentenceCount, 1);

  // A copy record missing, or without its bytes, is refused even while
  // started.
  ASSERT_TRUE(device_->Start());
  EXPECT_EQ(SendMessageW(device_->GetDataWindow(), WM_COPYDATA, 0, 0), 0);
  COPYDATASTRUCT no_bytes{0, 4, nullptr};
  EXPECT_EQ(
      SendMessageW(device_->GetDataWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&no_bytes)),
      0);
  // Other messages go to the window's own procedure; a WM_DESTROY that
  // someone sends does not end the window.
  EXPECT_EQ(SendMessageW(device_->GetDataWindow(), WM_USER + 5, 1, 2), 0);
  EXPECT_EQ(SendMessageW(device_->GetDataWindow(), WM_DESTROY, 0, 0), 0);
  EXPECT_EQ(Copy(kMunich), 1);
  EXPECT_EQ(Fix().sentenceCount, 2);
}

TEST_F(ExtDriverTest, RecordsWhatItTakes) {
  const std::u16string log = u"\\ext.nmea";
  ASSERT_TRUE(device_->Open(nullptr));
  ASSERT_TRUE(device_->StartLog(log));
  EXPECT_EQ(Copy(kMunich), 0) << "not started: neither parsed nor recorded";
  ASSERT_TRUE(device_->Start());
  const std::string berlin = kBerlin;
  EXPECT_EQ(Copy(std::string(kLineEnd) + berlin.substr(0, 9)), 1);
  EXPECT_EQ(Copy(""), 1);
  EXPECT_EQ(Copy(berlin.substr(9)), 1);
  EXPECT_EQ(device_->StopLog(), 0);
  EXPECT_EQ(Copy(kMunich), 1) << "taken, no longer recorded";

  EXPECT_EQ(testing::ReadHostFile(HostPathOf(log)), std::string(kLineEnd) + berlin);
}

}  // namespace
}  // namespace kvgps
