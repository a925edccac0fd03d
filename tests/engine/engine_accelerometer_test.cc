// A real engine running a receiver with an accelerometer unit: the unit's
// readings reach clients inside the fix, and the accelerometer log holds
// the engine's merged records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/recording/accel_log.h"
#include "platform/files.h"
#include "platform/registry_values.h"
#include "platform/shared_block.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;
using testing::PtyReceiver;
using testing::WaitUntil;

constexpr char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";

TEST(EngineAccelerometer, ReadingsReachClientsAndTheLog) {
  testing::TestHome home;
  PtyReceiver receiver;
  PtyReceiver unit;
  ASSERT_TRUE(receiver.ok() && unit.ok());
  ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver.slave_path()));
  ASSERT_TRUE(testing::AddPortEntry(u"Serial1", u"COM1:", unit.slave_path()));
  {
    RegKey key = CreateEngineKey();
    ASSERT_EQ(WriteRegText(key.get(), kDeviceValue.name, u"Luciflor AC"), ERROR_SUCCESS);
    ASSERT_EQ(WriteRegText(key.get(), kOptionValue.name, u"COM7:"), ERROR_SUCCESS);
  }

  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  ASSERT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 1);
  const LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0);

  // The receiver talks, and the unit answers every request with X 258 and
  // Y -772, until a client's fix shows both.
  GPSFix fix{};
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (unit.Receive(1, 20) == "G") unit.Send(std::string("\x01\x02\xFC\xFC", 4));
        receiver.Send(kRmc);
        if (SendMessageW(hwnd, GPSM_GETFIX, static_cast<WPARAM>(id), 0) != 1) return false;
        const SharedBlock block =
            SharedBlock::Open(ClientBlockName(static_cast<ClientId>(id)), sizeof(GPSFix));
        if (!block) return false;
        std::memcpy(&fix, block.As<const GPSFix>(), sizeof fix);
        return (fix.validFlags & GPSFIX_POS) && (fix.validFlags & GPSFIX_ACCEL);
      },
      20000));
  EXPECT_EQ(fix.lat, 4811730);
  EXPECT_EQ(fix.accelX, 258);
  EXPECT_EQ(fix.accelY, -772);

  // Stopping the receiver stops the unit and closes its log.
  ASSERT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 0), 1);
  const std::vector<FindData> logs = FindFiles(u"\\My Documents\\GPSA*.ALG");
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream in(HostPathOf(u"\\My Documents\\" + logs[0].name), std::ios::binary);
  std::string header;
  ASSERT_TRUE(std::getline(in, header));
  EXPECT_EQ(header + "\n", kAccelLogHeader);
  const std::regex merged("\\d+,1151666,4811730,41,84,0,0,20940323123519,0,0,258,-772\r");
  bool found = false;
  for (std::string line; std::getline(in, line);) found = found || std::regex_match(line, merged);
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kvgps
