/*
 * Implements a column list on QTreeWidget in which each row holds one text per column, plus an
 * integer stored under Qt::UserRole in its first column. Two parallel vectors, minimum_widths_ and
 * sort_types_, hold per-column state, and their size is the column count. Columns must therefore
 * be added with InsertColumn before any call that takes a column index, because those calls reject
 * indices past it. A header click goes to SortBy, which takes every row out, stable-sorts the rows
 * with CompareListRows and puts them back, so row numbers change after each sort. Activation
 * reaches the callback as a row index, from either a click or Qt's activation signal depending on
 * one_click_.
 */
#include "applet/widgets/sortable_list.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <utility>

namespace kvgps {

namespace {

// Room a heading needs beside its text: the header's margins and the sort
// arrow.
constexpr int kHeadingPadding = 24;

// The decimal number a text starts with, as the platform's wide atoi reads
// it: blanks, a sign, digits; 0 without any.
int64_t LeadingInteger(const QString& text) {
  // Leading whitespace is skipped before the sign.
  int at = 0;
  while (at < text.size() && text[at].isSpace()) ++at;
  bool negative = false;
  // A lone sign with no digits after it yields 0.
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    // Each digit step clamps at INT32_MAX, so the int64 never overflows and later differences stay
    // in range; " -42abc" gives -42 and "99999999999" gives 2147483647.
    value = std::min<int64_t>(value * 10 + (text[at].unicode() - u'0'), INT32_MAX);
  }
  return negative ? -value : value;
}

int64_t SizeValue(const QString& text) {
  const int64_t value = LeadingInteger(text);
  // Only the last character is checked: "12K" gives 12 * 1024 = 12288, "3M" gives 3072000, and "12
  // KB" is read as plain 12.
  if (text.endsWith(u'K')) return value * 1024;
  if (text.endsWith(u'M')) return value * 1024000;
  return value;
}

// Collapses a difference to -1, 0 or 1, so the caller can negate it freely.
int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A missing column reads as an empty string, so short rows sort as if their cell were empty.
QString Column(const QStringList& texts, int column) {
  return column >= 0 && column < texts.size() ? texts[column] : QString();
}

}  // namespace

int CompareListRows(const QStringList& first, const QStringList& second, int column,
                    SortType type, bool ascending) {
  const QString a = Column(first, column), b = Column(second, column);
  int v = 0;
  switch (type) {
    case SortType::kText:
      // Compares UTF-16 code units case-sensitively, so "Z" sorts before "a".
      v = Sign(QString::compare(a, b, Qt::CaseSensitive));
      break;
    case SortType::kInteger:
      // Subtracts b minus a so larger values come first in the ascending direction: a = 5, b = 9
      // gives +1, which places the first row after the second.
      v = Sign(LeadingInteger(b) - LeadingInteger(a));
      break;
    case SortType::kSize:
      v = Sign(SizeValue(b) - SizeValue(a));
      break;
    // kUnsorted leaves v at 0, so only the first-column tiebreak below orders the rows.
    case SortType::kUnsorted:
      break;
  }
  int result = ascending ? v : -v;
  // The tiebreak is negated in the descending direction as well, so ties follow the same direction
  // as the main column; sorting by column 0 itself has no tiebreak.
  if (result == 0 && column != 0) {
    result = Sign(QString::compare(Column(first, 0), Column(second, 0), Qt::CaseSensitive));
    if (!ascending) result = -result;
  }
  return result;
}

SortableList::SortableList(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setColumnCount(0);
  header()->setStretchLastSection(false);
  header()->setSectionsClickable(true);
  // Every header click re-sorts the rows; SortBy decides the direction.
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
  // Both signals are always connected and one_click_ is read at event time, so SetOneClickActivate
  // takes effect without reconnecting.
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (one_click_) Activate(item);
  });
  connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    if (!one_click_) Activate(item);
  });
}

void SortableList::keyPressEvent(QKeyEvent* event) {
  // Qt activates on a double tap or Enter; a one-click list has taken the
  // tap already, so only the key is left for it here.
  if (one_click_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    if (QTreeWidgetItem* item = currentItem()) Activate(item);
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void SortableList::Activate(QTreeWidgetItem* item) {
  // Returns -1 for an item that is not top-level; nothing is called then, or when no callback is
  // set.
  const int row = indexOfTopLevelItem(item);
  if (row >= 0 && on_activate_) on_activate_(row);
}

int SortableList::HeadingWidth(const QString& heading) const {
  // The heading's advance in the header font, plus room for margins and the sort arrow.
  return QFontMetrics(header()->font()).horizontalAdvance(heading) + kHeadingPadding;
}

void SortableList::Grow(int column, int width) {
  if (columnWidth(column) < width) setColumnWidth(column, width);
}

void SortableList::InsertColumn(int index, const QString& heading, int width) {
  if (width < 0) width = HeadingWidth(heading);
  // An existing index only widens its column. Any other index, including -1 or one past the end,
  // appends a new column.
  if (index >= 0 && index < column_count()) {
    Grow(index, width);
    return;
  }
  const int column = column_count();
  // The vectors grow before setColumnCount, so column_count(), which reads their size, already
  // includes the new column.
  minimum_widths_.push_back(width);
  sort_types_.push_back(SortType::kText);
  setColumnCount(column + 1);
  headerItem()->setText(column, heading);
  setColumnWidth(column, width);
}

bool SortableList::SetSortType(int column, SortType type) {
  if (column < 0 || column >= column_count()) return false;
  sort_types_[column] = type;
  return true;
}

SortType SortableList::SortTypeOf(int column) const {
  return column >= 0 && column < column_count() ? sort_types_[column] : SortType::kUnsorted;
}

int SortableList::InsertItem(const QString& text, intptr_t user_data) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setData(0, Qt::UserRole, QVariant::fromValue<qintptr>(user_data));
  addTopLevelItem(item);
  // Column 0 grows only to its heading's width, not to the row text.
  if (column_count() > 0) Grow(0, HeadingWidth(headerItem()->text(0)));
  // The new row is last because it is appended and no sort runs here.
  return topLevelItemCount() - 1;
}

void SortableList::InsertItems(const QStringList& texts) {
  QList<QTreeWidgetItem*> items;
  items.reserve(texts.size());
  for (const QString& text : texts) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    // Rows added in bulk carry user data 0.
    item->setData(0, Qt::UserRole, QVariant::fromValue<qintptr>(0));
    items.append(item);
  }
  addTopLevelItems(items);
  if (column_count() > 0) Grow(0, HeadingWidth(headerItem()->text(0)));
}

void SortableList::SetItemText(int row, int column, const QString& text) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (item == nullptr || column < 0 || column >= column_count()) return;
  item->setText(column, text);
  // Widens to the column's heading, not to the new cell text.
  Grow(column, HeadingWidth(headerItem()->text(column)));
}

QString SortableList::ItemText(int row, int column) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item != nullptr ? item->text(column) : QString();
}

// takeTopLevelItem gives null for a bad row, and deleting null does nothing.
void SortableList::DeleteItem(int row) { delete takeTopLevelItem(row); }

void SortableList::DeleteAllItems() { clear(); }

void SortableList::SetColumnHeading(int column, const QString& heading) {
  if (column < 0 || column >= column_count()) return;
  headerItem()->setText(column, heading);
  // An empty heading also resets the stored minimum, so a later heading sizes the column by its
  // own width alone.
  if (heading.isEmpty()) {
    minimum_widths_[column] = 0;
    setColumnWidth(column, 0);
    return;
  }
  setColumnWidth(column, std::max(HeadingWidth(heading), minimum_widths_[column]));
}

intptr_t SortableList::UserData(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item != nullptr ? item->data(0, Qt::UserRole).value<qintptr>() : 0;
}

void SortableList::SetUserData(int row, intptr_t value) {
  if (QTreeWidgetItem* item = topLevelItem(row)) {
    item->setData(0, Qt::UserRole, QVariant::fromValue<qintptr>(value));
  }
}

void SortableList::SelectOnly(int row) {
  clearSelection();
  QTreeWidgetItem* item = topLevelItem(row);
  if (item == nullptr) return;
  item->setSelected(true);
  // NoUpdate makes the item current without undoing the selection set just above.
  setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
  scrollToItem(item);
}

int SortableList::FirstSelected() const {
  for (int row = 0; row < topLevelItemCount(); ++row) {
    if (topLevelItem(row)->isSelected()) return row;
  }
  return -1;
}

void SortableList::SortBy(int column) {
  if (column < 0 || column >= column_count()) return;
  // Tapping the same column flips the direction, and a new column always starts ascending.
  if (column == sort_column_) {
    ascending_ = !ascending_;
  } else {
    sort_column_ = column;
    ascending_ = true;
  }
  std::vector<std::pair<QStringList, QTreeWidgetItem*>> rows;
  rows.reserve(topLevelItemCount());
  // Every item is taken out with a snapshot of its texts, so comparisons never touch the widget.
  while (topLevelItemCount() > 0) {
    QTreeWidgetItem* item = takeTopLevelItem(0);
    QStringList texts;
    for (int c = 0; c < column_count(); ++c) texts.append(item->text(c));
    rows.emplace_back(std::move(texts), item);
  }
  const SortType type = sort_types_[column];
  // stable_sort keeps rows that compare equal in their previous order.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    return CompareListRows(a.first, b.first, column, type, ascending_) < 0;
  });
  QList<QTreeWidgetItem*> items;
  for (auto& row : rows) items.append(row.second);
  addTopLevelItems(items);
}

}  // namespace kvgps
