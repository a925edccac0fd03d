// Recording of received bytes, shared by every protocol-driven device.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "contract/engine_messages.h"
#include "engine/devices/gps_device.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"
#include "platform/files.h"
#include "tests/common/fed_device.h"
#include "tests/common/host_files.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::FedDevice;

class FakeHost : public DeviceHost {
 public:
  void Alert(std::u16string_view) override {}
  std::string LogHeader(std::u16string_view log_path) override {
    return "$HEADER," + std::string(log_path.begin(), log_path.end()) + "\r\n";
  }
  std::string TimeStamp() override { return "$STAMP\r\n"; }
  void RecordingLost() override { ++lost; }
  std::atomic<int> lost{0};
};

std::string ReadLog(std::u16string_view ce_path) {
  return testing::ReadHostFile(HostPathOf(ce_path));
}

class RecordingTest : public ::testing::Test {
 protected:
  // A device speaking NMEA (or SiRF binary when `sirf`), with the test's
  // host unless `hosted` is false.
  std::unique_ptr<FedDevice, GPSDeviceDestroyer> NewDevice(bool sirf, bool hosted = true) {
    std::unique_ptr<FedDevice, GPSDeviceDestroyer> device(new FedDevice);
    if (hosted) device->SetHost(&host_);
    std::unique_ptr<GPSProtocol> protocol;
    if (sirf) {
      protocol = std::make_unique<SiRFBinaryProtocol>(MODEL_LOGGABLE | MODEL_SIRF_RATES);
    } else {
      protocol = std::make_unique<NMEAProtocol>(MODEL_LOGGABLE);
    }
    EXPECT_TRUE(device->AttachProtocol(std::move(protocol)));
    return device;
  }

  testing::TestHome home_;
  FakeHost host_;
};

TEST_F(RecordingTest, HeaderOpensLogsOfNmeaReceiversOnly) {
  const struct {
    bool sirf;
    bool hosted;
    std::string expected;
  } cases[] = {
      {false, true, "$HEADER,\\My Documents\\a.pgl\r\n$GPGGA\r\n"},
      {true, true, "$GPGGA\r\n"},    // a binary stream gets no text header
      {false, false, "$GPGGA\r\n"},  // no engine, no header
  };
  for (const auto& c : cases) {
    auto device = NewDevice(c.sirf, c.hosted);
    DeleteFileW(u"\\My Documents\\a.pgl");  // a log is always a new file
    ASSERT_TRUE(device->StartLog(u"\\My Documents\\a.pgl"));
    device->Receive("$GPGGA\r\n");
    EXPECT_EQ(device->StopLog(), 0);
    EXPECT_EQ(ReadLog(u"\\My Documents\\a.pgl"), c.expected) << c.sirf << c.hosted;
  }
}

TEST_F(RecordingTest, BytesGoOnlyToTheOpenLog) {
  auto device = NewDevice(true);
  EXPECT_EQ(device->StopLog(), 0);  // nothing open
  device->Receive("lost");
  device->SentCommand();

  ASSERT_TRUE(device->StartLog(u"\\My Documents\\one.pgl"));
  device->Receive("first");
  device->SentCommand();
  // Starting another log ends the first one.
  ASSERT_TRUE(device->StartLog(u"\\My Documents\\two.pgl"));
  device->Receive("second");
  EXPECT_EQ(ReadLog(u"\\My Documents\\one.pgl"), "first$STAMP\r\n");
  EXPECT_EQ(device->StopLog(), 0);
  device->Receive("after");
  EXPECT_EQ(ReadLog(u"\\My Documents\\two.pgl"), "second");
}

TEST_F(RecordingTest, FailedStartEndsThePreviousLog) {
  auto device = NewDevice(true);
  ASSERT_TRUE(device->StartLog(u"\\My Documents\\kept.pgl"));
  device->Receive("kept");
  EXPECT_FALSE(device->StartLog(u"\\No Such Folder\\x.pgl"));
  EXPECT_FALSE(device->StartLog(u"\\..\\outside.pgl"));
  device->Receive("dropped");
  EXPECT_EQ(ReadLog(u"\\My Documents\\kept.pgl"), "kept");
  EXPECT_EQ(device->StopLog(), 0);
}

TEST_F(RecordingTest, DestroyClosesTheLog) {
  auto device = NewDevice(true);
  ASSERT_TRUE(device->StartLog(u"\\My Documents\\end.pgl"));
  device->Receive("tail");
  device.reset();
  EXPECT_EQ(ReadLog(u"\\My Documents\\end.pgl"), "tail");
}

// A full disk ends the recording: the file keeps every byte that fitted,
// the host hears of it once, and later bytes go nowhere. A header that does
// not fit leaves no file.
TEST_F(RecordingTest, FullDiskKeepsWhatFittedAndEndsTheLog) {
  const std::u16string path = u"\\My Documents\\full.pgl";
  const std::string header = host_.LogHeader(path);
  const struct {
    rlim_t limit;
    bool starts;
    std::string kept;
  } cases[] = {
      {header.size() + 5, true, header + "01234"},
      {header.size(), true, header},
      {3, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    host_.lost = 0;
    auto device = NewDevice(false);
    {
      testing::ScopedFileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      EXPECT_EQ(device->StartLog(path), c.starts);
      device->Receive("0123456789");
      device->SentCommand();
      device->Receive("more");
    }
    EXPECT_EQ(host_.lost, c.starts ? 1 : 0);
    EXPECT_FALSE(device->IsLogOpen());
    EXPECT_EQ(device->StopLog(), 0);
    EXPECT_EQ(GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES, c.starts);
    EXPECT_EQ(ReadLog(path), c.kept);
    DeleteFileW(path);
  }
}

// A reader thread records while the window thread starts and stops logs.
TEST_F(RecordingTest, RecordingRacesStartAndStop) {
  auto device = NewDevice(true);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) device->Receive("0123456789");
  });
  for (int i = 0; i < 200; ++i) {
    DeleteFileW(u"\\My Documents\\race.pgl");  // a log is always a new file
    ASSERT_TRUE(device->StartLog(u"\\My Documents\\race.pgl"));
    device->StopLog();
  }
  done = true;
  reader.join();
  // Whole chunks only: no write ever lands in a closed or half-swapped file.
  const std::string log = ReadLog(u"\\My Documents\\race.pgl");
  EXPECT_EQ(log.size() % 10, 0u);
  EXPECT_EQ(log.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace kvgps
