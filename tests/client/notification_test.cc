// What a link's client receives in its own windows: the periodic
// notification the library posts, and the engine's own notifications.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/engine_link.h"
#include "contract/engine_registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/window.h"
#include "tests/client/engine_home.h"

namespace kvgps {
namespace {

using testing::Sentence;
using testing::WaitUntil;

std::vector<MSG> g_received;

LRESULT CollectProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg >= WM_USER) g_received.push_back(MSG{hwnd, msg, wp, lp, 0});
  return 0;
}

class NotificationTest : public testing::ReceiverHome {
 protected:
  void SetUp() override {
    ReceiverHome::SetUp();
    g_received.clear();
    WNDCLASSW wc{CollectProc, u"Collector"};
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"Collector", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override { DestroyWindow(window_); }

  // Runs this thread's loop until `count` messages `msg` have come.
  static bool Receive(UINT msg, size_t count, int timeout_ms = 5000) {
    return WaitUntil(
        [&] {
          PumpMessages();
          return Count(msg) >= count;
        },
        timeout_ms);
  }
  static size_t Count(UINT msg) {
    size_t n = 0;
    for (const MSG& m : g_received) n += m.message == msg;
    return n;
  }
  // Handles every message that has reached the window: a connection the
  // first round accepts is read by the second.
  static void PumpArrived() {
    PumpMessages();
    PumpMessages();
  }
  // Runs the loop for a while, for messages that must not come.
  static void PumpFor(int ms) {
    WaitUntil(
        [] {
          PumpMessages();
          return false;
        },
        ms);
  }

  HWND window_ = 0;
};

// Whether `lp` points into `link`: the periodic posts carry the address of
// the link's own copy of the fix.
bool PointsInto(LPARAM lp, const EngineLink& link) {
  auto p = static_cast<uintptr_t>(lp);
  auto base = reinterpret_cast<uintptr_t>(&link);
  return p >= base && p + sizeof(GPSFix) <= base + sizeof(EngineLink);
}

constexpr UINT kTickA = WM_USER + 1;
constexpr UINT kTickB = WM_USER + 2;

TEST_F(NotificationTest, EachPeriodPostsTheAddressOfTheLinksFreshFix) {
  std::unique_ptr<EngineLink> a = EngineLink::Connect();
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(RunReceiver(a.get()));
  receiver_.Send(Sentence("GPGGA,120000,3436.000,S,05822.500,W,1,08,0.9,25.0,M,,M,,"));

  ASSERT_TRUE(a->StartPeriodicNotification(window_, kTickA, 20));
  ASSERT_TRUE(Receive(kTickA, 3));
  const LPARAM where = g_received.front().lParam;
  EXPECT_TRUE(PointsInto(where, *a));
  for (const MSG& m : g_received) {
    EXPECT_EQ(m.hwnd, window_);
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, where);
  }
  // The fix behind the address is refreshed on every tick.
  const auto* fix = reinterpret_cast<const GPSFix*>(where);
  ASSERT_TRUE(WaitUntil(
      [&] {
        PumpMessages();
        return fix->lat == -3460000;
      },
      5000));
  EXPECT_EQ(fix->lon, -5837500);
  EXPECT_EQ(fix->altMtr, 25);

  // A second link ticks on its own, with its own fix.
  std::unique_ptr<EngineLink> b = EngineLink::Connect();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->StartPeriodicNotification(window_, kTickB, 20));
  ASSERT_TRUE(a->SetNotificationPeriod(10));
  g_received.clear();
  ASSERT_TRUE(Receive(kTickA, 3));
  ASSERT_TRUE(Receive(kTickB, 3));
  for (const MSG& m : g_received) {
    EXPECT_TRUE(PointsInto(m.lParam, m.message == kTickA ? *a : *b)) << m.message;
  }

  // Stopped, or destroyed while ticking: no more posts, and none that
  // would point at a freed link.
  a->StopPeriodicNotification();
  EXPECT_FALSE(a->SetNotificationPeriod(10));
  b.reset();
  PumpMessages();
  g_received.clear();
  PumpFor(100);
  EXPECT_TRUE(g_received.empty());
}

TEST_F(NotificationTest, TheEngineNotifiesPositionsAndMotionUntilCleared) {
  constexpr UINT kNote = WM_USER + 9;
  std::unique_ptr<EngineLink> link = EngineLink::Connect();
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(RunReceiver(link.get()));
  link->SetNotifyTargets(window_, kNote);
  const std::string south_west =
      Sentence("GPRMC,120000,A,3436.000,S,05822.500,W,022.4,084.4,010124,,");
  // The targets travel as posts, which the engine takes after any send that
  // follows them: the fix is sent until notifications come, each time the
  // same one.
  ASSERT_TRUE(WaitUntil(
      [&] {
        receiver_.Send(south_west);
        return Receive(kNote, 2, 200);
      },
      10000));

  bool position = false, motion = false;
  for (const MSG& m : g_received) {
    // Bit 30 alone would take the southern latitude for a speed.
    if ((static_cast<uint32_t>(m.wParam) & 0xC0000000u) == 0x40000000u) {
      motion = true;
      EXPECT_EQ(static_cast<uint32_t>(m.wParam) & 0xFFFF, 41u) << "22.4 knots";
      EXPECT_EQ(m.lParam, 84);
    } else {
      position = true;
      EXPECT_EQ(static_cast<int32_t>(m.wParam), -3460000);
      EXPECT_EQ(static_cast<int32_t>(m.lParam), -5837500);
    }
  }
  EXPECT_TRUE(position);
  EXPECT_TRUE(motion);

  // Cleared targets: a fix taken after the clearing was handled notifies
  // nobody. A position posted behind the clearing posts is stored when it
  // is handled, which shows that they were handled before it.
  link->ClearNotifyTargets();
  link->SetLastPosition(1234567, 7654321);
  ASSERT_TRUE(WaitUntil(
      [] {
        RegKey key;
        DWORD lat = 0;
        if (key.Open(HKEY_LOCAL_MACHINE, kEngineKey)) {
          ReadRegDword(key.get(), kLastLatitudeValue, &lat);
        }
        return lat == 1234567;
      },
      5000))
      << "the posts before it were handled";
  // The receiver thread notifies for one fix before it stores the next, so
  // once a fix is stored, everything the fixes before it posted has been
  // posted. The first fix below flushes the notifications of the fixes sent
  // above (a slow engine takes several); the last shows what the middle
  // one, taken after the clearing, posted.
  auto store = [&](const std::string& sentence, bool north) {
    receiver_.Send(sentence);
    GPSFix fix{};
    return WaitUntil([&] { return link->GetFix(&fix) && (fix.lat > 0) == north; }, 5000);
  };
  const std::string north_east =
      Sentence("GPRMC,120001,A,4807.038,N,01131.000,E,022.4,084.4,010124,,");
  ASSERT_TRUE(store(north_east, true));
  PumpArrived();
  g_received.clear();
  ASSERT_TRUE(store(south_west, false));
  ASSERT_TRUE(store(north_east, true));
  PumpArrived();
  EXPECT_TRUE(g_received.empty());
}

}  // namespace
}  // namespace kvgps
