// The receiver's UTC date and time in small digits, one 4-pixel cell per
// character: "2004 03 12 09:05:07" in cells 0 to 18, cells 19 to 22 blank.
#ifndef KVGPS_APPLET_WIDGETS_UTC_CLOCK_H_
#define KVGPS_APPLET_WIDGETS_UTC_CLOCK_H_

#include <QImage>

#include "applet/widgets/logical_widget.h"
#include "platform/clock.h"

namespace kvgps {

class UtcClock : public LogicalWidget {
 public:
  static constexpr int kCells = 23;

  explicit UtcClock(QWidget* parent = nullptr);

  void Show(const SYSTEMTIME& utc);
  // Shows nothing until the next Show.
  void Blank();

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void changeEvent(QEvent* event) override;

 private:
  // The clock face, drawn when the time is set and copied at every paint.
  QImage face_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_UTC_CLOCK_H_
