#include "applet/status_page.h"

#include <QMouseEvent>
#include <QPalette>

#include "applet/sheet.h"
#include "platform/shell_services.h"
#include "platform/window.h"

namespace kvgps {

namespace {

// Where the receiver model's name stands, in the page's logical pixels.
constexpr QRect kModelNameRect(4, 222, 232, 18);

}  // namespace

StatusPage::StatusPage()
    : SheetPage(QStringLiteral("Status")), model_name_(new QLabel(this)), window_(u"", this) {
  // The page paints on white, whatever the desktop's theme.
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  model_name_->hide();
}

StatusPage::~StatusPage() = default;

void StatusPage::OnSetActive() {
  if (!laid_out_) {
    model_name_->setGeometry(kModelNameRect);
    laid_out_ = true;
  }
  Refresh();
}

void StatusPage::OnKillActive() {
  logic_.PageLeft();
  ShowChanges();
}

void StatusPage::OnWindowActivated() {
  if (laid_out_) Refresh();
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
}

void StatusPage::Apply(const GPSFix& fix, bool forced) {
  if (logic_.ApplyFix(fix, forced, sheet()->settings().format_dist)) {
    if (EngineLink* link = sheet()->link()) link->StopPeriodicNotification();
  }
  ShowChanges();
}

void StatusPage::ShowChanges() {
  const uint32_t changed = logic_.TakeChanged();
  const StatusDisplay& shown = logic_.display();
  if (changed & kPartLayout) model_name_->setVisible(!shown.alternative_layout);
  if ((changed & kPartGpsPageMarker) && gps_page_ != nullptr) {
    gps_page_->SetMapMarker(shown.gps_page_marker);
  }
}

void StatusPage::mouseReleaseEvent(QMouseEvent* event) {
  if (event->position().y() < height() - kNoCloseStrip) {
    PostMessageW(sheet()->command_window(), WM_COMMAND, IDOK, 0);
  }
  SheetPage::mouseReleaseEvent(event);
}

LRESULT StatusPage::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_USER) return DefWindowProcW(window_.hwnd(), msg, wp, lp);
  // The fix travels as an address into the engine link of this process:
  // from anywhere else the number means nothing and is never followed.
  if (lp != 0 && GetMessageSenderProcessId() == 0) {
    Apply(*reinterpret_cast<const GPSFix*>(lp), false);
  }
  return 0;
}

}  // namespace kvgps
