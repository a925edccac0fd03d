/*
 * Keeps a page's controls as entries in the order they were added. Lookups by identifier scan the
 * entries and take the first match, and placing, showing and repainting walk every entry.
 */
#include "applet/control_table.h"

#include <QFont>

#include "applet/widgets/logical_widget.h"

namespace kvgps {

const ControlTable::Place& ControlTable::Find(std::span<const Place> places, int id) {
  for (const Place& place : places) {
    if (place.id == id) return place;
  }
  // A row that is not listed gets this one: identifier 0, an empty rectangle and kAnyLayout, so
  // the control sits at no size and is never hidden.
  static constexpr Place kNowhere{0, QRect(), kAnyLayout};
  return kNowhere;
}

void ControlTable::Add(int id, QWidget* widget, QRect place, unsigned layouts) {
  entries_.push_back({id, widget, place, layouts});
}

QWidget* ControlTable::control(int id) const {
  for (const Entry& entry : entries_) {
    if (entry.id == id) return entry.widget;
  }
  return nullptr;
}

QRect ControlTable::place(int id) const {
  for (const Entry& entry : entries_) {
    if (entry.id == id) return entry.place;
  }
  return QRect();
}

void ControlTable::PlaceAll(int scale) const {
  for (const Entry& entry : entries_) {
    const QRect& r = entry.place;
    if (auto* logical = dynamic_cast<LogicalWidget*>(entry.widget)) {
      logical->SetScale(scale);
      logical->SetLogicalGeometry(r);
      continue;
    }
    // Qt's own controls are scaled here. At scale 2 with font_pixels_ 11, a place of (52, 4, 184,
    // 20) becomes (104, 8, 368, 40) with 22-pixel text.
    entry.widget->setGeometry(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
    QFont font = entry.widget->font();
    font.setPixelSize(font_pixels_ * scale);
    entry.widget->setFont(font);
  }
}

void ControlTable::ShowLayout(unsigned layout) const {
  for (const Entry& entry : entries_) {
    // A control with layouts 6 shows for layout 2 or 4 and hides for layout 1.
    if (entry.layouts != kAnyLayout) entry.widget->setVisible((entry.layouts & layout) != 0);
  }
}

void ControlTable::UpdateAll() const {
  for (const Entry& entry : entries_) entry.widget->update();
}

}  // namespace kvgps
