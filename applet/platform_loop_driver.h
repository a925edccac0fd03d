// Runs the platform's message loop of the calling thread inside Qt's event
// loop, so that the applet needs no thread of its own for it.
//
// The platform loop hands out one descriptor that is readable whenever it
// has work (a message sent or posted to one of the thread's windows, a due
// timer such as the engine link's periodic notification); Qt watches it and
// the driver pumps the loop once it fires. Nested Qt loops (a modal sheet,
// a message box) keep it going.
#ifndef KVGPS_APPLET_PLATFORM_LOOP_DRIVER_H_
#define KVGPS_APPLET_PLATFORM_LOOP_DRIVER_H_

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace kvgps {

class PlatformLoopDriver : public QObject {
  Q_OBJECT

 public:
  // Watches the calling thread's loop, which it makes when needed; without
  // one (the kernel refused its descriptors) nothing is driven.
  explicit PlatformLoopDriver(QObject* parent = nullptr);
  ~PlatformLoopDriver() override;

  bool driving() const { return notifier_ != nullptr; }

 private:
  void Pump();

  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_PLATFORM_LOOP_DRIVER_H_
