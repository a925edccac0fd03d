// An on/off switch drawn from two bitmaps, centred in its window. Each
// release of a tap flips it and tells the owner's listener the new state;
// the owner may set it back (a switch the engine refused springs back).
// A disabled switch shows its picture greyed and takes no taps.
#ifndef KVGPS_APPLET_WIDGETS_BITMAP_TOGGLE_BUTTON_H_
#define KVGPS_APPLET_WIDGETS_BITMAP_TOGGLE_BUTTON_H_

#include "applet/widgets/logical_widget.h"

class QEvent;
class QMouseEvent;

namespace kvgps {

class BitmapToggleButton : public LogicalWidget {
 public:
  // What the owning page implements to hear the switch.
  class Listener {
   public:
    virtual void ToggleChanged(bool on) = 0;

   protected:
    ~Listener() = default;
  };

  // Starts off. `listener` must outlive the button.
  BitmapToggleButton(int off, int on, Listener* listener, QWidget* parent = nullptr);

  // Sets the state without telling the listener.
  void SetState(bool on);
  bool state() const { return on_; }
  // Between the press and the release of a tap on it.
  bool pressed() const { return pressed_; }

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  const int off_;
  const int on_image_;
  bool on_ = false;
  bool pressed_ = false;
  Listener* const listener_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_BITMAP_TOGGLE_BUTTON_H_
