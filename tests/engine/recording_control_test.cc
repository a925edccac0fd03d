// Starting and ending recordings on the engine's state, with a device that
// records but has no receiver and a tick count the test sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "contract/engine_messages.h"
#include "engine/devices/gps_device.h"
#include "engine/engine_state.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/recording/recording_control.h"
#include "platform/files.h"
#include "tests/common/fed_device.h"
#include "tests/common/scoped_clock.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::FedDevice;

DWORD g_tick = 0;
DWORD FakeTick() { return g_tick; }

class RecordingControlTest : public ::testing::Test {
 protected:
  void GiveDevice(uint32_t flags) {
    auto* device = new FedDevice(flags);
    state_.device.reset(device);
    device->AttachProtocol(std::make_unique<NMEAProtocol>(flags));
  }
  bool Exists(const std::u16string& name) {
    return GetFileAttributesW(state_.log_path + name) != INVALID_FILE_ATTRIBUTES;
  }

  testing::TestHome home_;
  testing::ScopedClock clock_{FakeTick};
  EngineState state_;
};

// The finished name carries whole seconds of the tick count, also across
// the counter's wrap.
TEST_F(RecordingControlTest, FinishedNameCarriesTheLengthInSeconds) {
  const struct {
    DWORD start, stop;
    std::u16string tail;
  } cases[] = {
      {1000, 1999, u"0.pgl"},
      {10500, 105400, u"95.pgl"},
      {4294966000u, 1500, u"2.pgl"},  // 4294966 s, wrap, 1 s
  };
  GiveDevice(MODEL_LOGGABLE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    g_tick = c.start;
    ASSERT_EQ(StartRecording(&state_), 1);
    const std::u16string busy = state_.log_file;
    EXPECT_TRUE(Exists(busy));
    g_tick = c.stop;
    EXPECT_EQ(StopRecording(&state_), 0);
    EXPECT_FALSE(state_.recording);
    EXPECT_EQ(state_.log_file, busy.substr(0, 18) + c.tail);
    EXPECT_TRUE(Exists(state_.log_file));
    EXPECT_FALSE(Exists(busy));
    DeleteFileW(state_.log_path + state_.log_file);
  }
}

TEST_F(RecordingControlTest, StartNeedsALoggableDeviceAndNoPlayback) {
  EXPECT_EQ(StartRecording(&state_), 0);  // no device
  GiveDevice(MODEL_INIT_COMMANDS);
  EXPECT_EQ(StartRecording(&state_), 0);
  GiveDevice(MODEL_LOGGABLE);
  state_.playing = true;
  EXPECT_EQ(StartRecording(&state_), 0);
  EXPECT_FALSE(state_.recording);
  EXPECT_TRUE(FindFiles(state_.log_path + u"*").empty());
  state_.playing = false;
  EXPECT_EQ(StartRecording(&state_), 1);
  EXPECT_TRUE(state_.device->IsLogOpen());
}

}  // namespace
}  // namespace kvgps
