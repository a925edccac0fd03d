// The engine's side of the login manager: idle inhibitor locks and the idle
// action, against a stand-in on a private system bus.
#include <gtest/gtest.h>

#include <memory>

#include "platform/bus/bus_connection.h"
#include "platform/bus/idle_inhibitor.h"
#include "platform/bus/logind_power_timeouts.h"
#include "platform/power_timeouts.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "tests/common/logind_stand_in.h"
#include "tests/common/private_bus.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::LogindStandIn;
using testing::PrivateBus;
using testing::WaitUntil;

// The upper bound for every WaitUntil and Refresh wait in these tests.
constexpr int kGiveUpMs = 10000;
// Long enough that no renewal in the test outlasts it on a busy machine.
constexpr uint32_t kLongHoldMs = 60000;

// The system-bus address must be exported before LogindStandIn starts and before the engine's
// connection opens, so that both meet on the private bus.
class LogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    bus_.ExportAs("DBUS_SYSTEM_BUS_ADDRESS");
    logind_ = std::make_unique<LogindStandIn>();
    ASSERT_TRUE(logind_->WaitReady());
    engine_bus_ = BusConnection::Open(BusConnection::kSystem);
    ASSERT_NE(engine_bus_, nullptr);
  }

  testing::TestHome home_;
  PrivateBus bus_;
  std::unique_ptr<LogindStandIn> logind_;
  std::unique_ptr<BusConnection> engine_bus_;
};

TEST_F(LogindTest, AHoldTakesOneIdleLockAndRenewingKeepsIt) {
  IdleInhibitor inhibitor(engine_bus_.get(), "GPS engine", "Receiver data is flowing");
  inhibitor.Hold(kLongHoldMs);
  ASSERT_TRUE(WaitUntil([&] { return logind_->held_locks() == 1; }, kGiveUpMs));
  // The request reads as what|who|why|mode: an idle lock in "block" mode, with the inhibitor's two
  // strings.
  EXPECT_EQ(logind_->last_request(), "idle|GPS engine|Receiver data is flowing|block");
  for (int i = 0; i < 5; ++i) inhibitor.Hold(kLongHoldMs);
  // Sync makes sure any call the renewals might have sent has arrived before the counts are
  // checked, so a count of 1 shows the renewals made no new call.
  engine_bus_->Sync();
  EXPECT_EQ(logind_->inhibit_calls(), 1);
  EXPECT_EQ(logind_->held_locks(), 1);
}

TEST_F(LogindTest, TheLockGoesWhenItsTimeRunsOutAndComesBackWithTheNextHold) {
  IdleInhibitor inhibitor(engine_bus_.get(), "GPS engine", "test");
  // A 1 ms hold expires almost at once. The lock is dropped, and the next Hold has to inhibit
  // again, which makes two calls.
  inhibitor.Hold(1);
  ASSERT_TRUE(WaitUntil([&] { return logind_->inhibit_calls() == 1; }, kGiveUpMs));
  ASSERT_TRUE(WaitUntil([&] { return logind_->held_locks() == 0; }, kGiveUpMs));
  inhibitor.Hold(kLongHoldMs);
  ASSERT_TRUE(WaitUntil([&] { return logind_->held_locks() == 1; }, kGiveUpMs));
  EXPECT_EQ(logind_->inhibit_calls(), 2);
}

TEST_F(LogindTest, DestroyingTheInhibitorLetsItsLockGo) {
  auto inhibitor = std::make_unique<IdleInhibitor>(engine_bus_.get(), "GPS engine", "test");
  inhibitor->Hold(kLongHoldMs);
  ASSERT_TRUE(WaitUntil([&] { return logind_->held_locks() == 1; }, kGiveUpMs));
  // Destroying the inhibitor drops the lock without waiting for its hold time to run out.
  inhibitor.reset();
  EXPECT_TRUE(WaitUntil([&] { return logind_->held_locks() == 0; }, kGiveUpMs));
}

TEST_F(LogindTest, TheIdleActionReachesThePowerKey) {
  LogindPowerTimeouts timeouts(engine_bus_.get());
  // 900000000 comes back as 900 in each power timeout value, so the idle time is divided by
  // 1,000,000 on its way to seconds.
  logind_->SetIdleAction("suspend", 900000000);
  ASSERT_TRUE(timeouts.Refresh(kGiveUpMs));
  RegKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kPowerKey));
  for (const char16_t* name : kPowerTimeoutNames) {
    DWORD seconds = 0;
    EXPECT_TRUE(ReadRegDword(key.get(), name, &seconds));
    EXPECT_EQ(seconds, 900u);
  }
  // With "ignore" the value is 0; seconds starts at 1 so that a read which never wrote it cannot
  // pass.
  logind_->SetIdleAction("ignore", 900000000);
  ASSERT_TRUE(timeouts.Refresh(kGiveUpMs));
  DWORD seconds = 1;
  EXPECT_TRUE(ReadRegDword(key.get(), u"BattPowerOff", &seconds));
  EXPECT_EQ(seconds, 0u);
}

// A system bus without a login manager: no lock, nothing stored, and no
// waiter waits longer than it said.
TEST(LogindAbsentTest, NoManagerNoLockNoTimeouts) {
  // No fixture, because no login manager is started on this bus.
  testing::TestHome home;
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  bus.ExportAs("DBUS_SYSTEM_BUS_ADDRESS");
  auto engine_bus = BusConnection::Open(BusConnection::kSystem);
  ASSERT_NE(engine_bus, nullptr);
  LogindPowerTimeouts timeouts(engine_bus.get());
  EXPECT_FALSE(timeouts.Refresh(kGiveUpMs));
  RegKey key;
  // Since Refresh failed, the power key was never created.
  EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, kPowerKey));
  IdleInhibitor inhibitor(engine_bus.get(), "GPS engine", "test");
  inhibitor.Hold(kLongHoldMs);
  inhibitor.Hold(kLongHoldMs);
  // The Holds must neither block nor fail, even with no manager to answer them; Sync flushes
  // whatever they sent.
  engine_bus->Sync();
}

}  // namespace
}  // namespace kvgps
