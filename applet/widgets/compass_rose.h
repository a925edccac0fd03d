// The course as an arrow over a compass rose (background bitmap, 50 x 50):
// two triangles from the tail to the tip, the right half dark blue and the
// left half blue. Course 0 points up; angles grow clockwise.
#ifndef KVGPS_APPLET_WIDGETS_COMPASS_ROSE_H_
#define KVGPS_APPLET_WIDGETS_COMPASS_ROSE_H_

#include <QPoint>

#include "applet/widgets/logical_widget.h"

namespace kvgps {

class CompassRose : public LogicalWidget {
 public:
  // The arrow's corners in logical pixels of the 50 x 50 rose.
  struct Arrow {
    QPoint tip;
    QPoint corner1;  // left of the tip when seen from the tail
    QPoint corner2;  // right of it
    QPoint tail;
  };

  // The arrow for a course in degrees; any integer, whole turns ignored.
  static Arrow ArrowFor(int course);

  explicit CompassRose(int background, QWidget* parent = nullptr);

  void SetCourse(int course);
  const Arrow& arrow() const { return arrow_; }

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void changeEvent(QEvent* event) override;

 private:
  const int background_;
  Arrow arrow_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_COMPASS_ROSE_H_
