/*
 * Checks the computer list widget alone, without a service or a page: records are made in memory,
 * handed over through update(), and the outcome is read from the order, the sort state and the
 * number of row widgets. The width set by resize() before an update decides between the compact
 * and the wide layout. A changed refresh count is what tells the list that the inventory is a
 * fresh one.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "app/pages/technician/tarnwick_computer_list.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

// Names run against the ids and enrolment times: for n = 3, id-0 is Site 3 and id-2, the newest,
// is Site 1. An order by name can thus be told from one by id.
std::vector<base::Json> computers(int n) {
  std::vector<base::Json> out;
  for (int i = 0; i < n; ++i) {
    base::Json r = base::Json::object();
    r["id"] = "id-" + std::to_string(i);
    r["siteName"] = "Site " + std::to_string(n - i);
    r["pcName"] = "PC-" + std::to_string(i);
    r["enrolledAt"] = i;
    out.push_back(std::move(r));
  }
  return out;
}

// The inputs hold pointers into `records`, so that vector must stay alive and unchanged while the
// list uses them.
TarnwickComputerList::Inputs inputsFor(const std::vector<base::Json>& records, int refreshCount = 0) {
  TarnwickComputerList::Inputs in;
  for (const auto& r : records) in.computers.push_back(&r);
  in.statusOf = [](const base::Json&) { return TarnwickStatus::offline; };
  in.emptyText = "No computers match your filters.";
  in.refreshCount = refreshCount;
  return in;
}

TEST(ComputerListTest, TwoLinesBelow620PixelsAndRowsOnlyInView) {
  auto records = computers(10'000);
  TarnwickComputerList list;
  list.resize(619, 600);
  list.update(inputsFor(records));
  EXPECT_TRUE(list.compact());
  // A 600 pixel view can cut a row at the top and one at the bottom, hence two more than fit
  // whole; 10,000 records must not mean 10,000 widgets.
  EXPECT_LE(list.rowWidgetCount(), 600 / kCompactRowHeight + 2);
  list.resize(620, 600);
  list.update(inputsFor(records));
  EXPECT_FALSE(list.compact());
  EXPECT_LE(list.rowWidgetCount(), 600 / kWideRowHeight + 2);
  EXPECT_GT(list.rowWidgetCount(), 5);
  // Newest first without a sort column.
  EXPECT_EQ(jsonText(*list.ordered().front(), "id"), "id-9999");
}

TEST(ComputerListTest, HeadingsSortAndAFreshInventoryResetsTheSort) {
  auto records = computers(3);
  TarnwickComputerList list;
  list.resize(900, 400);
  list.update(inputsFor(records, 1));
  auto* name = engine::testing::findByKeyAs<QToolButton>(&list, "sort-siteName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->toolTip(), "Sort Name A–Z");
  engine::testing::tap(name);
  EXPECT_EQ(list.sortKey(), TarnwickSortKey::siteName);
  EXPECT_FALSE(list.descending());
  EXPECT_EQ(jsonText(*list.ordered().front(), "siteName"), "Site 1");
  EXPECT_EQ(name->toolTip(), "Sort Name Z–A");
  engine::testing::tap(name);
  EXPECT_TRUE(list.descending());
  EXPECT_EQ(jsonText(*list.ordered().front(), "siteName"), "Site 3");
  list.update(inputsFor(records, 1));  // a repaint keeps the sort
  EXPECT_TRUE(list.descending());
  list.update(inputsFor(records, 2));  // a foreground read resets it
  EXPECT_EQ(list.sortKey(), TarnwickSortKey::none);
  EXPECT_FALSE(list.descending());
}

TEST(ComputerListTest, EmptyTextWithoutRows) {
  std::vector<base::Json> none;
  TarnwickComputerList list;
  list.resize(900, 400);
  list.update(inputsFor(none));
  auto* empty = engine::testing::findByKeyAs<QLabel>(&list, "computer-empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), "No computers match your filters.");
  EXPECT_EQ(list.rowWidgetCount(), 0);
}

}  // namespace
}  // namespace tarnwick::app
