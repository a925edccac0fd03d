// The controls of a page, each at its place in the page's logical pixels.
//
// A page lists its controls once, by their dialog identifiers, with their
// places and the layouts that show them; the table finds a control by its
// identifier, puts them all where they belong at the page's scale and shows
// one layout at a time. Display widgets draw themselves at the scale; Qt's
// own controls get a font of the scaled size.
#ifndef KVGPS_APPLET_CONTROL_TABLE_H_
#define KVGPS_APPLET_CONTROL_TABLE_H_

#include <QRect>
#include <QWidget>
#include <span>
#include <utility>
#include <vector>

namespace kvgps {

class ControlTable {
 public:
  // Layouts are bits; a control of layouts 0 shows in every one and is left
  // alone by ShowLayout.
  static constexpr unsigned kAnyLayout = 0;

  // A row of a page's table of controls.
  struct Place {
    int id;
    QRect rect;  // logical pixels of the page
    unsigned layouts;
  };
  // The row of `id` among `places`; an empty one, shown always, for
  // another number.
  static const Place& Find(std::span<const Place> places, int id);

  // `font_pixels`: the text height of Qt's controls at scale 1.
  ControlTable(QWidget* page, int font_pixels) : page_(page), font_pixels_(font_pixels) {}

  // Makes control `id` as a child of the page, placed at `place` and shown
  // in `layouts`. The page owns it.
  template <typename W, typename... Args>
  W* Make(int id, QRect place, unsigned layouts, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)..., page_);
    Add(id, widget, place, layouts);
    return widget;
  }
  // The same, at the control's row among `places`.
  template <typename W, typename... Args>
  W* Make(std::span<const Place> places, int id, Args&&... args) {
    const Place& place = Find(places, id);
    return Make<W>(id, place.rect, place.layouts, std::forward<Args>(args)...);
  }
  void Add(int id, QWidget* widget, QRect place, unsigned layouts = kAnyLayout);

  // The control with this identifier; null for another number.
  QWidget* control(int id) const;
  // Its place in logical pixels; empty for another number.
  QRect place(int id) const;

  // Puts every control at its place `scale` times as large.
  void PlaceAll(int scale) const;
  // Shows the controls of `layout` (one bit) and hides those of the others.
  void ShowLayout(unsigned layout) const;
  // Repaints every control.
  void UpdateAll() const;

 private:
  struct Entry {
    int id;
    QWidget* widget;  // owned by the page
    QRect place;
    unsigned layouts;
  };

  QWidget* page_;
  int font_pixels_;
  std::vector<Entry> entries_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_CONTROL_TABLE_H_
