// The Status page: the engine's live data.
//
// While the receiver is on, the engine link posts the page's message window
// WM_USER every 1000 ms with the address of the link's latest fix; the page
// runs it through StatusLogic and redraws the parts that changed. Activating
// the page (or the sheet's window, once laid out) refreshes everything from
// a fresh fix and restarts the notification.
//
// A tap anywhere but the bottom 20 pixels closes the applet, as OK does.
#ifndef KVGPS_APPLET_STATUS_PAGE_H_
#define KVGPS_APPLET_STATUS_PAGE_H_

#include <QLabel>

#include "applet/gps_page.h"
#include "applet/message_window.h"
#include "applet/sheet_page.h"
#include "applet/status_logic.h"

namespace kvgps {

class StatusPage : public SheetPage, private MessageTarget {
 public:
  // How often the engine link hands the page a fix.
  static constexpr UINT kFixPeriodMs = 1000;
  // The strip at the bottom where a tap does not close the applet.
  static constexpr int kNoCloseStrip = 20;

  StatusPage();
  ~StatusPage() override;

  // The page whose map shows the current position too.
  void set_gps_page(GpsPage* page) { gps_page_ = page; }
  const StatusDisplay& display() const { return logic_.display(); }
  HWND message_window() const { return window_.hwnd(); }
  QString model_name() const { return model_name_->text(); }
  bool model_name_shown() const { return !model_name_->isHidden(); }

  void OnSetActive() override;
  void OnKillActive() override;
  void OnWindowActivated() override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Refresh();
  void Apply(const GPSFix& fix, bool forced);
  // Hands the parts that changed to what shows them.
  void ShowChanges();
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

  StatusLogic logic_;
  GpsPage* gps_page_ = nullptr;
  QLabel* model_name_;  // owned by the page
  bool laid_out_ = false;
  MessageWindow window_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_STATUS_PAGE_H_
