#include "applet/status_page.h"

#include <QMouseEvent>
#include <QPalette>
#include <algorithm>
#include <utility>

#include "applet/sheet.h"
#include "applet/widgets/bitmaps.h"
#include "applet/widgets/rule.h"
#include "platform/shell_services.h"
#include "platform/window.h"

namespace kvgps {

namespace {

// The two layouts of the lower half.
constexpr unsigned kNormal = 1, kAlternative = 2;
constexpr unsigned kAlways = ControlTable::kAnyLayout;

using Place = ControlTable::Place;

// Every control's place. The rule between the halves spans the page less
// four pixels each side.
constexpr Place kPlaces[] = {
    {kControlPosition, QRect(8, 4, 141, 50), kAlways},
    {kControlCompass, QRect(173, 4, 50, 50), kAlways},
    {kControlCourse, QRect(171, 64, 65, 28), kAlways},
    {kControlSpeed, QRect(3, 66, 124, 28), kAlways},
    {kControlRuleMiddle, QRect(4, 104, kPageWidth - 8, 1), kAlways},
    {kControlRuleRight, QRect(157, 4, 1, 96), kAlways},
    {kControlRuleUnderPos, QRect(4, 59, 149, 1), kAlways},
    {kControlRuleAltWide, QRect(4, 140, 232, 1), kAlternative},
    {kControlRuleAltShort, QRect(157, 108, 1, 30), kAlternative},
    {kControlMap, QRect(4, 142, 232, 100), kAlternative},
    {kControlSatsInUse, QRect(3, 110, 124, 28), kAlternative},
    {kControlClock, QRect(32, 120, 92, 6), kNormal},
    {kControlAnimation, QRect(167, 114, 64, 16), kAlways},
    {kControlSignalBars, QRect(6, 142, 132, 72), kNormal},
    {kControlFixIcon, QRect(144, 142, 16, 16), kNormal},
    {kControlSkyView, QRect(162, 142, 72, 72), kNormal},
    {kControlModelName, QRect(4, 222, 232, 18), kNormal},
};

// Bitmaps of the page's controls.
constexpr int kMapBitmap = 135;
constexpr int kSpeedIcon = 139;
constexpr int kSatsIcon = 133;
constexpr int kCompassBitmap = 142;
constexpr int kSkyBitmap = 160;
constexpr int kDegreeMark = 165;
constexpr int kAnimationPeriodMs = 200;
// The model name's text height, in logical pixels.
constexpr int kModelNamePixels = 12;

// Digit displays show no sign; a hostile negative number shows as zero.
unsigned Unsigned(int32_t value) { return static_cast<unsigned>(std::max<int32_t>(value, 0)); }

}  // namespace

StatusPage::StatusPage()
    : SheetPage(QStringLiteral("Status")),
      controls_(this, kModelNamePixels),
      position_(Make<CoordinateDisplay>(kControlPosition)),
      compass_(Make<CompassRose>(kControlCompass, kCompassBitmap)),
      course_(Make<DigitDisplay>(kControlCourse, 5, kNoBitmap, kDegreeMark)),
      speed_(Make<DigitDisplay>(kControlSpeed, 3, kSpeedIcon, SpeedUnitBitmap(kKmh))),
      sats_in_use_(Make<DigitDisplay>(kControlSatsInUse, 3, kSatsIcon, kNoBitmap)),
      map_(Make<MapPicture>(kControlMap, kMapBitmap, QString())),
      clock_(Make<UtcClock>(kControlClock)),
      animation_(Make<ActivityAnimation>(kControlAnimation, kAnimationPeriodMs)),
      bars_(Make<SignalBars>(kControlSignalBars)),
      fix_icon_(Make<FixQualityIcon>(kControlFixIcon)),
      sky_(Make<SkyView>(kControlSkyView, kSkyBitmap)),
      model_name_(Make<QLabel>(kControlModelName)),
      window_(u"", this) {
  for (int id : {kControlRuleMiddle, kControlRuleRight, kControlRuleUnderPos, kControlRuleAltWide,
                 kControlRuleAltShort}) {
    Make<Rule>(id);
  }
  // The page paints on white, whatever the desktop's theme.
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  setPalette(white);
  setAutoFillBackground(true);
  PlaceAll();
  ShowLayout(false);
  model_name_->hide();
}

StatusPage::~StatusPage() = default;

template <typename W, typename... Args>
W* StatusPage::Make(int id, Args&&... args) {
  return controls_.Make<W>(kPlaces, id, std::forward<Args>(args)...);
}

QRect StatusPage::LogicalPlace(int id) { return ControlTable::Find(kPlaces, id).rect; }

void StatusPage::PlaceAll() { controls_.PlaceAll(scale()); }

void StatusPage::SetScale(int scale) {
  SheetPage::SetScale(scale);
  PlaceAll();
}

void StatusPage::ShowLayout(bool alternative) {
  controls_.ShowLayout(alternative ? kAlternative : kNormal);
}

void StatusPage::OnSetActive() {
  laid_out_ = true;
  Refresh();
}

void StatusPage::OnKillActive() {
  logic_.PageLeft();
  ShowChanges();
}

void StatusPage::OnWindowActivated() {
  if (laid_out_) Refresh();
}

void StatusPage::OnEngineChanged() {
  if (!laid_out_) return;
  if (sheet()->link() != nullptr) {
    Refresh();
    return;
  }
  // The engine ended: what it last sent is no longer live.
  model_name_->clear();
  logic_.ReceiverOff();
  logic_.InvalidateAll();
  ShowChanges();
  controls_.UpdateAll();
}

void StatusPage::Refresh() {
  logic_.SetCoordinateFormat(sheet()->settings().format_dms);
  logic_.SetSpeedUnit(sheet()->settings().format_dist);
  std::u16string name, option;
  sheet()->ReceiverName(&name, &option);
  model_name_->setText(QString::fromStdU16String(name));
  model_name_->show();

  EngineLink* link = sheet()->link();
  if (link == nullptr) return;
  if (link->IsRunning()) {
    logic_.ReceiverOn(link->Capabilities());
    GPSFix fix{};
    if (link->GetFix(&fix)) Apply(fix, true);
    link->StartPeriodicNotification(window_.hwnd(), WM_USER, kFixPeriodMs);
  } else {
    logic_.ReceiverOff();
  }
  logic_.InvalidateAll();
  ShowChanges();
  controls_.UpdateAll();
}

void StatusPage::Apply(const GPSFix& fix, bool forced) {
  EngineLink* link = sheet()->link();
  GPSFix shown = fix;
  // An engine that stops its receiver clears its whole record, the bit that
  // makes `active` valid included, so the switch-off arrives as `active`
  // fallen to 0 with nothing valid. A receiver that only lost its port looks
  // the same, so the engine is asked which it was, once per fall.
  if (!forced && (fix.changedFlags & GPSFIX_ACTIVE) && fix.active == 0 && link != nullptr &&
      !link->IsRunning()) {
    shown.validFlags |= GPSFIX_ACTIVE;
  }
  if (logic_.ApplyFix(shown, forced, sheet()->settings().format_dist) && link != nullptr) {
    link->StopPeriodicNotification();
  }
  ShowChanges();
}

void StatusPage::ShowChanges() {
  const uint32_t changed = logic_.TakeChanged();
  const StatusDisplay& shown = logic_.display();
  if (changed & kPartLayout) ShowLayout(shown.alternative_layout);
  if (changed & kPartPosition) {
    position_->SetFormat(shown.coordinate_format);
    position_->SetPosition(shown.position.lat, shown.position.lon);
    position_->setEnabled(shown.position_enabled);
  }
  if (changed & kPartMap) {
    if (shown.map_marker) {
      map_->SetPosition(shown.map_marker->lat, shown.map_marker->lon);
    } else {
      map_->HideMarker();
    }
  }
  if ((changed & kPartGpsPageMarker) && gps_page_ != nullptr) {
    gps_page_->SetMapMarker(shown.gps_page_marker);
  }
  if (changed & kPartCourse) {
    compass_->SetCourse(shown.course);
    course_->SetValue(Unsigned(shown.course));
    compass_->setEnabled(shown.course_enabled);
    course_->setEnabled(shown.course_enabled);
  }
  if (changed & kPartSpeed) {
    speed_->SetUnit(SpeedUnitBitmap(shown.speed_unit));
    speed_->SetValue(Unsigned(shown.speed));
    speed_->setEnabled(shown.speed_enabled);
  }
  if (changed & kPartSatsInUse) {
    sats_in_use_->SetValue(Unsigned(shown.sats_in_use));
    sats_in_use_->setEnabled(shown.sats_in_use_enabled);
  }
  ShowSatellites(shown, changed);
  if (changed & kPartClock) {
    if (shown.clock_blank) {
      clock_->Blank();
    } else {
      clock_->Show(shown.utc);
    }
    clock_->setEnabled(shown.receiver_parts_enabled);
  }
  if (changed & kPartAnimation) {
    if (shown.animating) {
      animation_->Start();
    } else {
      animation_->Stop();
    }
    animation_->setEnabled(shown.receiver_parts_enabled);
  }
}

void StatusPage::ShowSatellites(const StatusDisplay& shown, uint32_t changed) {
  if (changed & kPartSignalBars) {
    for (int i = 0; i < SignalBars::kChannels; ++i) {
      const SignalBar& bar = shown.bars[i];
      bars_->SetChannel(i, bar.prn, bar.snr, bar.used);
    }
    bars_->setEnabled(shown.receiver_parts_enabled);
  }
  if (changed & kPartSkyView) {
    sky_->ClearAll();
    for (int i = 0; i < shown.sky_count; ++i) {
      const SkyPoint& point = shown.sky[i];
      sky_->SetSatellite(i, point.prn, point.azimuth, point.elevation);
    }
    sky_->setEnabled(shown.receiver_parts_enabled);
    sky_->update();
  }
  if (changed & kPartFixIcon) {
    fix_icon_->SetFixMode(shown.fix_mode);
    fix_icon_->setEnabled(shown.receiver_parts_enabled);
  }
}

void StatusPage::mouseReleaseEvent(QMouseEvent* event) {
  // The strip is in page pixels, so it keeps its size at every scale.
  if (event->position().y() < height() - kNoCloseStrip * scale()) {
    PostMessageW(sheet()->command_window(), WM_COMMAND, IDOK, 0);
  }
  SheetPage::mouseReleaseEvent(event);
}

LRESULT StatusPage::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_USER) return DefWindowProcW(window_.hwnd(), msg, wp, lp);
  // The fix travels as an address into the engine link of this process:
  // from anywhere else the number means nothing and is never followed. One
  // still on its way when the sheet let go of its link with the engine's
  // end is old news (the sheet keeps that link a while, so the address
  // stays good).
  if (lp != 0 && GetMessageSenderProcessId() == 0 && sheet()->link() != nullptr) {
    Apply(*reinterpret_cast<const GPSFix*>(lp), false);
  }
  return 0;
}

}  // namespace kvgps
