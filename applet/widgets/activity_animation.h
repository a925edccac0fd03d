// A strip that moves while data arrive: frames 180 to 187 (64 x 16) shown
// in turn, one per period. A disabled animation stands still on its frame
// and shows it greyed.
#ifndef KVGPS_APPLET_WIDGETS_ACTIVITY_ANIMATION_H_
#define KVGPS_APPLET_WIDGETS_ACTIVITY_ANIMATION_H_

#include <QBasicTimer>

#include "applet/widgets/logical_widget.h"

namespace kvgps {

class ActivityAnimation : public LogicalWidget {
 public:
  static constexpr int kFrames = 8;

  // One frame per `period_ms` while running.
  explicit ActivityAnimation(int period_ms, QWidget* parent = nullptr);

  void Start();
  void Stop();
  bool running() const { return timer_.isActive(); }

  // What each period does: the next frame, unless disabled.
  void Advance();
  int frame() const { return frame_; }

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  const int period_ms_;
  int frame_ = 0;
  QBasicTimer timer_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_ACTIVITY_ANIMATION_H_
