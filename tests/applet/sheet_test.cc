// The sheet in this process on Qt's offscreen platform, against a real
// engine: live fixes reach the Status page only through Qt's loop driving
// the platform's, the page shown at close opens next time, a tap closes the
// applet, and without an engine the user is told and no sheet shows.
#include "applet/sheet.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "applet/applet_app.h"
#include "applet/gps_page.h"
#include "applet/locale_units.h"
#include "applet/status_page.h"
#include "client/shared_settings.h"
#include "contract/engine_registry.h"
#include "platform/registry_values.h"
#include "platform/shell_services.h"
#include "platform/window.h"
#include "tests/applet/applet_home.h"
#include "tests/applet/live_sheet.h"

namespace kvgps {
namespace {

using testing::kGiveUpMs;

// Adds two helpers to the live-sheet fixture: one reads back what the sheet stored at close, the
// other delivers a tap to a page.
class SheetTest : public testing::LiveSheetTest {
 protected:
  // Reads the page index kept under kLastPageValue in the engine's key. The tests below show that
  // this is the page that was active when the sheet closed.
  static DWORD StoredLastPage() {
    DWORD page = 99;
    RegKey key = OpenEngineKey();
    ReadRegDword(key.get(), kLastPageValue, &page);
    return page;
  }

  // Sends only a button release, and sends it synchronously, at x = 100 and the given y in the
  // page's own pixels. The global point is mapped from the page, so a handler that reads either
  // position sees the same place.
  static void Tap(QWidget* page, int y) {
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(100, y),
                        page->mapToGlobal(QPointF(100, y)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(page, &release);
  }
};

// The test ends only after the clock shows a second other than the first one it saw. The first
// live fix alone cannot bring that, so a pass shows that later fixes arrived while Qt's loop was
// running.
TEST_F(SheetTest, LiveFixesReachTheStatusPageThroughQtsLoop) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_EQ(GetPublishedModelName(0), u"Simulator");
  ASSERT_TRUE(steer_->SelectDevice(0, 0));
  ASSERT_TRUE(steer_->SetRunning(true));
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutesSeconds, kMph, kStatusPage}));

  Sheet sheet;
  AddAppletPages(&sheet);
  auto* status = static_cast<StatusPage*>(sheet.page(kStatusPage));
  auto* gps = static_cast<GpsPage*>(sheet.page(kGpsPage));
  std::optional<uint16_t> first_second;
  // The lambda is polled while the sheet runs. It returns false to keep waiting and true once it
  // has asked the sheet to finish.
  const int result = RunWhile(&sheet, [&] {
    const StatusDisplay& d = status->display();
    // A blank clock means no live fix has been applied yet, so this poll has nothing to compare.
    if (d.clock_blank) return false;
    if (!first_second) first_second = d.utc.wSecond;
    // Only the periodic notification brings a later second.
    if (d.utc.wSecond == *first_second) return false;
    PostOk(&sheet);
    return true;
  });
  EXPECT_EQ(result, QDialog::Accepted);

  const StatusDisplay& d = status->display();
  EXPECT_TRUE(d.position_enabled);
  EXPECT_NE(d.position, MapPosition{});
  EXPECT_EQ(gps->map_marker(), d.gps_page_marker) << "the GPS page's map follows";
  EXPECT_TRUE(d.gps_page_marker.has_value());
  EXPECT_EQ(d.speed_unit, kMph);
  EXPECT_EQ(d.coordinate_format, kDegreesMinutesSeconds);
  EXPECT_TRUE(d.alternative_layout) << "the simulator gives no satellite view";
  EXPECT_FALSE(status->model_name_shown());
  EXPECT_EQ(status->model_name(), QStringLiteral("Simulator"));
  // The sheet closed with OK while on the Status page, so that is the page stored.
  EXPECT_EQ(StoredLastPage(), static_cast<DWORD>(kStatusPage));
  std::u16string path;
  EXPECT_TRUE(
      ReadRegText(OpenEngineKey().get(), kAppletPathValue.name, kAppletPathValue.max_bytes, &path));
  // rfind with position 0 matches only at the start, so this is a prefix test on the stored path.
  EXPECT_EQ(path.rfind(u"\\Windows\\", 0), 0u) << "the program's own path, as found";
}

// The settings name the Log page. After one run the stored page must win over that setting when
// the next sheet opens.
TEST_F(SheetTest, ThePageShownAtCloseOpensNextTime) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kLogPage}));
  {
    Sheet sheet;
    AddAppletPages(&sheet);
    int opened_on = -1;
    const int result = RunWhile(&sheet, [&] {
      opened_on = sheet.active_page();
      // Switching the tab directly is enough for the sheet to treat the GPS page as the one shown
      // at close.
      sheet.findChild<QTabWidget*>()->setCurrentIndex(kGpsPage);
      sheet.close();  // the window's close command, not OK
      return true;
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(opened_on, kLogPage);
    EXPECT_EQ(StoredLastPage(), static_cast<DWORD>(kGpsPage));
  }
  // This second sheet reads the page the first one stored, not the kLogPage that SaveSheetSettings
  // wrote.
  Sheet again;
  AddAppletPages(&again);
  int opened_on = -1;
  RunWhile(&again, [&] {
    opened_on = again.active_page();
    // Rejecting straight away is enough, because only the page this sheet opened on is checked.
    again.reject();
    return true;
  });
  EXPECT_EQ(opened_on, kGpsPage);
}

// The test runs once at scale 1 and once at scale 2, because the strip that ignores taps grows
// with the scale.
TEST_F(SheetTest, ATapClosesTheAppletExceptInTheBottomStripAtEveryScale) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());  // its receiver stays off
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage}));
  for (int scale : {1, 2}) {
    Sheet sheet;
    AddAppletPages(&sheet);
    sheet.SetScale(scale);
    auto* status = static_cast<StatusPage*>(sheet.page(kStatusPage));
    // The strip is measured in page pixels: `scale` screen pixels each.
    const int strip = StatusPage::kNoCloseStrip * scale;
    int step = 0;
    bool open_after_strip_tap = false;
    const int result = RunWhile(&sheet, [&] {
      switch (step++) {
        case 0:
          // The first tap hits the page's bottom row and the second hits the strip's top row, so
          // both edges of the strip are covered.
          Tap(status, status->height() - 1);
          Tap(status, status->height() - strip);
          return false;
        case 1:
          // The platform loop has had its turn since: a posted close would
          // have been handled.
          open_after_strip_tap = sheet.isVisible();
          // One row above the strip is the first row where a tap closes the applet, and that close
          // is expected as Accepted.
          Tap(status, status->height() - strip - 1);
          return true;
      }
      return true;
    });
    EXPECT_TRUE(open_after_strip_tap) << "scale " << scale;
    EXPECT_EQ(result, QDialog::Accepted) << "scale " << scale;

    // With the receiver off everything is zero and greyed, in the normal
    // layout, and the model's name is empty but shown.
    const StatusDisplay& d = status->display();
    EXPECT_FALSE(d.alternative_layout);
    EXPECT_FALSE(d.position_enabled || d.speed_enabled || d.course_enabled ||
                 d.sats_in_use_enabled || d.receiver_parts_enabled);
    EXPECT_TRUE(status->model_name_shown());
    EXPECT_TRUE(status->model_name().isEmpty());
  }
}

// The phases run in order: live on the first engine, then the link is dropped after the engine is
// killed, then a second engine is joined, then live again. Each phase waits by returning false
// until its condition holds.
TEST_F(SheetTest, AnEngineKilledUnderTheSheetGreysItAndTheNextOneIsJoined) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(steer_->SelectDevice(0, 0));  // the Simulator
  ASSERT_TRUE(steer_->SetRunning(true));
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage}));
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* status = static_cast<StatusPage*>(sheet.page(kStatusPage));
  auto* tabs = sheet.findChild<QTabWidget*>();
  enum { kLive, kGone, kBack, kLiveAgain } phase = kLive;
  HWND first_engine = 0;
  const int result = RunWhile(&sheet, [&] {
    const StatusDisplay& d = status->display();
    switch (phase) {
      case kLive:
        if (!d.position_enabled) return false;
        first_engine = sheet.link()->engine_window();
        // The test's own link to the engine is released before the engine process is killed and
        // reaped.
        steer_.reset();
        engine_->Kill(SIGKILL);
        engine_->WaitExit();
        phase = kGone;
        return false;
      case kGone:
        // The sheet's link stays non-null until the sheet notices that the engine has gone.
        if (sheet.link() != nullptr) return false;
        // The last fix is no longer shown as live: all off and greyed.
        EXPECT_FALSE(d.position_enabled || d.speed_enabled || d.receiver_parts_enabled);
        EXPECT_TRUE(status->model_name().isEmpty());
        EXPECT_EQ(status->control(kControlPosition)->isEnabled(), false);
        engine_ = std::make_unique<testing::EngineProcess>("GPSPERSISTENT");
        EXPECT_NE(engine_->WaitReady(), 0u);
        steer_ = EngineLink::Connect();
        EXPECT_NE(steer_, nullptr);
        // Without a link there is no way to steer the new engine, so polling stops here.
        if (steer_ == nullptr) return true;
        EXPECT_TRUE(steer_->SelectDevice(0, 0));
        EXPECT_TRUE(steer_->SetRunning(true));
        phase = kBack;
        return false;
      case kBack:
        if (sheet.link() == nullptr) return false;
        // A different engine window shows that the sheet joined the new engine, not a stale handle
        // to the old one.
        EXPECT_NE(sheet.link()->engine_window(), first_engine);
        // Showing the page again asks the new engine for its fixes.
        tabs->setCurrentIndex(kGpsPage);
        tabs->setCurrentIndex(kStatusPage);
        phase = kLiveAgain;
        return false;
      case kLiveAgain:
        if (!d.position_enabled) return false;
        PostOk(&sheet);
        return true;
    }
    return true;
  });
  EXPECT_EQ(result, QDialog::Accepted) << "live again from the second engine";
  EXPECT_EQ(phase, kLiveAgain);
}

// A fix at an address that is valid in this process and, after fork, at the
// same address in the child: what a page that trusted another process's
// pointer would read.
GPSFix g_planted;

TEST_F(SheetTest, AFixAddressPostedByAnotherProcessIsNeverFollowed) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());  // its receiver stays off
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage}));
  // The global is reset on each run, so only this test's values sit at that address.
  g_planted = {};
  g_planted.lat = 1234567;
  g_planted.lon = 7654321;
  g_planted.validFlags = g_planted.changedFlags = GPSFIX_POS;
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* status = static_cast<StatusPage*>(sheet.page(kStatusPage));
  pid_t child = 0;
  int child_status = -1;
  const int result = RunWhile(&sheet, [&] {
    if (child == 0) {
      // The child inherits this process's memory image, so &g_planted in the child names a valid
      // fix in the parent as well.
      child = fork();
      if (child == 0) {
        const HWND page = status->message_window();
        // _exit skips the inherited atexit handlers and the static destructors. The child's exit
        // status is 0 only if both posts succeeded.
        _exit(PostMessageW(page, WM_USER, 0, reinterpret_cast<LPARAM>(&g_planted)) &&
                      PostMessageW(page, WM_USER, 0, 8)
                  ? 0
                  : 1);
      }
      return false;
    }
    // WNOHANG keeps the poll from blocking Qt's loop while the child runs.
    if (waitpid(child, &child_status, WNOHANG) != child) return false;
    // Its posts are read from their connection before this one is handled.
    PostOk(&sheet);
    return true;
  });
  EXPECT_EQ(result, QDialog::Accepted);
  ASSERT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(WEXITSTATUS(child_status), 0) << "both posts were delivered";
  // The receiver stays off, so any position here could only come from following the posted
  // address.
  EXPECT_EQ(status->display().position, MapPosition{});
}

TEST_F(SheetTest, WithoutAnEngineTheUserIsToldAndNoSheetShows) {
  Sheet sheet;
  AddAppletPages(&sheet);
  QString text, title;
  bool sheet_shown = false;
  // This starts non-zero, so if the poll never caught the box, the check at the end fails instead
  // of passing by default.
  HWND command_window = 1;
  QTimer poll;
  // The message box is modal inside Run. A 20 ms timer is the way to read its text, and to look
  // for the sheet's window, while the box is up.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    sheet_shown = sheet_shown || sheet.isVisible();
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      title = box->windowTitle();
      command_window = FindWindowW(nullptr, kSheetTitle);
      box->accept();
    }
  });
  poll.start(20);
  // This is a fallback: if the poll misses the box, closing any modal widget after kGiveUpMs still
  // lets Run return.
  QTimer::singleShot(kGiveUpMs, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  EXPECT_EQ(sheet.Run([] { return std::unique_ptr<EngineLink>(); }), Sheet::kNoEngine);
  EXPECT_EQ(text, QString(kNoEngineText));
  EXPECT_EQ(title, QStringLiteral("GPS"));
  EXPECT_EQ(command_window, 0u) << "no window for a second instance to find";
  EXPECT_FALSE(sheet_shown);
  // An absent engine key shows that nothing was written when no engine was found.
  EXPECT_FALSE(OpenEngineKey()) << "nothing stored";
}

TEST(LocaleUnitsTest, OnlyTheUsMeasurementSystemMeansMiles) {
  testing::QtApp();
  // QLocale::setDefault changes the whole process, so the previous default is kept here and
  // restored after the cases.
  const QLocale previous;
  struct {
    QLocale::Language language;
    QLocale::Territory territory;
    bool us;
  } const cases[] = {
      {QLocale::English, QLocale::UnitedStates, true},
      {QLocale::English, QLocale::UnitedKingdom, false},
      {QLocale::German, QLocale::Germany, false},
  };
  for (const auto& c : cases) {
    QLocale::setDefault(QLocale(c.language, c.territory));
    EXPECT_EQ(LocaleUsesUsUnits(), c.us) << QLocale().name().toStdString();
  }
  QLocale::setDefault(previous);
}

}  // namespace
}  // namespace kvgps
