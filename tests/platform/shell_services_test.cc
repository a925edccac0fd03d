// The headless recorders of beeps, icon changes and alerts keep only the
// newest events, so a long-running engine that nobody asks holds no more.
#include "platform/shell_services.h"

#include <gtest/gtest.h>

#include "platform/beep.h"
#include "platform/recent_events.h"

namespace kvgps {
namespace {

constexpr int kMany = 3 * static_cast<int>(kRecentEventLimit) + 7;

TEST(HeadlessRecorders, KeepTheNewestEventsOnly) {
  TakeRecordedBeeps();
  TakeIconEvents();
  TakeAlertEvents();
  NOTIFYICONDATAW data{};
  data.uFlags = NIF_ICON;
  for (int i = 0; i < kMany; ++i) {
    MessageBeep(static_cast<UINT>(i));
    data.icon = i;
    Shell_NotifyIconW(NIM_MODIFY, &data);
    MessageBoxW(0, i == kMany - 1 ? u"last" : u"older", u"GPS", 0);
  }
  std::vector<UINT> beeps = TakeRecordedBeeps();
  std::vector<IconEvent> icons = TakeIconEvents();
  std::vector<AlertEvent> alerts = TakeAlertEvents();
  ASSERT_EQ(beeps.size(), kRecentEventLimit);
  ASSERT_EQ(icons.size(), kRecentEventLimit);
  ASSERT_EQ(alerts.size(), kRecentEventLimit);
  EXPECT_EQ(beeps.front(), static_cast<UINT>(kMany - kRecentEventLimit));
  EXPECT_EQ(beeps.back(), static_cast<UINT>(kMany - 1));
  EXPECT_EQ(icons.back().icon, kMany - 1);
  EXPECT_EQ(alerts.back().text, u"last");
  // Taken means gone.
  EXPECT_TRUE(TakeRecordedBeeps().empty());
  EXPECT_TRUE(TakeIconEvents().empty());
}

}  // namespace
}  // namespace kvgps
