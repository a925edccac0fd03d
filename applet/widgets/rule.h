// A separator line of a page: a black rectangle, one pixel thick.
#ifndef KVGPS_APPLET_WIDGETS_RULE_H_
#define KVGPS_APPLET_WIDGETS_RULE_H_

#include "applet/widgets/bitmaps.h"
#include "applet/widgets/logical_widget.h"

namespace kvgps {

class Rule : public LogicalWidget {
 public:
  explicit Rule(QWidget* parent = nullptr) : LogicalWidget(parent) {}

 protected:
  void Draw(QImage* surface, const QRect&) override { surface->fill(kBlack); }
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_RULE_H_
