// A command button drawn from three bitmaps: its unavailable, available and
// active faces. The owner chooses the face; a tap reports the button's id to
// the owner's listener unless the unavailable face shows, so a command the
// page has ruled out cannot be started by tapping its picture.
#ifndef KVGPS_APPLET_WIDGETS_BITMAP_PUSH_BUTTON_H_
#define KVGPS_APPLET_WIDGETS_BITMAP_PUSH_BUTTON_H_

#include "applet/widgets/logical_widget.h"

class QMouseEvent;

namespace kvgps {

class BitmapPushButton : public LogicalWidget {
 public:
  // What the owning page implements to hear its buttons.
  class Listener {
   public:
    virtual void ButtonPressed(int id) = 0;

   protected:
    ~Listener() = default;
  };

  enum class Face { kUnavailable, kAvailable, kActive };

  // Shows the unavailable face. `listener` must outlive the button.
  BitmapPushButton(int id, int unavailable, int available, int active, Listener* listener,
                   QWidget* parent = nullptr);

  void ShowFace(Face face);
  Face face() const { return face_; }
  int id() const { return id_; }

 protected:
  void Draw(QImage* surface, const QRect& dirty) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  const int id_;
  const int faces_[3];
  Face face_ = Face::kUnavailable;
  Listener* const listener_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_BITMAP_PUSH_BUTTON_H_
