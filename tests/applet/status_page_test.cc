// The Status page's controls against a real engine: where each stands in
// both layouts, and what a fix makes each of them show. What a widget draws
// for a value is its own test's business; here a page's widget must draw
// what the same widget fed the fix's values draws on its own.
#include "applet/status_page.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTabWidget>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "applet/applet_app.h"
#include "applet/sheet_settings.h"
#include "client/shared_settings.h"
#include "contract/gps_fix.h"
#include "platform/window.h"
#include "tests/applet/live_sheet.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

class StatusPageTest : public testing::LiveSheetTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_TRUE(steer_->SelectDevice(0, 0));  // the Simulator
  }
};

enum Layouts { kNormal = 1, kAlternative = 2, kBoth = 3 };

// The page's controls as the layout tables give them.
struct Expected {
  int id;
  QRect rect;
  int layouts;
} const kControls[] = {
    {1006, {8, 4, 141, 50}, kBoth},          {1020, {173, 4, 50, 50}, kBoth},
    {1012, {171, 64, 65, 28}, kBoth},        {1008, {3, 66, 124, 28}, kBoth},
    {1025, {4, 104, 232, 1}, kBoth},         {1018, {157, 4, 1, 96}, kBoth},
    {1019, {4, 59, 149, 1}, kBoth},          {1021, {4, 140, 232, 1}, kAlternative},
    {1022, {157, 108, 1, 30}, kAlternative}, {1029, {4, 142, 232, 100}, kAlternative},
    {1005, {3, 110, 124, 28}, kAlternative}, {1011, {32, 120, 92, 6}, kNormal},
    {1013, {167, 114, 64, 16}, kBoth},       {1009, {6, 142, 132, 72}, kNormal},
    {1007, {144, 142, 16, 16}, kNormal},     {1010, {162, 142, 72, 72}, kNormal},
    {1028, {4, 222, 232, 18}, kNormal},
};

void ExpectLayout(const StatusPage& page, Layouts layout) {
  for (const Expected& c : kControls) {
    const QWidget* control = page.control(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_EQ(control->geometry(), c.rect) << c.id;
    EXPECT_EQ(!control->isHidden(), (c.layouts & layout) != 0) << c.id << " in layout " << layout;
  }
}

TEST_F(StatusPageTest, EachLayoutPlacesAndShowsTheControlsOfTheTable) {
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage}));
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<StatusPage*>(sheet.page(kStatusPage));
  auto* tabs = sheet.findChild<QTabWidget*>();
  int step = 0;
  RunWhile(&sheet, [&] {
    switch (step++) {
      case 0:
        // The receiver is off: the normal layout, whatever the model.
        ExpectLayout(*page, kNormal);
        EXPECT_TRUE(steer_->SetRunning(true));
        tabs->setCurrentIndex(kGpsPage);
        tabs->setCurrentIndex(kStatusPage);
        return false;
      default:
        // The Simulator gives no satellite details.
        ExpectLayout(*page, kAlternative);
        PostOk(&sheet);
        return true;
    }
  });
  EXPECT_EQ(step, 2);
}

TEST(StatusPageScaleTest, EveryControlSitsAtItsLogicalPlaceTimesTheScale) {
  testing::QtApp();
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<StatusPage*>(sheet.page(kStatusPage));
  for (int scale : {2, 1, 3}) {
    sheet.SetScale(scale);
    for (int index : {kStatusPage, kGpsPage, kLogPage}) {
      EXPECT_EQ(sheet.page(index)->minimumSize(), QSize(240, 242) * scale) << index;
    }
    for (const Expected& c : kControls) {
      const QRect& r = c.rect;
      EXPECT_EQ(page->control(c.id)->geometry(),
                QRect(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale))
          << c.id << " at scale " << scale;
      if (auto* logical = dynamic_cast<LogicalWidget*>(page->control(c.id))) {
        EXPECT_EQ(logical->scale(), scale) << c.id;
      }
    }
  }
}

// A widget's picture as it shows on the page's white.
QImage OnWhite(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawPixmap(0, 0, widget->grab());
  return image;
}

// `shown` draws exactly what `reference` draws at the same size.
void ExpectDrawnAs(QWidget* shown, LogicalWidget* reference, const char* what) {
  reference->SetLogicalGeometry(QRect(QPoint(0, 0), shown->size()));
  reference->setEnabled(shown->isEnabled());
  // Alone, a widget is a window and would show the desktop's colour.
  reference->setPalette(shown->parentWidget()->palette());
  EXPECT_EQ(OnWhite(shown), OnWhite(reference)) << what;
}

SYSTEMTIME Utc() {
  SYSTEMTIME utc{};
  utc.wYear = 2026;
  utc.wMonth = 12;
  utc.wDay = 13;
  utc.wHour = 9;
  utc.wMinute = 5;
  utc.wSecond = 7;
  return utc;
}

GPSFix FullFix() {
  GPSFix fix{};
  fix.validFlags = fix.changedFlags = GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_NRSATS |
                                      GPSFIX_ACTIVE | GPSFIX_MODE | GPSFIX_UTC | GPSFIX_SATS;
  fix.active = 1;
  fix.lat = 4851234;
  fix.lon = -12345;
  fix.velKmh = 100;
  fix.course = 275;
  fix.nrSats = 7;
  fix.fixMode = 3;
  fix.utc = Utc();
  // A tracked channel without signal has a bar but no place in the sky.
  fix.sat[0] = {5, 30, 60, 0, 0};
  fix.sat[1] = {12, 45, 90, 40, 1};
  fix.sat[2] = {31, 10, 200, 25, 0};
  return fix;
}

TEST_F(StatusPageTest, AFixDrivesEveryWidgetAndASwitchedOffReceiverGreysThem) {
  ASSERT_TRUE(steer_->SetRunning(true));
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutesSeconds, kMph, kStatusPage}));
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<StatusPage*>(sheet.page(kStatusPage));
  auto* speed = static_cast<DigitDisplay*>(page->control(kControlSpeed));
  auto* course = static_cast<DigitDisplay*>(page->control(kControlCourse));
  auto* sats = static_cast<DigitDisplay*>(page->control(kControlSatsInUse));
  auto* compass = static_cast<CompassRose*>(page->control(kControlCompass));
  auto* map = static_cast<MapPicture*>(page->control(kControlMap));
  auto* sky = static_cast<SkyView*>(page->control(kControlSkyView));
  const GPSFix fix = FullFix();
  bool checked = false;
  RunWhile(&sheet, [&] {
    if (page->display().clock_blank) return false;  // not live yet
    // Sent, not posted: the checks run before the next periodic fix.
    SendMessageW(page->message_window(), WM_USER, 0, reinterpret_cast<LPARAM>(&fix));
    EXPECT_EQ(speed->value(), 62u) << "100 km/h in mph, truncated";
    EXPECT_EQ(course->value(), 275u);
    EXPECT_EQ(sats->value(), 7u);
    EXPECT_EQ(compass->arrow().tip, CompassRose::ArrowFor(275).tip);
    EXPECT_TRUE(map->marker_shown());
    EXPECT_EQ(map->marker(), MapPicture::Project(fix.lat, fix.lon, 232));
    SkyView sky_ref(160);
    sky_ref.SetSatellite(0, 12, 90, 45);
    sky_ref.SetSatellite(1, 31, 200, 10);
    EXPECT_EQ(sky->point(0), sky_ref.point(0)) << "PRN 5 without signal takes no place";
    EXPECT_EQ(sky->point(1), sky_ref.point(1));

    CoordinateDisplay position_ref;
    position_ref.SetFormat(kDegreesMinutesSeconds);
    position_ref.SetPosition(fix.lat, fix.lon);
    ExpectDrawnAs(page->control(kControlPosition), &position_ref, "position");
    DigitDisplay speed_ref(3, 139, 178);
    speed_ref.SetValue(62);
    ExpectDrawnAs(speed, &speed_ref, "speed with the mph picture");
    SignalBars bars_ref;
    for (int i = 0; i < 3; ++i)
      bars_ref.SetChannel(i, fix.sat[i].prn, fix.sat[i].snr, fix.sat[i].used);
    ExpectDrawnAs(page->control(kControlSignalBars), &bars_ref, "signal bars");
    FixQualityIcon icon_ref;
    icon_ref.SetFixMode(3);
    ExpectDrawnAs(page->control(kControlFixIcon), &icon_ref, "fix icon");
    UtcClock clock_ref;
    clock_ref.Show(Utc());
    ExpectDrawnAs(page->control(kControlClock), &clock_ref, "clock");
    for (int id :
         {kControlPosition, kControlSpeed, kControlCourse, kControlCompass, kControlSatsInUse,
          kControlSignalBars, kControlSkyView, kControlFixIcon, kControlClock, kControlAnimation}) {
      EXPECT_TRUE(page->control(id)->isEnabled()) << id;
    }

    GPSFix off{};
    off.validFlags = off.changedFlags = GPSFIX_ACTIVE;
    off.utc = Utc();
    SendMessageW(page->message_window(), WM_USER, 0, reinterpret_cast<LPARAM>(&off));
    for (int id :
         {kControlPosition, kControlSpeed, kControlCourse, kControlCompass, kControlSatsInUse,
          kControlSignalBars, kControlSkyView, kControlFixIcon, kControlClock, kControlAnimation}) {
      EXPECT_FALSE(page->control(id)->isEnabled()) << id;
    }
    EXPECT_EQ(speed->value(), 0u);
    EXPECT_EQ(course->value(), 0u);
    EXPECT_EQ(sats->value(), 0u);
    SignalBars empty_bars;
    ExpectDrawnAs(page->control(kControlSignalBars), &empty_bars, "greyed empty bars");
    UtcClock blank_clock;
    ExpectDrawnAs(page->control(kControlClock), &blank_clock, "blank clock");
    EXPECT_FALSE(static_cast<ActivityAnimation*>(page->control(kControlAnimation))->running());
    checked = true;
    PostOk(&sheet);
    return true;
  });
  EXPECT_TRUE(checked);
}

// The engine's own fix, not one the test sends: switching the receiver off
// reaches the page through the periodic notification, which then ends.
TEST_F(StatusPageTest, SwitchingTheReceiverOffGreysThePageAndEndsTheNotification) {
  ASSERT_TRUE(steer_->SetRunning(true));
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage}));
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<StatusPage*>(sheet.page(kStatusPage));
  enum { kWaitLive, kWaitOff, kDone } phase = kWaitLive;
  RunWhile(&sheet, [&] {
    if (phase == kWaitLive) {
      if (!page->control(kControlPosition)->isEnabled()) return false;
      EXPECT_TRUE(sheet.link()->SetNotificationPeriod(StatusPage::kFixPeriodMs)) << "notified while on";
      EXPECT_TRUE(steer_->SetRunning(false));
      phase = kWaitOff;
      return false;
    }
    if (page->control(kControlAnimation)->isEnabled()) return false;
    for (int id : {kControlPosition, kControlSpeed, kControlCourse, kControlCompass,
                   kControlSignalBars, kControlSkyView, kControlFixIcon, kControlClock}) {
      EXPECT_FALSE(page->control(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(page->display().clock_blank);
    EXPECT_FALSE(sheet.link()->SetNotificationPeriod(StatusPage::kFixPeriodMs)) << "no timer is left running";
    phase = kDone;
    PostOk(&sheet);
    return true;
  });
  EXPECT_EQ(phase, kDone);
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
 public:
  void Watch(QWidget* widget) { widget->installEventFilter(this); }
  std::set<QObject*> painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted.insert(watched);
    return false;
  }
};

TEST_F(StatusPageTest, AFixRepaintsOnlyTheWidgetsOfWhatChanged) {
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage}));
  Sheet sheet;  // the receiver stays off: only the test's fixes arrive
  AddAppletPages(&sheet);
  auto* page = static_cast<StatusPage*>(sheet.page(kStatusPage));
  PaintCounter counter;
  for (const Expected& c : kControls) counter.Watch(page->control(c.id));
  // Delivers a fix and paints what it asked to repaint.
  auto apply = [&](const GPSFix& fix) {
    QCoreApplication::sendPostedEvents();
    counter.painted.clear();
    SendMessageW(page->message_window(), WM_USER, 0, reinterpret_cast<LPARAM>(&fix));
    QCoreApplication::sendPostedEvents();
  };
  std::set<QObject*> after_course, after_nothing;
  bool checked = false;
  RunWhile(&sheet, [&] {
    // A sheet shown is not yet on screen: until its first paint, no
    // repaint would be seen at all.
    if (counter.painted.empty()) return false;
    apply(FullFix());
    EXPECT_FALSE(counter.painted.empty()) << "painting is seen at all";
    GPSFix turned = FullFix();
    turned.course = 10;
    turned.changedFlags = GPSFIX_COURSE;
    apply(turned);
    after_course = counter.painted;
    turned.changedFlags = 0;
    apply(turned);
    after_nothing = counter.painted;
    checked = true;
    PostOk(&sheet);
    return true;
  });
  ASSERT_TRUE(checked);
  EXPECT_EQ(after_course,
            (std::set<QObject*>{page->control(kControlCompass), page->control(kControlCourse)}));
  EXPECT_TRUE(after_nothing.empty());
}

// The lines of a real receiver's capture, without its comment header, each
// ending in CR LF as a receiver sends them.
std::vector<std::string> CaptureLines(const std::string& name) {
  std::ifstream in(testing::TestDataDir() + "/receivers/" + name, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line + "\r\n");
  }
  return lines;
}

// A receiver on a pseudo terminal that replays a walk recorded by a real
// one: first without a fix, then moving slowly.
class StatusPageReplayTest : public testing::LiveSheetTest {
 protected:
  static constexpr char16_t kModel[] = u"StreetNav iGPS";  // NMEA, with satellite details

  void SetUp() override {
    if (testing::TestDataDir().empty()) GTEST_SKIP() << "no receiver captures";
    lines_ = CaptureLines("haicom-305N.log");
    ASSERT_FALSE(lines_.empty());
    ASSERT_TRUE(receiver_.ok());
    ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver_.slave_path()));
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    int model = -1;
    for (int i = 0; !GetPublishedModelName(i).empty(); ++i) {
      if (GetPublishedModelName(i) == kModel) model = i;
    }
    ASSERT_GE(model, 0);
    ASSERT_TRUE(steer_->SelectDevice(model, 0));
    ASSERT_TRUE(steer_->SetRunning(true));
  }

  // The engine's fix as any client reads it.
  GPSFix EngineFix() {
    GPSFix fix{};
    steer_->GetFix(&fix);
    return fix;
  }

  testing::PtyReceiver receiver_;
  std::vector<std::string> lines_;
};

// The speed the page must show for `kmh` in `unit`: miles and nautical
// miles per kilometre as the applet has always converted, truncated.
unsigned SpeedIn(int32_t kmh, int32_t unit) {
  if (unit == kMph) return static_cast<unsigned>(kmh * 0.6215040397762586);
  if (unit == kKnots) return static_cast<unsigned>(kmh * 0.5396654074473827);
  return static_cast<unsigned>(kmh);
}

TEST_F(StatusPageReplayTest, SpeedInEachUnitThenValuesClearedOnTheSeventeenthFixWithout) {
  ASSERT_TRUE(SaveSheetSettings({kDegreesMinutes, kKmh, kStatusPage}));
  Sheet sheet;
  AddAppletPages(&sheet);
  auto* page = static_cast<StatusPage*>(sheet.page(kStatusPage));
  auto* gps = static_cast<GpsPage*>(sheet.page(kGpsPage));
  auto* speed = static_cast<DigitDisplay*>(page->control(kControlSpeed));
  auto* tabs = sheet.findChild<QTabWidget*>();
  // Where the walk starts: the first sentence that reports a fix.
  size_t moving = 0;
  while (moving < lines_.size() && lines_[moving].find("RMC") == std::string::npos) ++moving;
  while (moving < lines_.size() && lines_[moving].find(",A,") == std::string::npos) ++moving;
  ASSERT_LT(moving, lines_.size());
  size_t next = moving;
  enum { kFeedWalk, kUnits, kFeedNoFix, kDone } phase = kFeedWalk;
  bool values_kept_without_position = false;
  size_t no_fix_line = 0;
  const int32_t units[] = {kKmh, kMph, kKnots};
  RunWhile(
      &sheet,
      [&] {
        switch (phase) {
          case kFeedWalk: {
            // Fed until the receiver reports walking at some km/h, so that
            // the three units differ.
            const GPSFix fix = EngineFix();
            if ((fix.validFlags & GPSFIX_POS) && (fix.validFlags & GPSFIX_SPEED) &&
                fix.velKmh >= 5) {
              phase = kUnits;
            } else if (next < lines_.size()) {
              receiver_.Send(lines_[next++]);
            } else {
              ADD_FAILURE() << "the walk never reached 5 km/h";
              phase = kDone;
            }
            return false;
          }
          case kUnits:
            for (int32_t unit : units) {
              sheet.settings().format_dist = unit;
              const int32_t kmh = EngineFix().velKmh;
              // Showing the page again refreshes it with the sheet's unit.
              tabs->setCurrentIndex(kGpsPage);
              tabs->setCurrentIndex(kStatusPage);
              EXPECT_TRUE(speed->isEnabled());
              EXPECT_EQ(speed->value(), SpeedIn(kmh, unit)) << kmh << " km/h in unit " << unit;
              DigitDisplay reference(3, 139, unit == kMph ? 178 : unit == kKnots ? 179 : 177);
              reference.SetValue(SpeedIn(kmh, unit));
              ExpectDrawnAs(speed, &reference, "speed and its unit");
            }
            EXPECT_FALSE(page->display().alternative_layout);
            EXPECT_EQ(page->model_name(), QString::fromStdU16String(kModel));
            phase = kFeedNoFix;
            return false;
          case kFeedNoFix: {
            // The recording's first second, without a fix, over and over.
            receiver_.Send(lines_[no_fix_line]);
            no_fix_line = (no_fix_line + 1) % moving;
            const StatusDisplay& shown = page->display();
            if (!shown.position_enabled && shown.position != MapPosition{}) {
              values_kept_without_position = true;
            }
            if (shown.position != MapPosition{}) return false;
            EXPECT_TRUE(values_kept_without_position);
            EXPECT_FALSE(page->control(kControlPosition)->isEnabled());
            EXPECT_EQ(speed->value(), 0u);
            EXPECT_EQ(static_cast<DigitDisplay*>(page->control(kControlCourse))->value(), 0u);
            EXPECT_FALSE(gps->map_marker().has_value()) << "the GPS page's marker goes";
            phase = kDone;
            [[fallthrough]];
          }
          case kDone:
            PostOk(&sheet);
            return true;
        }
        return true;
      },
      // Seventeen notifications, one a second, and the walk before them.
      2 * testing::kGiveUpMs);
  EXPECT_EQ(phase, kDone);
}

}  // namespace
}  // namespace kvgps
