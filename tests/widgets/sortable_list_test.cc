// The sortable list: the order each column's sort type gives on the first
// tap and the next, ties settled by the first column, columns that never
// shrink, and a tap on a row or a heading reaching the list.
#include "applet/widgets/sortable_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "tests/widgets/widget_testing.h"

namespace kvgps {
namespace {

// Made before the list, which needs the application.
struct Application {
  Application() { testing::EnsureApplication(); }
};

class SortableListTest : public ::testing::Test {
 protected:
  SortableListTest() {
    list_.InsertColumn(-1, "Name", 80);
    list_.InsertColumn(-1, "Size", 50);
    list_.InsertColumn(-1, "Count", 50);
    EXPECT_TRUE(list_.SetSortType(1, SortType::kSize));
    EXPECT_TRUE(list_.SetSortType(2, SortType::kInteger));
  }

  void Add(const char* name, const char* size, const char* count) {
    const int row = list_.InsertItem(name, list_.row_count() + 100);
    list_.SetItemText(row, 1, size);
    list_.SetItemText(row, 2, count);
  }

  // The first column of every row, in order.
  std::string Names() const {
    std::string names;
    for (int row = 0; row < list_.row_count(); ++row) {
      names += (row ? " " : "") + list_.ItemText(row, 0).toStdString();
    }
    return names;
  }

  Application application_;
  SortableList list_;
};

TEST_F(SortableListTest, EachTypeSortsItsWayAndASecondTapReverses) {
  Add("b", "2048", "7");
  Add("a", "900K", "12");
  Add("c", "1M", "3");
  struct Step {
    int column;
    const char* names;
  } steps[] = {
      {1, "c a b"},  // sizes largest first: 1024000, 921600, 2048
      {1, "b a c"},  // the same heading again
      {0, "a b c"},  // text A to Z on its first tap
      {0, "c b a"},
      {2, "a b c"},  // integers largest first: 12, 7, 3
      {1, "c a b"},  // another column starts with its own first-tap order
  };
  for (const Step& step : steps) {
    list_.SortBy(step.column);
    EXPECT_EQ(Names(), step.names) << "after a tap on column " << step.column;
  }
  // A row's user data travels with it.
  EXPECT_EQ(list_.UserData(0), 102);
}

TEST_F(SortableListTest, EqualRowsKeepTheOrderOfTheirFirstColumn) {
  Add("b", "1K", "5");
  Add("c", "1024", "5");
  Add("a", "1K", "5");
  list_.SortBy(1);  // all three 1024 bytes
  EXPECT_EQ(Names(), "a b c");
  list_.SortBy(1);
  EXPECT_EQ(Names(), "c b a");
  list_.SortBy(2);
  EXPECT_EQ(Names(), "a b c");
}

TEST(SortableListRowsTest, ComparisonTable) {
  struct Case {
    QStringList first, second;
    int column;
    SortType type;
    bool ascending;
    int sign;
  } cases[] = {
      {{"a", "1M"}, {"b", "900K"}, 1, SortType::kSize, true, -1},
      {{"a", "900K"}, {"b", "2048"}, 1, SortType::kSize, true, -1},
      {{"a", "1M"}, {"b", "1024000"}, 1, SortType::kSize, true, -1},  // tie: by name
      {{"b", "1M"}, {"a", "1024000"}, 1, SortType::kSize, false, -1},
      {{"a", "x"}, {"b", "y"}, 1, SortType::kUnsorted, true, -1},
      {{"a", "x"}, {"b", "y"}, 0, SortType::kUnsorted, true, 0},
      {{"B"}, {"a"}, 0, SortType::kText, true, -1},  // ordinal: capitals first
      {{"a", "-5"}, {"b", "3"}, 1, SortType::kInteger, true, 1},
      {{"a", "99999999999"}, {"b", "1"}, 1, SortType::kInteger, true, -1},
      {{"a"}, {"b", "1"}, 1, SortType::kInteger, true, 1},  // a missing text counts 0
  };
  for (const Case& c : cases) {
    const int result = CompareListRows(c.first, c.second, c.column, c.type, c.ascending);
    EXPECT_EQ((result > 0) - (result < 0), c.sign)
        << c.first.join(',').toStdString() << " vs " << c.second.join(',').toStdString();
  }
}

TEST_F(SortableListTest, ColumnsGrowButNeverShrink) {
  const int wide = list_.columnWidth(0);
  list_.InsertColumn(0, "Name", 20);
  EXPECT_EQ(list_.columnWidth(0), wide);
  list_.InsertColumn(0, "Name", 300);
  EXPECT_EQ(list_.columnWidth(0), 300);
  Add("a", "1", "1");
  EXPECT_EQ(list_.columnWidth(0), 300);
  list_.SetColumnHeading(2, "");
  EXPECT_EQ(list_.columnWidth(2), 0);
  EXPECT_FALSE(list_.SetSortType(3, SortType::kText));
  EXPECT_EQ(list_.SortTypeOf(-1), SortType::kUnsorted);
}

void Click(QWidget* target, QPoint at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
}

TEST_F(SortableListTest, TapsOnAHeadingAndOnARowReachTheList) {
  Add("b", "2", "2");
  Add("a", "1", "1");
  list_.resize(200, 120);
  list_.show();
  int activated = -1;
  list_.SetOneClickActivate(true);
  list_.SetOnActivate([&](int row) { activated = row; });

  QHeaderView* heading = list_.header();
  Click(heading->viewport(), QPoint(heading->sectionPosition(0) + 5, heading->height() / 2));
  EXPECT_EQ(Names(), "a b");
  Click(list_.viewport(), list_.visualItemRect(list_.topLevelItem(1)).center());
  EXPECT_EQ(activated, 1);
  list_.SelectOnly(0);
  EXPECT_EQ(list_.FirstSelected(), 0);
  list_.SelectOnly(1);
  EXPECT_EQ(list_.FirstSelected(), 1);
}

}  // namespace
}  // namespace kvgps
