// The Status page: the engine's live data.
//
// While the receiver is on, the engine link posts the page's message window
// WM_USER every 1000 ms with the address of the link's latest fix; the page
// runs it through StatusLogic and hands the parts that changed to the widgets
// that show them, so a fix that changed little repaints little. Activating
// the page (or the sheet's window, once laid out) refreshes everything from
// a fresh fix and restarts the notification.
//
// The controls stand at fixed places in the page's logical pixels (the table
// in status_page.cc). The upper half is always the same; the lower half has
// two layouts: signal bars, fix icon, sky view, UTC clock and model name
// normally, or a world map and the satellites in use for a receiver that
// gives no satellite details.
//
// A tap anywhere but the bottom 20 pixels closes the applet, as OK does.
#ifndef KVGPS_APPLET_STATUS_PAGE_H_
#define KVGPS_APPLET_STATUS_PAGE_H_

#include <QLabel>
#include <QRect>

#include "applet/control_table.h"
#include "applet/gps_page.h"
#include "applet/message_window.h"
#include "applet/sheet_page.h"
#include "applet/status_logic.h"
#include "applet/widgets/activity_animation.h"
#include "applet/widgets/compass_rose.h"
#include "applet/widgets/coordinate_display.h"
#include "applet/widgets/digit_display.h"
#include "applet/widgets/fix_quality_icon.h"
#include "applet/widgets/map_picture.h"
#include "applet/widgets/signal_bars.h"
#include "applet/widgets/sky_view.h"
#include "applet/widgets/utc_clock.h"

namespace kvgps {

// The page's controls by their dialog identifiers.
enum StatusControl : int {
  kControlSatsInUse = 1005,
  kControlPosition = 1006,
  kControlFixIcon = 1007,
  kControlSpeed = 1008,
  kControlSignalBars = 1009,
  kControlSkyView = 1010,
  kControlClock = 1011,
  kControlCourse = 1012,
  kControlAnimation = 1013,
  kControlRuleRight = 1018,     // vertical, right of the position
  kControlRuleUnderPos = 1019,  // under the position
  kControlCompass = 1020,
  kControlRuleAltWide = 1021,   // the alternative layout's, over the map
  kControlRuleAltShort = 1022,  // the alternative layout's, beside the count
  kControlRuleMiddle = 1025,    // across the page, between the halves
  kControlModelName = 1028,
  kControlMap = 1029,
};

class StatusPage : public SheetPage, private MessageTarget {
 public:
  // How often the engine link hands the page a fix.
  static constexpr UINT kFixPeriodMs = 1000;
  // The strip at the bottom where a tap does not close the applet, in page
  // pixels.
  static constexpr int kNoCloseStrip = 20;

  StatusPage();
  ~StatusPage() override;

  // The page whose map shows the current position too.
  void set_gps_page(GpsPage* page) { gps_page_ = page; }
  const StatusDisplay& display() const { return logic_.display(); }
  HWND message_window() const { return window_.hwnd(); }
  QString model_name() const { return model_name_->text(); }
  bool model_name_shown() const { return !model_name_->isHidden(); }

  // The control with this identifier, null for another number.
  QWidget* control(int id) const { return controls_.control(id); }
  // Where a control stands in logical pixels: its place at scale 1.
  static QRect LogicalPlace(int id);

  void SetScale(int scale) override;
  void OnSetActive() override;
  void OnKillActive() override;
  void OnWindowActivated() override;
  void OnEngineChanged() override;
  bool ShowsContent() const override { return laid_out_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Makes every control as the table says and remembers it.
  template <typename W, typename... Args>
  W* Make(int id, Args&&... args);
  void PlaceAll();
  void Refresh();
  void Apply(const GPSFix& fix, bool forced);
  // Hands the parts that changed to what shows them.
  void ShowChanges();
  void ShowLayout(bool alternative);
  void ShowSatellites(const StatusDisplay& shown, uint32_t changed);
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

  StatusLogic logic_;
  GpsPage* gps_page_ = nullptr;
  ControlTable controls_;
  // The controls fed with data; all owned by the page.
  CoordinateDisplay* position_;
  CompassRose* compass_;
  DigitDisplay* course_;
  DigitDisplay* speed_;
  DigitDisplay* sats_in_use_;
  MapPicture* map_;
  UtcClock* clock_;
  ActivityAnimation* animation_;
  SignalBars* bars_;
  FixQualityIcon* fix_icon_;
  SkyView* sky_;
  QLabel* model_name_;
  bool laid_out_ = false;
  MessageWindow window_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_STATUS_PAGE_H_
