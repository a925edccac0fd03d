// A picture that shows one bitmap at its top-left corner on white, the
// bitmap's white left out: the pages' static pictures (the GPS page's
// sleep, sound, recording and replaying pictures).
#ifndef KVGPS_APPLET_WIDGETS_BITMAP_PICTURE_H_
#define KVGPS_APPLET_WIDGETS_BITMAP_PICTURE_H_

#include <QPainter>

#include "applet/widgets/bitmaps.h"
#include "applet/widgets/logical_widget.h"

namespace kvgps {

class BitmapPicture : public LogicalWidget {
 public:
  explicit BitmapPicture(int bitmap, QWidget* parent = nullptr)
      : LogicalWidget(parent), bitmap_(bitmap) {}

  int bitmap() const { return bitmap_; }

 protected:
  void Draw(QImage* surface, const QRect&) override {
    surface->fill(kWhite);
    QPainter painter(surface);
    DrawTransparent(&painter, QPoint(0, 0), bitmap_, kWhite);
  }

 private:
  const int bitmap_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_BITMAP_PICTURE_H_
