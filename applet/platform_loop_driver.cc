#include "applet/platform_loop_driver.h"

#include "platform/window.h"

namespace kvgps {

PlatformLoopDriver::PlatformLoopDriver(QObject* parent) : QObject(parent) {
  const int fd = GetMessageLoopFd();
  if (fd < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &PlatformLoopDriver::Pump);
}

PlatformLoopDriver::~PlatformLoopDriver() = default;

void PlatformLoopDriver::Pump() {
  // A loop that has seen its quit message has nothing more to hand out.
  if (!PumpMessages()) notifier_->setEnabled(false);
}

}  // namespace kvgps
