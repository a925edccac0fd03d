#include "applet/applet_app.h"

#include <memory>

#include "applet/gps_page.h"
#include "applet/log_page.h"
#include "applet/status_page.h"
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

int AppletApp::RunSheet(Sheet::ConnectEngine connect_engine) {
  auto status = std::make_unique<StatusPage>();
  auto gps = std::make_unique<GpsPage>();
  auto log = std::make_unique<LogPage>();
  status->set_gps_page(gps.get());
  Sheet sheet;
  sheet.AddPage(std::move(status));
  sheet.AddPage(std::move(gps));
  sheet.AddPage(std::move(log));
  return sheet.Run(connect_engine);
}

}  // namespace kvgps
