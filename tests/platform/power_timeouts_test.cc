#include "platform/power_timeouts.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

TEST(PowerTimeouts, SecondsForTheHostsIdleAction) {
  struct Case {
    const char* action;
    uint64_t usec;
    DWORD seconds;
  } cases[] = {
      {"suspend", 1800000000, 1800},
      {"hibernate", 600000000, 600},
      {"poweroff", 1500000, 2},  // rounded up: never later than the host
      {"suspend-then-hibernate", 1, 1},
      {"suspend", 0, 1},  // at once still leaves a second
      {"ignore", 1800000000, 0},
      {"lock", 1800000000, 0},  // the machine keeps running
      {"", 1800000000, 0},
      {"suspend", UINT64_MAX, 0},  // infinity: never
      // Beyond what the key's readers take as a number of seconds.
      {"suspend", uint64_t{0xFFFFFF} * 1000000, 0xFFFFFE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostSuspendTimeoutSeconds(c.action, c.usec), c.seconds)
        << c.action << " after " << c.usec;
  }
}

class PowerKeyTest : public ::testing::Test {
 protected:
  static bool Read(const char16_t* name, DWORD* value) {
    RegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, kPowerKey) && ReadRegDword(key.get(), name, value);
  }
  static void Write(const char16_t* name, DWORD value) {
    RegKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kPowerKey));
    ASSERT_EQ(WriteRegDword(key.get(), name, value), ERROR_SUCCESS);
  }
  static DWORD Value(const char16_t* name) {
    DWORD value = 0xDEAD;
    EXPECT_TRUE(Read(name, &value)) << "missing";
    return value;
  }

  testing::TestHome home_;
};

TEST_F(PowerKeyTest, WritesMissingValuesAndFollowsTheHostWithThem) {
  StoreHostSuspendTimeout(1800);
  for (const char16_t* name : kPowerTimeoutNames) EXPECT_EQ(Value(name), 1800u);
  StoreHostSuspendTimeout(0);
  for (const char16_t* name : kPowerTimeoutNames) EXPECT_EQ(Value(name), 0u);
  StoreHostSuspendTimeout(60);
  for (const char16_t* name : kPowerTimeoutNames) EXPECT_EQ(Value(name), 60u);
}

TEST_F(PowerKeyTest, LeavesValuesSetByHandAlone) {
  Write(u"BattPowerOff", 300);  // by hand before the platform ever wrote
  StoreHostSuspendTimeout(1800);
  EXPECT_EQ(Value(u"BattPowerOff"), 300u);
  EXPECT_EQ(Value(u"ExtPowerOff"), 1800u);

  // Changed by hand after the platform wrote it: the user's from now on,
  // also when the host later agrees with the old value again.
  Write(u"ExtPowerOff", 900);
  StoreHostSuspendTimeout(600);
  StoreHostSuspendTimeout(1800);
  EXPECT_EQ(Value(u"ExtPowerOff"), 900u);
  EXPECT_EQ(Value(u"BattPowerOff"), 300u);
  EXPECT_EQ(Value(u"WakeupPowerOff"), 1800u);

  // A value of another type is nobody's number to replace either.
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kPowerKey));
  ASSERT_EQ(WriteRegText(key.get(), u"WakeupPowerOff", u"soon"), ERROR_SUCCESS);
  StoreHostSuspendTimeout(120);
  DWORD ignored;
  EXPECT_FALSE(Read(u"WakeupPowerOff", &ignored));
  std::u16string text;
  EXPECT_TRUE(ReadRegText(key.get(), u"WakeupPowerOff", 64, &text));
  EXPECT_EQ(text, u"soon");
}

}  // namespace
}  // namespace kvgps
