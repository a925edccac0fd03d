// Whether the receiver has a two- or three-dimensional fix, as a 16 x 16
// icon (bitmaps 162 and 163); white for any other fix mode and while
// disabled.
#ifndef KVGPS_APPLET_WIDGETS_FIX_QUALITY_ICON_H_
#define KVGPS_APPLET_WIDGETS_FIX_QUALITY_ICON_H_

#include "applet/widgets/logical_widget.h"

namespace kvgps {

class FixQualityIcon : public LogicalWidget {
 public:
  explicit FixQualityIcon(QWidget* parent = nullptr);

  // The fix record's fixMode: 0 unknown, 1 none, 2 and 3 dimensions.
  void SetFixMode(int mode);

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void changeEvent(QEvent* event) override;

 private:
  int mode_ = 0;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_FIX_QUALITY_ICON_H_
