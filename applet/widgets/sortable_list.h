// A report-style list with columns: each row keeps the texts of all its
// columns and one integer of user data, a tap on a column's heading sorts
// the rows by that column, and columns widen to their content but never
// shrink on their own. The Log page's list of logs is one.
//
// Sorting follows each column's sort type. The first tap on a column sorts
// text A to Z and numbers and sizes largest first; another tap on the same
// column reverses the order; rows that compare equal in a column other than
// the first are ordered by their first column, in the same direction.
//
// Rows are numbered from 0 in their shown order. Sizes are written with an
// optional suffix, "K" for 1024 and "M" for 1024000 (as the list's sizes
// were always written, not 1048576). Unlike the display widgets this is a
// standard control: the page places it in screen pixels and gives it a font
// of its scale.
#ifndef KVGPS_APPLET_WIDGETS_SORTABLE_LIST_H_
#define KVGPS_APPLET_WIDGETS_SORTABLE_LIST_H_

#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <vector>

namespace kvgps {

enum class SortType { kText = 0, kInteger = 1, kSize = 2, kUnsorted = 3 };

// The order of two rows' texts when sorted by `column` of `type`: negative
// when `first` comes before `second`. `ascending` is the direction flag the
// first tap sets.
int CompareListRows(const QStringList& first, const QStringList& second, int column,
                    SortType type, bool ascending);

class SortableList : public QTreeWidget {
 public:
  explicit SortableList(QWidget* parent = nullptr);

  // Inserts a column at `index` (-1: after the last) with its heading and
  // width in pixels, -1 for the heading's width. A column that exists
  // already only grows to `width`.
  void InsertColumn(int index, const QString& heading, int width);
  int column_count() const { return static_cast<int>(minimum_widths_.size()); }

  // Accepted only for an existing column; false otherwise. SortTypeOf
  // answers kUnsorted for a column that does not exist.
  bool SetSortType(int column, SortType type);
  SortType SortTypeOf(int column) const;

  // Appends a row with `text` in its first column and empty other columns;
  // answers its index.
  int InsertItem(const QString& text, intptr_t user_data = 0);
  // Appends many rows at once, each with only its first column set: far
  // cheaper than one InsertItem each for thousands of rows.
  void InsertItems(const QStringList& texts);
  void SetItemText(int row, int column, const QString& text);
  QString ItemText(int row, int column) const;
  int row_count() const { return topLevelItemCount(); }
  void DeleteItem(int row);
  void DeleteAllItems();

  // A non-empty heading widens the column to it, never below the width it
  // was inserted with; an empty heading hides the column.
  void SetColumnHeading(int column, const QString& heading);

  intptr_t UserData(int row) const;
  void SetUserData(int row, intptr_t value);

  // Clears every selection, then selects `row` and makes it the current
  // row. FirstSelected answers the first selected row, or -1.
  void SelectOnly(int row);
  int FirstSelected() const;

  // One tap (or Enter) on a row activates it when one-click activation is
  // on; otherwise a double tap does.
  void SetOneClickActivate(bool on) { one_click_ = on; }
  void SetOnActivate(std::function<void(int row)> on_activate) {
    on_activate_ = std::move(on_activate);
  }

  // What a tap on heading `column` does: sorts by it (see above).
  void SortBy(int column);
  int sort_column() const { return sort_column_; }
  bool ascending() const { return ascending_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Widens `column` to `width`; never narrows it.
  void Grow(int column, int width);
  int HeadingWidth(const QString& heading) const;
  void Activate(QTreeWidgetItem* item);

  std::vector<int> minimum_widths_;
  std::vector<SortType> sort_types_;
  int sort_column_ = -1;
  bool ascending_ = false;
  bool one_click_ = false;
  std::function<void(int row)> on_activate_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_WIDGETS_SORTABLE_LIST_H_
