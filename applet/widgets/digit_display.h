// A read-only number in seven-segment digits (bitmaps 100 to 109), with an
// optional icon before it and an optional unit picture after it: the Status
// page's speed, course and satellites-in-use displays.
//
// The value is shown in a fixed number of digit places, right-aligned, with
// leading zeros left blank. A disabled display shows zeros in light grey and
// keeps its value for when it is enabled again.
#ifndef KVGPS_APPLET_WIDGETS_DIGIT_DISPLAY_H_
#define KVGPS_APPLET_WIDGETS_DIGIT_DISPLAY_H_

#include <QRect>
#include <string>

#include "applet/widgets/logical_widget.h"

namespace kvgps {

class DigitDisplay : public LogicalWidget {
 public:
  // `places` digit places; `icon` and `unit` are bitmap numbers or kNoBitmap.
  DigitDisplay(int places, int icon, int unit, QWidget* parent = nullptr);

  // Replaces the unit picture (kNoBitmap for none); seen at the next paint.
  void SetUnit(int unit);
  void SetValue(unsigned value);
  unsigned value() const { return value_; }

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void changeEvent(QEvent* event) override;

 private:
  // Where the digits, the unit and the icon stand, in logical pixels.
  QPoint DigitOrigin() const;
  QRect DigitArea() const;
  QRect UnitRect() const;
  QRect IconRect() const;
  void DrawDigits(QPainter* painter) const;

  const int places_;
  const int icon_;
  int unit_;
  unsigned value_ = 0;
  std::string text_;  // value_ with at least places_ digits, zero-padded
  QSize digit_size_;  // of digit 0; every digit has its size
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_DIGIT_DISPLAY_H_
