/*
 * Runs the applet's one dialog. Open connects through the function it is given, loads the
 * settings, creates the message window, selects the remembered tab and activates its page, then
 * starts a one-second timer that watches the engine. Run wraps Open around the modal exec;
 * afterwards it stops the watch, saves the settings (done has already put the current tab into
 * last_page) and drops the message window. Activate pairs the old page's OnKillActive with the new
 * page's OnSetActive. WatchEngine swaps links and tells every page, and the message window turns
 * WM_COMMAND with IDOK into accept and WM_ACTIVATE into bringing the dialog forward.
 */
#include "applet/sheet.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QMessageBox>
#include <QVBoxLayout>
#include <utility>

#include "applet/locale_units.h"
#include "applet/receiver_name.h"
#include "client/engine_block.h"
#include "platform/shell_services.h"
#include "platform/window.h"
#include "platform/window_link.h"

namespace kvgps {

namespace {

// How often a run looks whether its engine still runs, or a new one does.
constexpr int kEngineWatchMs = 1000;

// Commands carry their identifier in the low 16 bits of wParam.
int CommandId(WPARAM wp) { return static_cast<int>(wp & 0xFFFF); }

}  // namespace

std::unique_ptr<EngineLink> Sheet::ConnectToEngine() { return EngineLink::Connect(); }

Sheet::Sheet() : tabs_(new QTabWidget(this)) {
  setWindowTitle(QString::fromStdU16String(kSheetTitle));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  engine_watch_.setInterval(kEngineWatchMs);
  connect(&engine_watch_, &QTimer::timeout, this, &Sheet::WatchEngine);
}

Sheet::~Sheet() = default;

// Sheet and scale are given before the tab widget takes the page. The caption is read into a local
// first because the order in which call arguments are evaluated is unspecified: release() could
// otherwise null `page` before caption() is called on it.
void Sheet::AddPage(std::unique_ptr<SheetPage> page) {
  page->set_sheet(this);
  page->SetScale(scale_);
  pages_.push_back(page.get());
  const QString caption = page->caption();
  tabs_->addTab(page.release(), caption);
}

// Kept in scale_ so that AddPage gives pages added later the same scale.
void Sheet::SetScale(int scale) {
  scale_ = scale;
  for (SheetPage* page : pages_) page->SetScale(scale);
  adjustSize();
}

int Sheet::Run(ConnectEngine connect_engine) {
  if (!Open(connect_engine)) return kNoEngine;
  const int result = exec();
  engine_watch_.stop();
  SaveSheetSettings(settings_);
  window_.reset();
  return result;
}

// Kept so that WatchEngine reconnects later with the same function, including a test's.
bool Sheet::Open(ConnectEngine connect_engine, bool tell_user) {
  connect_engine_ = connect_engine;
  link_ = connect_engine();
  if (!link_ && !tell_user) return false;
  if (!link_) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(kSheetTitle), kNoEngineText,
                    QMessageBox::Ok);
    box.exec();
    return false;
  }
  StoreAppletPath();
  LoadSheetSettings(&settings_, &LocaleUsesUsUnits);
  window_ = std::make_unique<MessageWindow>(kSheetTitle, static_cast<MessageTarget*>(this));
  // The tab is selected before currentChanged is connected, so the explicit Activate below gives
  // the opening page exactly one OnSetActive; UniqueConnection keeps a second Open from connecting
  // twice.
  tabs_->setCurrentIndex(settings_.last_page);
  connect(tabs_, &QTabWidget::currentChanged, this, &Sheet::Activate, Qt::UniqueConnection);
  Activate(tabs_->currentIndex());
  engine_watch_.start();
  return true;
}

// A retired link lives until the next tick, about one second, and is then destroyed.
void Sheet::WatchEngine() {
  // Reading the engine's published block is cheap and starts nothing; a
  // killed engine leaves its block behind, so the window itself is asked.
  retired_link_.reset();
  const HWND running = RunningEngineWindow();
  if (link_ != nullptr) {
    const HWND ours = link_->engine_window();
    // The current link is kept while the published engine window is still ours and the probe does
    // not report it gone.
    if (running == ours && window_link::Probe(ours) != window_link::Liveness::kGone) return;
    link_->StopPeriodicNotification();
    retired_link_ = std::move(link_);
  } else {
    // Only a live engine: Connect would start one in place of a dead one.
    if (running == 0 || !IsWindow(running)) return;
    link_ = connect_engine_();
    if (link_ == nullptr) return;
  }
  // Pages are told only after link_ has changed, so their sheet()->link() already reads null after
  // an end or the new link after a start.
  for (SheetPage* page : pages_) page->OnEngineChanged();
}

// active_ starts at -1, so the first call deactivates nothing. An index outside the pages, such as
// -1 from an empty tab widget, is recorded but notifies no page.
void Sheet::Activate(int index) {
  if (active_ >= 0 && active_ < static_cast<int>(pages_.size())) pages_[active_]->OnKillActive();
  active_ = index;
  if (index >= 0 && index < static_cast<int>(pages_.size())) pages_[index]->OnSetActive();
}

void Sheet::ReceiverName(std::u16string* name, std::u16string* option) {
  ReadReceiverName(link_.get(), name, option);
}

void Sheet::done(int result) {
  settings_.last_page = tabs_->currentIndex();
  QDialog::done(result);
}

// The base class handles the event first; the shown page is told afterwards.
bool Sheet::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  if (event->type() == QEvent::WindowActivate && active_ >= 0 &&
      active_ < static_cast<int>(pages_.size())) {
    pages_[active_]->OnWindowActivated();
  }
  return handled;
}

void Sheet::BringToFront() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

LRESULT Sheet::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (CommandId(wp) == IDOK) accept();
      return 0;
    case WM_ACTIVATE:
      // A nonzero wParam is any kind of activation, since WA_INACTIVE is 0.
      if (wp != 0) BringToFront();
      return 0;
  }
  return DefWindowProcW(command_window(), msg, wp, lp);
}

}  // namespace kvgps
