// The applet's one window: the property sheet titled "GPS" with its pages.
//
// The sheet owns the applet's attachment to the engine, its pages and the
// settings it keeps between runs (sheet_settings.h). A run connects to the
// engine (or tells the user there is none and ends), loads the settings,
// opens on the page shown when the last run ended, and stores the settings
// again however it was closed.
//
// An engine may end while the sheet shows (killed, or ended by a command):
// the pages then show the receiver off, and the sheet attaches to the next
// engine that runs, without starting one itself.
//
// Beside its Qt window the sheet has a platform message window titled
// "GPS": a second start of the applet finds it and asks for this window to
// come to the front, and a page closes the applet by posting it WM_COMMAND
// with IDOK, exactly as if OK had been pressed.
#ifndef KVGPS_APPLET_SHEET_H_
#define KVGPS_APPLET_SHEET_H_

#include <QDialog>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "applet/message_window.h"
#include "applet/platform_loop_driver.h"
#include "applet/sheet_page.h"
#include "applet/sheet_settings.h"
#include "client/engine_link.h"

namespace kvgps {

inline constexpr const char16_t* kSheetTitle = u"GPS";
inline constexpr const char* kNoEngineText = "No GPS Engine.\n Please re-install.";

class Sheet : public QDialog, private MessageTarget {
 public:
  // Run's answer when no engine could be reached.
  static constexpr int kNoEngine = 2;

  // How a run reaches the engine: the client library's Connect by default.
  using ConnectEngine = std::unique_ptr<EngineLink> (*)();
  static std::unique_ptr<EngineLink> ConnectToEngine();

  Sheet();
  ~Sheet() override;

  // Adds `page` after the pages added before; its index is its place.
  void AddPage(std::unique_ptr<SheetPage> page);
  // Shows every page, those added since too, `scale` times as large (see
  // applet_scale.h); the window fits itself to them.
  void SetScale(int scale);

  // Runs the sheet modally; answers kNoEngine, after the user was told, or
  // the dialog's result.
  int Run(ConnectEngine connect_engine = &ConnectToEngine);

  // Connects and prepares a run without showing the window; false when
  // there is no engine, after the user was told unless `tell_user` is
  // false. Run does this first.
  bool Open(ConnectEngine connect_engine, bool tell_user = true);
  // Makes the page at `index` the one shown.
  void ShowPage(int index) { tabs_->setCurrentIndex(index); }

  // Null outside a run and when no engine was reached.
  EngineLink* link() const { return link_.get(); }
  SheetSettings& settings() { return settings_; }
  // The receiver as pages name it (see receiver_name.h).
  void ReceiverName(std::u16string* name, std::u16string* option);
  // The message window pages post their commands to; 0 outside a run.
  HWND command_window() const { return window_ ? window_->hwnd() : 0; }
  int active_page() const { return tabs_->currentIndex(); }
  SheetPage* page(int index) const { return pages_.at(index); }

  // Every way of closing the sheet comes here: the page shown is
  // remembered for the next run first.
  void done(int result) override;

 protected:
  bool event(QEvent* event) override;

 private:
  void Activate(int index);
  // Notices the end of the engine, and a new engine once one runs.
  void WatchEngine();
  void BringToFront();
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

  PlatformLoopDriver loop_driver_;
  QTabWidget* tabs_;  // owned by the dialog, with the pages it holds
  std::vector<SheetPage*> pages_;
  int scale_ = 1;
  int active_ = -1;
  SheetSettings settings_;
  ConnectEngine connect_engine_ = &ConnectToEngine;
  std::unique_ptr<EngineLink> link_;
  // The link of an engine that ended, kept until the next look, so that
  // the fixes it posted still point at its memory when they arrive.
  std::unique_ptr<EngineLink> retired_link_;
  QTimer engine_watch_;
  std::unique_ptr<MessageWindow> window_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_SHEET_H_
