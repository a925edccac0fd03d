// A real engine on a private system bus with a stand-in login manager: the
// idle lock follows the receiver's data, a resume reopens the receiver, the
// power key follows the idle action; and without a bus nothing of it
// happens.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/protocol/fix_store.h"
#include "platform/bus/bus_connection.h"
#include "platform/bus/logind.h"
#include "platform/power_timeouts.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/shared_block.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/logind_stand_in.h"
#include "tests/common/private_bus.h"
#include "tests/common/pty_model.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;
using testing::LogindStandIn;
using testing::PrivateBus;
using testing::PtyReceiver;
using testing::WaitUntil;

constexpr int kGiveUpMs = 10000;
// A lock is let go one countdown after the last reset: with the shortest
// timeout of 11 s below, some 11 s after the receiver stops.
constexpr int kReleaseGiveUpMs = 60000;

// One second of a receiver with a fix.
const char kSentences[] =
    "$GPGGA,123519,3436.123,S,05822.456,W,1,08,0.9,545.4,M,46.9,M,,*42\r\n"
    "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n"
    "$GPRMC,123519,A,3436.123,S,05822.456,W,022.4,084.4,230394,003.1,W*6F\r\n";

DWORD PowerValue(const char16_t* name) {
  RegKey key;
  DWORD value = 0xDEAD;
  if (key.Open(HKEY_LOCAL_MACHINE, kPowerKey)) ReadRegDword(key.get(), name, &value);
  return value;
}

void SetPowerValue(const char16_t* name, DWORD value) {
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kPowerKey));
  ASSERT_EQ(WriteRegDword(key.get(), name, value), ERROR_SUCCESS);
}

// Whether client `id` of the engine holds a position now.
bool ClientHasPosition(HWND hwnd, LRESULT id) {
  if (SendMessageW(hwnd, GPSM_GETFIX, static_cast<WPARAM>(id), 0) != 1) return false;
  const SharedBlock block =
      SharedBlock::Open(ClientBlockName(static_cast<ClientId>(id)), sizeof(GPSFix));
  return block && (block.As<const GPSFix>()->validFlags & GPSFIX_POS);
}

class EngineDesktopBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.ok());
    ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver_.slave_path()));
    ASSERT_TRUE(bus_.ok());
    bus_.ExportAs("DBUS_SYSTEM_BUS_ADDRESS");
    logind_ = std::make_unique<LogindStandIn>();
    ASSERT_TRUE(logind_->WaitReady());
  }

  testing::TestHome home_;
  PtyReceiver receiver_;
  PrivateBus bus_;
  std::unique_ptr<LogindStandIn> logind_;
};

TEST_F(EngineDesktopBusTest, TheIdleLockIsHeldWhileDataFlowsAndLetGoWhenTheReceiverStops) {
  // The shortest timeout (11 s, by hand) gives a 1 s tick with sleep mode off.
  SetPowerValue(u"BattPowerOff", 11);
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  ASSERT_TRUE(testing::StartPtyReceiver(hwnd));
  SendMessageW(hwnd, GPSM_SETSLEEPMODE, 0, 0);

  std::atomic<bool> sending{true};
  std::thread feeder([&] {
    while (sending) {
      receiver_.Send(kSentences);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const bool taken = WaitUntil([&] { return logind_->held_locks() == 1; }, kGiveUpMs);
  sending = false;
  feeder.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(logind_->last_request(), "idle|GPS engine|Receiver data is flowing|block");

  // Without a receiver no tick resets the idle timer: the lock runs out.
  ASSERT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 0), 1);
  EXPECT_TRUE(WaitUntil([&] { return logind_->held_locks() == 0; }, kReleaseGiveUpMs));
}

TEST_F(EngineDesktopBusTest, AResumeClosesAndReopensTheRunningReceiver) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  ASSERT_TRUE(testing::StartPtyReceiver(hwnd));
  LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0);
  receiver_.Send(kSentences);
  ASSERT_TRUE(WaitUntil([&] { return ClientHasPosition(hwnd, id); }, kGiveUpMs));

  logind_->AnnounceSleep(false);
  // Closing the receiver cleared the fix; the reopened port delivers again.
  ASSERT_TRUE(WaitUntil([&] { return !ClientHasPosition(hwnd, id); }, kGiveUpMs));
  EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 1);
  EXPECT_TRUE(WaitUntil(
      [&] {
        receiver_.Send(kSentences);
        return ClientHasPosition(hwnd, id);
      },
      kGiveUpMs));
}

TEST_F(EngineDesktopBusTest, ThePowerKeyFollowsTheIdleActionAndKeepsHandMadeValues) {
  logind_->SetIdleAction("suspend", 600000000);
  SetPowerValue(u"ExtPowerOff", 300);  // by hand
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  // Start-up waits for the answer before it reads the key.
  EXPECT_EQ(PowerValue(u"BattPowerOff"), 600u);
  EXPECT_EQ(PowerValue(u"WakeupPowerOff"), 600u);
  EXPECT_EQ(PowerValue(u"ExtPowerOff"), 300u);

  // Every later read of the key asks again (here: sleep mode switched off).
  logind_->SetIdleAction("ignore", 600000000);
  SendMessageW(hwnd, GPSM_SETSLEEPMODE, 0, 0);
  EXPECT_TRUE(WaitUntil(
      [] { return PowerValue(u"BattPowerOff") == 0 && PowerValue(u"WakeupPowerOff") == 0; },
      kGiveUpMs));
  EXPECT_EQ(PowerValue(u"ExtPowerOff"), 300u);
}

// A login manager that takes every call and never answers: start-up waits
// for its timeouts only briefly, then reads the key as it is.
TEST(EngineSlowBusTest, AManagerThatNeverAnswersHoldsUpNothing) {
  testing::TestHome home;
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  bus.ExportAs("DBUS_SYSTEM_BUS_ADDRESS");
  auto mute = BusConnection::Open(BusConnection::kSystem);
  ASSERT_NE(mute, nullptr);
  std::atomic<bool> named{false};
  mute->Post([&named](sd_bus* b) {
    sd_bus_add_object(
        b, nullptr, kLogindPath, [](sd_bus_message*, void*, sd_bus_error*) { return 1; },
        nullptr);
    sd_bus_request_name_async(
        b, nullptr, kLogindService, 0,
        [](sd_bus_message* m, void* context, sd_bus_error*) {
          *static_cast<std::atomic<bool>*>(context) = !sd_bus_message_is_method_error(m, nullptr);
          return 0;
        },
        &named);
  });
  ASSERT_TRUE(WaitUntil([&] { return named.load(); }, kGiveUpMs));
  SetPowerValue(u"BattPowerOff", 11);

  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady(kGiveUpMs);
  ASSERT_NE(hwnd, 0u);
  SendMessageW(hwnd, GPSM_SETSLEEPMODE, 0, 0);
  EXPECT_EQ(SendMessageW(hwnd, GPSM_GETSLEEPMODE, 0, 0), 0);
  EXPECT_EQ(PowerValue(u"BattPowerOff"), 11u);
  EXPECT_EQ(SendMessageW(hwnd, WM_DESTROY, 0, 0), 0);
  EXPECT_EQ(engine.WaitExit(kGiveUpMs), 0) << "the engine ends with a question still open";
}

// No bus at all (the test program's addresses lead nowhere): the engine
// writes no timeouts and keeps recording its idle resets as before.
TEST(EngineWithoutBusTest, RunsAsHeadless) {
  testing::TestHome home;
  PtyReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver.slave_path()));
  SetPowerValue(u"BattPowerOff", 11);
  const std::string log = home.path() + "/events.log";
  EngineProcess engine("GPSPERSISTENT", log);
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  ASSERT_TRUE(testing::StartPtyReceiver(hwnd));
  SendMessageW(hwnd, GPSM_SETSLEEPMODE, 0, 0);
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("idle-reset") != std::string::npos;
      },
      kGiveUpMs));
  EXPECT_EQ(PowerValue(u"BattPowerOff"), 11u);
  EXPECT_EQ(PowerValue(u"ExtPowerOff"), 0xDEADu) << "never written";
  RegKey record;
  EXPECT_FALSE(record.Open(HKEY_LOCAL_MACHINE,
                           (std::u16string(kPowerKey) + u"\\" + kPowerAutomaticSubkey).c_str()));
}

}  // namespace
}  // namespace kvgps
