// The per-byte path allocates nothing: a whole capture goes through each
// protocol into a store without a single call of operator new.
#include <gtest/gtest.h>

#include <string>

#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"
#include "platform/beep.h"
#include "tests/common/allocation_count.h"
#include "tests/common/test_home.h"
#include "tests/protocol/protocol_test_util.h"
#include "tools/kvgps/capture_reader.h"

namespace kvgps {
namespace {

long AllocationsWhileFeeding(GPSProtocol& protocol, const std::string& data) {
  char reply[kReplyBufferMin];
  return testing::AllocationsDuring([&] {
    for (char c : data) protocol.PutByte(static_cast<uint8_t>(c), reply, false);
  });
}

TEST(NoAllocation, PerBytePathOfBothProtocols) {
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  std::string nmea, sirf;
  ASSERT_TRUE(ReadCapture(dir + "/receivers/haicom-305N.log", true, &nmea));
  ASSERT_TRUE(ReadCapture(dir + "/receivers/bu303-moving.log", false, &sirf));

  ASSERT_TRUE(testing::AllocationCountingInstalled());
  // With the engine's state, so cues and tracking run too; the recording of
  // beeps is the tests' own and allocates, so it is off.
  SetBeepRecording(false);
  FixStoreState state;
  GPSFixStore store(&state);
  // SiRF chipset and initialisation: rate commands and "$PSRF104" replies.
  NMEAProtocol nmea_protocol(kOptionSirfChipset | kOptionInitAllowed);
  nmea_protocol.SetSink(&store);
  nmea_protocol.SetInitPosition(5250000, 1340000, 0);
  EXPECT_EQ(AllocationsWhileFeeding(nmea_protocol, nmea), 0);
  NMEAProtocol any_talker(0, nullptr, NmeaTalkers::kAny);
  any_talker.SetSink(&store);
  EXPECT_EQ(AllocationsWhileFeeding(any_talker, nmea), 0);

  SiRFBinaryProtocol sirf_protocol(0);
  sirf_protocol.SetSink(&store);
  EXPECT_EQ(AllocationsWhileFeeding(sirf_protocol, "\n$GPGGA\r\n\n$GPRMC\r\n" + sirf), 0);
  SetBeepRecording(true);
}

}  // namespace
}  // namespace kvgps
