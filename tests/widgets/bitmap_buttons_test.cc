// The bitmap buttons: a push button reports its id on a release only while
// it shows an available or active face, and draws that face; a toggle flips
// and reports once per release, draws its state centred, and greys its
// picture while disabled.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <vector>

#include "applet/widgets/bitmap_push_button.h"
#include "applet/widgets/bitmap_toggle_button.h"
#include "applet/widgets/bitmaps.h"
#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

// The record button's faces and the receiver switch's pictures.
constexpr int kUnavailable = 205, kAvailable = 204, kActive = 206;
constexpr int kSwitchOff = 137, kSwitchOn = 136;

// Listens to both button kinds and records each callback in order, so tests can compare whole
// sequences.
struct Heard : BitmapPushButton::Listener, BitmapToggleButton::Listener {
  void ButtonPressed(int id) override { ids.push_back(id); }
  void ToggleChanged(bool on) override { states.push_back(on); }
  std::vector<int> ids;
  std::vector<bool> states;
};

// The event lands at the widget's centre; buttons() is LeftButton on press and NoButton on
// release, since nothing is held after a release. sendEvent delivers it before returning, so its
// effects can be checked at once.
void Send(QWidget* widget, QEvent::Type type) {
  const QPointF at(widget->width() / 2, widget->height() / 2);
  QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

void Tap(QWidget* widget) {
  Send(widget, QEvent::MouseButtonPress);
  Send(widget, QEvent::MouseButtonRelease);
}

class BitmapButtonsTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
  // Each test is skipped if any of the five bitmaps cannot be loaded.
  void SetUp() override {
    KVGPS_SKIP_WITHOUT_BITMAPS(kUnavailable, kAvailable, kActive, kSwitchOff, kSwitchOn);
  }
};

TEST_P(BitmapButtonsTest, PushButtonReportsItsIdOnlyWhenAvailableOrActive) {
  Heard heard;
  // 3 is the id that ButtonPressed must report.
  BitmapPushButton button(3, kUnavailable, kAvailable, kActive, &heard);
  button.SetLogicalGeometry(QRect(0, 0, 44, 46));
  button.SetScale(GetParam());
  const QImage white = testing::WhiteImage(QSize(44, 46));
  const struct {
    BitmapPushButton::Face face;
    int bitmap;
    std::vector<int> heard;
  } steps[] = {
      {BitmapPushButton::Face::kUnavailable, kUnavailable, {}},
      {BitmapPushButton::Face::kAvailable, kAvailable, {3}},
      {BitmapPushButton::Face::kActive, kActive, {3}},
      {BitmapPushButton::Face::kUnavailable, kUnavailable, {}},
  };
  EXPECT_EQ(button.face(), BitmapPushButton::Face::kUnavailable) << "at set-up";
  for (const auto& step : steps) {
    button.ShowFace(step.face);
    EXPECT_TRUE(testing::SameImage(testing::RenderLogical(button),
                                   testing::WithBitmap(white, step.bitmap, QPoint(0, 0), kWhite)))
        << "face " << step.bitmap;
    heard.ids.clear();
    Tap(&button);
    // Two taps per face check that each release reports exactly once: {3} becomes {3, 3}, and an
    // unavailable face gives {} both times.
    Tap(&button);
    std::vector<int> twice = step.heard;
    twice.insert(twice.end(), step.heard.begin(), step.heard.end());
    EXPECT_EQ(heard.ids, twice) << "two taps on face " << step.bitmap;
  }
}

TEST_P(BitmapButtonsTest, ToggleFlipsAndReportsOncePerRelease) {
  Heard heard;
  BitmapToggleButton toggle(kSwitchOff, kSwitchOn, &heard);
  toggle.SetLogicalGeometry(QRect(0, 0, 40, 36));  // larger than its pictures: centred
  toggle.SetScale(GetParam());
  const QImage white = testing::WhiteImage(QSize(40, 36));
  // (4, 2) is the offset that centring gives each picture in the 40 by 36 widget.
  const QImage off = testing::WithBitmap(white, kSwitchOff, QPoint(4, 2), kWhite);
  const QImage on = testing::WithBitmap(white, kSwitchOn, QPoint(4, 2), kWhite);

  EXPECT_FALSE(toggle.state()) << "off at set-up";
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(toggle), off));
  // A press only sets pressed(); the flip and the report wait for the release.
  Send(&toggle, QEvent::MouseButtonPress);
  EXPECT_TRUE(toggle.pressed());
  EXPECT_TRUE(heard.states.empty()) << "a press alone changes nothing";
  Send(&toggle, QEvent::MouseButtonRelease);
  EXPECT_FALSE(toggle.pressed());
  EXPECT_EQ(heard.states, std::vector<bool>{true});
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(toggle), on)) << "with the release";
  Tap(&toggle);
  Tap(&toggle);
  // Each tap flips the state once: on, then off, then on.
  EXPECT_EQ(heard.states, (std::vector<bool>{true, false, true}));

  // The owner sets it without hearing itself.
  toggle.SetState(false);
  // SetState changes the picture but does not call the listener.
  EXPECT_EQ(heard.states.size(), 3u);
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(toggle), off));
}

TEST_P(BitmapButtonsTest, DisabledToggleIsGreyedAndTakesNoTaps) {
  Heard heard;
  BitmapToggleButton toggle(kSwitchOff, kSwitchOn, &heard);
  toggle.SetLogicalGeometry(QRect(0, 0, 32, 32));
  toggle.SetScale(GetParam());
  toggle.SetState(true);
  toggle.setEnabled(false);
  // The expected picture is the bare bitmap with no white border, so at 32 by 32 the picture fills
  // the widget exactly.
  QImage greyed = Bitmap(kSwitchOn).toImage().convertToFormat(QImage::Format_RGB32);
  Grey(&greyed);
  EXPECT_TRUE(testing::SameImage(testing::RenderLogical(toggle), greyed));
  // Stops the test from passing when greying would change nothing.
  EXPECT_NE(greyed, Bitmap(kSwitchOn).toImage().convertToFormat(QImage::Format_RGB32))
      << "the picture has black ink to grey";

  // Qt hands a disabled widget no input.
  Tap(&toggle);
  EXPECT_TRUE(heard.states.empty());
  EXPECT_TRUE(toggle.state());
}

// GetParam gives each test scale 1 and then scale 2.
INSTANTIATE_TEST_SUITE_P(Scales, BitmapButtonsTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kvgps
