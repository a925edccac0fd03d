// An epoch of text costs no heap allocation on the receiver's reader thread
// beyond the growth of the string it is appended to.
#include <gtest/gtest.h>

#include <string>

#include "engine/share/nmea_writer.h"
#include "tests/common/allocation_count.h"

namespace kvgps {
namespace {

TEST(NoAllocation, EpochIntoARoomyString) {
  ASSERT_TRUE(testing::AllocationCountingInstalled());
  // Every sentence, the whole GSV group among them.
  GPSFix fix{};
  fix.validFlags = GPSFIX_ALL;
  fix.lat = -3386911;
  fix.lon = 15120933;
  fix.velKmh = 1800;  // past the speed the knots are searched for
  fix.course = 12;
  fix.nrSats = 12;
  fix.fixMode = 3;
  fix.utc = {2026, 12, 0, 13, 14, 15, 16, 250};
  fix.hdop100 = 105;  // written with a third decimal
  for (int i = 0; i < kMaxSatellites; ++i) fix.sat[i] = {i + 1, 10 + i, 30 * i, 20 + i, 1};
  std::string out;
  out.reserve(4096);
  EXPECT_EQ(testing::AllocationsDuring([&] { AppendNmeaEpoch(fix, &out); }), 0);
  EXPECT_NE(out.find("$GPGSV,3,3,12"), std::string::npos);
  EXPECT_NE(out.find("$GPVTG"), std::string::npos);
}

}  // namespace
}  // namespace kvgps
