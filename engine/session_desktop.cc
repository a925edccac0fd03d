/*
 * Installs the desktop icon and alert sinks for the engine's lifetime, and makes the tray item
 * only when a session bus opened.
 */
#include "engine/session_desktop.h"

#include "engine/icon_resources.h"
#include "platform/shell_services.h"

namespace kvgps {

SessionDesktop::SessionDesktop() : bus_(BusConnection::Open(BusConnection::kSession)) {
  if (bus_) {
    tray_ = std::make_unique<TrayItem>(bus_.get(), DecodeIconResources());
    SetNotifyIconSink(tray_.get());
  }
  // This is made even when bus_ is null, so alerts always have a sink.
  alerts_ = std::make_unique<DesktopNotifications>(bus_.get());
  SetAlertSink(alerts_.get());
}

SessionDesktop::~SessionDesktop() {
  alerts_->Unblock();
  SetAlertSink(nullptr);
  SetNotifyIconSink(nullptr);
  bus_.reset();
}

}  // namespace kvgps
