// The base of every display widget: a widget placed and drawn in logical
// pixels, the page's 240-pixel-wide coordinates, and shown at an integer
// scale factor.
//
// A widget draws its whole picture at logical size into an image (its off-
// screen surface); the base then copies that image to the screen with every
// logical pixel as a scale x scale square. Pictures thus stay exactly those
// of the rules at any scale, and the surface is the double buffer that keeps
// a repaint from flickering. Repaint requests name logical rectangles, so
// only what changed is copied again. Display widgets take no pointer input;
// a tap on one reaches the page behind it.
#ifndef KVGPS_APPLET_WIDGETS_LOGICAL_WIDGET_H_
#define KVGPS_APPLET_WIDGETS_LOGICAL_WIDGET_H_

#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace kvgps {

class LogicalWidget : public QWidget {
 public:
  explicit LogicalWidget(QWidget* parent);

  // The number of screen pixels per logical pixel in each direction, at
  // least 1. Changing it keeps the logical position and size.
  void SetScale(int scale);
  int scale() const { return scale_; }

  // Position in the parent and size, in logical pixels.
  void SetLogicalGeometry(const QRect& rect);
  QSize LogicalSize() const { return QSize(width() / scale_, height() / scale_); }

 protected:
  // Draws the picture into `surface`, an image of the logical size that
  // starts fully transparent: what stays transparent shows the page behind.
  // Only `dirty` (logical pixels) will reach the screen, so a widget may skip
  // whatever lies outside it.
  virtual void Draw(QImage* surface, const QRect& dirty) = 0;

  // Asks for a repaint of `rect`, given in logical pixels.
  void UpdateLogical(const QRect& rect);

 private:
  void paintEvent(QPaintEvent* event) override;

  int scale_ = 1;
  QImage surface_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_LOGICAL_WIDGET_H_
