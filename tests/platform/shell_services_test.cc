// The headless recorders of beeps, icon changes and alerts keep only the
// newest events, so a long-running engine that nobody asks holds no more;
// a desktop form, once installed, gets every request after it is recorded.
#include "platform/shell_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/beep.h"
#include "platform/recent_events.h"

namespace kvgps {
namespace {

// Three times the limit plus seven overflows each recorder several times. Were the limit 10, kMany
// would be 37 and the recorders would keep events 27 through 36.
constexpr int kMany = 3 * static_cast<int>(kRecentEventLimit) + 7;

TEST(HeadlessRecorders, KeepTheNewestEventsOnly) {
  // Draining first drops whatever earlier tests left, so the counts below come from this loop
  // alone.
  TakeRecordedBeeps();
  TakeIconEvents();
  TakeAlertEvents();
  NOTIFYICONDATAW data{};
  data.uFlags = NIF_ICON;
  for (int i = 0; i < kMany; ++i) {
    MessageBeep(static_cast<UINT>(i));
    data.icon = i;
    Shell_NotifyIconW(NIM_MODIFY, &data);
    // Only the final alert is "last", so it shows the newest one was kept.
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

class SeenByDesktop : public NotifyIconSink, public AlertSink {
 public:
  void NotifyIcon(DWORD message, const NOTIFYICONDATAW& data) override {
    // TipOf reads the tip out of szTip; the second call below fills that field without a
    // terminating NUL.
    icons.push_back({message, data.uID, data.icon, TipOf(data)});
  }
  void Alert(const std::u16string& text, const std::u16string& caption, UINT type) override {
    alerts.push_back({text, caption, type});
  }
  std::vector<IconEvent> icons;
  std::vector<AlertEvent> alerts;
};

TEST(DesktopForms, GetWhatIsRecordedAndATipThatFillsItsFieldEndsThere) {
  TakeIconEvents();
  TakeAlertEvents();
  SeenByDesktop desktop;
  SetNotifyIconSink(&desktop);
  SetAlertSink(&desktop);
  NOTIFYICONDATAW data{};
  data.uID = 5000;
  data.uFlags = NIF_ICON | NIF_TIP;
  data.icon = 104;
  // The tip is exactly szTip long, so TipOf must stop at the field's end, and the recorder must
  // stop there too.
  const std::u16string full(std::size(data.szTip), u'x');  // no room for a NUL
  for (const std::u16string& tip : {std::u16string(u"GPS"), full}) {
    std::copy(tip.begin(), tip.end(), data.szTip);
    Shell_NotifyIconW(NIM_ADD, &data);
  }
  MessageBoxW(0, u"Cannot open COM1:", u"GPS", MB_ICONEXCLAMATION);
  // With the sinks detached, the delete and the "after" alert below are recorded but reach no
  // desktop.
  SetNotifyIconSink(nullptr);
  SetAlertSink(nullptr);
  Shell_NotifyIconW(NIM_DELETE, &data);
  MessageBoxW(0, u"after", u"GPS", 0);

  const std::vector<IconEvent> recorded = TakeIconEvents();
  // Three recorded: two adds and the delete. The desktop saw only the two adds.
  ASSERT_EQ(recorded.size(), 3u);
  ASSERT_EQ(desktop.icons.size(), 2u);  // none once removed
  for (size_t i = 0; i < desktop.icons.size(); ++i) {
    EXPECT_EQ(desktop.icons[i].tip, recorded[i].tip);
    EXPECT_EQ(desktop.icons[i].icon, 104);
    EXPECT_EQ(desktop.icons[i].id, 5000u);
  }
  EXPECT_EQ(recorded[0].tip, u"GPS");
  EXPECT_EQ(recorded[1].tip, full);
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.alerts[0].text, u"Cannot open COM1:");
  EXPECT_EQ(desktop.alerts[0].caption, u"GPS");
  EXPECT_EQ(desktop.alerts[0].type, MB_ICONEXCLAMATION);
  // Both alerts were recorded, though the desktop only got the first.
  EXPECT_EQ(TakeAlertEvents().size(), 2u);
}

}  // namespace
}  // namespace kvgps
