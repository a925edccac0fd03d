#include "applet/applet_app.h"

#include <memory>

#include "applet/applet_scale.h"
#include "applet/gps_page.h"
#include "applet/log_page.h"
#include "applet/status_page.h"
#include "platform/sound_theme.h"
#include "platform/window.h"

namespace kvgps {

bool AppletApp::ClaimInstance() {
  instance_ = MutexHandle::Create(kAppletInstanceMutex);
  if (instance_ && GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND running = FindWindowW(nullptr, kSheetTitle)) SetForegroundWindow(running);
    return false;
  }
  return true;
}

void AddAppletPages(Sheet* sheet) {
  auto status = std::make_unique<StatusPage>();
  auto gps = std::make_unique<GpsPage>();
  auto log = std::make_unique<LogPage>();
  status->set_gps_page(gps.get());
  gps->set_log_page(log.get());
  sheet->AddPage(std::move(status));
  sheet->AddPage(std::move(gps));
  sheet->AddPage(std::move(log));
}

int AppletApp::RunSheet(Sheet::ConnectEngine connect_engine) {
  // A refused command beeps the desktop's warning sound, as the engine's
  // cues play; without a sound server the beep is only recorded.
  const std::unique_ptr<SoundThemeCues> cues = SoundThemeCues::Install();
  Sheet sheet;
  AddAppletPages(&sheet);
  sheet.SetScale(AppletScale());
  return sheet.Run(connect_engine);
}

}  // namespace kvgps
