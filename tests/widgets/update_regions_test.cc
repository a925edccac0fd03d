// Repaints touch only what changed: each widget asks for the logical
// rectangle its rule names, times the scale, and nothing when nothing
// changed. Widgets sit on a shown page; Qt's paint events are recorded as
// the event loop delivers them (no waiting: pending events are processed).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QRegion>
#include <memory>

#include "applet/widgets/bitmaps.h"
#include "applet/widgets/coordinate_display.h"
#include "applet/widgets/digit_display.h"
#include "applet/widgets/map_picture.h"
#include "applet/widgets/signal_bars.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

// Collects the regions of the paint events a widget receives.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
  QRegion painted;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
};

class UpdateRegionsTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }

  // Puts `widget` on a shown page at `logical` and lets the first paints
  // happen, then starts logging.
  template <typename Widget>
  Widget* Place(std::unique_ptr<Widget> widget, QRect logical) {
    Widget* placed = widget.release();
    placed->setParent(&page_);
    placed->SetLogicalGeometry(logical);
    placed->SetScale(GetParam());
    page_.resize(300 * GetParam(), 300 * GetParam());
    page_.show();
    QApplication::processEvents();
    log_ = std::make_unique<PaintLog>(placed);
    return placed;
  }

  // What was repainted since the last call, in the widget's logical pixels
  // times the scale, as the screen sees it.
  QRegion Painted() {
    QApplication::processEvents();
    const QRegion painted = log_->painted;
    log_->painted = QRegion();
    return painted;
  }
  QRegion Scaled(QRect logical) const {
    const int s = GetParam();
    return QRegion(logical.x() * s, logical.y() * s, logical.width() * s, logical.height() * s);
  }

  QWidget page_;
  std::unique_ptr<PaintLog> log_;
};

TEST_P(UpdateRegionsTest, DigitDisplayRepaintsItsDigitsOrItsUnit) {
  auto* speed = Place(std::make_unique<DigitDisplay>(3, 139, 177), QRect(3, 66, 124, 28));
  speed->SetValue(62);
  EXPECT_EQ(Painted(), Scaled(QRect(59, 2, 39, 23)));
  speed->SetUnit(178);
  // The unit pictures, as far as they lie on the display.
  const QRegion units = Scaled(QRect(QPoint(98, 0), Bitmap(177).size())) +
                        Scaled(QRect(QPoint(98, 0), Bitmap(178).size()));
  EXPECT_EQ(Painted(), units.intersected(Scaled(QRect(0, 0, 124, 28))));
}

TEST_P(UpdateRegionsTest, SignalBarsRepaintOneCell) {
  auto* bars = Place(std::make_unique<SignalBars>(), QRect(6, 142, 132, 72));
  bars->SetChannel(3, 12, 40, 1);
  EXPECT_EQ(Painted(), Scaled(QRect(33, 0, 11, 72)));
}

TEST_P(UpdateRegionsTest, CoordinateDisplayRepaintsTheRowThatMoved) {
  auto* position = Place(std::make_unique<CoordinateDisplay>(), QRect(8, 4, 141, 50));
  position->SetPosition(5250000, 0);
  EXPECT_EQ(Painted(), Scaled(QRect(0, 0, 141, 23)));
  position->SetPosition(5250000, 1340500);
  EXPECT_EQ(Painted(), Scaled(QRect(0, 27, 141, 23)));
  position->SetPosition(5250000, 1340500);
  EXPECT_TRUE(Painted().isEmpty());
}

TEST_P(UpdateRegionsTest, MapRepaintsTheMarkersOldAndNewPlaceOnly) {
  auto* map = Place(std::make_unique<MapPicture>(135, QString()), QRect(4, 142, 232, 100));
  map->SetPosition(5252000, 1340500);  // (124, 25)
  EXPECT_EQ(Painted(), Scaled(QRect(115, 16, 18, 18)));
  map->SetPosition(5259999, 1349999);  // the same tenth of a degree
  EXPECT_TRUE(Painted().isEmpty());
  map->SetPosition(0, 0);  // (116, 58)
  EXPECT_EQ(Painted(), Scaled(QRect(115, 16, 18, 18)) + Scaled(QRect(107, 49, 18, 18)));
  map->HideMarker();
  EXPECT_EQ(Painted(), Scaled(QRect(107, 49, 18, 18)));
  map->HideMarker();
  EXPECT_TRUE(Painted().isEmpty());
  map->SetPosition(0, 0);  // shown again where it was hidden
  EXPECT_EQ(Painted(), Scaled(QRect(107, 49, 18, 18)));
}

INSTANTIATE_TEST_SUITE_P(Scales, UpdateRegionsTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
