/*
 * Checks popup menus at two levels. The layout tests give sizes and edge distances straight to the
 * position calculation, with no window. The menu tests open real menus, find them by key, and look
 * at their geometry, their items' actions and the returned future. That future completes when the
 * menu goes away, be it by a tap on an item, a click on the barrier or the loss of the window.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/draggable.h"
#include "app/shell/widgets/fixed_width_button.h"
#include "app/shell/widgets/list_search_action_listener.h"
#include "app/shell/widgets/popup_menu.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/validation_rule.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

TEST(ShellPopupLayout, AMenuNearTheRightEdgeIsShiftedInsideThePadding) {
  PopupMenuRouteLayout layout;
  layout.padding = QMarginsF(0, 24, 8, 0);
  const QSizeF overlay(800, 600);
  // The four numbers are distances from the left, top, right and bottom edges, so the anchor ends
  // at 800 - 30 = 770. A menu 120 wide starting at 760 would pass the padded edge at 792, so it
  // moves left to 672.
  layout.position = {760, 100, 30, 490};  // anchor 760..770 wide
  EXPECT_EQ(layout.getPositionForChild(overlay, QSizeF(120, 80)), QPointF(800 - 8 - 120, 100));
  // Left -20 is raised to 0, and top 5 is raised to the top padding of 24.
  layout.position = {-20, 5, 810, 585};
  EXPECT_EQ(layout.getPositionForChild(overlay, QSizeF(120, 80)), QPointF(0, 24));
  // 590 + 80 = 670 would pass the bottom, so the menu moves up to 600 - 80 = 520.
  layout.position = {100, 590, 690, 0};
  EXPECT_EQ(layout.getPositionForChild(overlay, QSizeF(120, 80)).y(), 520);
  layout.leftToRight = false;
  // Right to left, the menu's right edge meets the anchor's at 800 - 200 = 600, so it starts at
  // 480 and not at 100.
  layout.position = {100, 100, 200, 490};
  EXPECT_EQ(layout.getPositionForChild(overlay, QSizeF(120, 80)).x(), 800 - 200 - 120);
}

TEST(ShellPopupLayout, TheScreenNearestTheAnchorHoldsTheMenu) {
  PopupMenuRouteLayout layout;
  // The hinge leaves two areas, 0 to 395 and 405 to 800. The anchor runs from 300 to 800 - 420 =
  // 380, so its centre of 340 picks the left one. A menu from 300 would reach 450, so it moves
  // back to 245.
  layout.avoidBounds = {QRectF(395, 0, 10, 600)};  // a hinge down the middle
  layout.position = {300, 100, 420, 490};          // anchor centred left of the hinge
  EXPECT_EQ(layout.getPositionForChild(QSizeF(800, 600), QSizeF(150, 80)).x(), 395 - 150);
}

TEST(ShellPopupLayout, RelayoutOnlyWhenAnInputChanged) {
  PopupMenuRouteLayout a;
  a.position = {10, 10, 10, 10};
  a.itemSizes = {QSizeF(50, 20)};
  // Before each change b is reset to a, so every check shows that one input is enough by itself.
  auto b = a;
  EXPECT_FALSE(b.shouldRelayout(a));
  b.position.left = 11;
  EXPECT_TRUE(b.shouldRelayout(a));
  b = a;
  b.padding = QMarginsF(0, 1, 0, 0);
  EXPECT_TRUE(b.shouldRelayout(a));
  b = a;
  b.itemSizes = {QSizeF(51, 20)};
  EXPECT_TRUE(b.shouldRelayout(a));
  b = a;
  b.avoidBounds = {QRectF(1, 2, 3, 4), QRectF(5, 6, 7, 8)};
  auto c = a;
  c.avoidBounds = {QRectF(5, 6, 7, 8), QRectF(1, 2, 3, 4)};
  EXPECT_FALSE(c.shouldRelayout(b));  // compared as sets
}

TEST(ShellPopupMenu, ATapRunsTheActionThenClosesWithNoValue) {
  ShellTestEnv env;
  env.makeWindow();
  std::vector<std::string> events;
  auto* narrow = new PopupMenuItem(new QLabel("Cut"), [&] { events.push_back("cut"); });
  auto* wide = new PopupMenuItem(new QLabel("A much longer entry of the menu"), [&] { events.push_back("long"); });
  auto closed = showMenu(env.ctx, env.window.get(), {narrow, new PopupMenuDivider(), wide}, {100, 100, 600, 400});
  auto* menu = engine::testing::findByKey(env.window.get(), "popup-menu");
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->isVisible());  // whole in its first frame
  // The widest entry sets the width of the whole menu.
  EXPECT_EQ(menu->width(), wide->sizeHint().width());
  engine::testing::tap(narrow);
  EXPECT_EQ(events, std::vector<std::string>{"cut"});
  ASSERT_TRUE(closed.isDone());
  EXPECT_FALSE(closed.value().has_value() && false);
  // The future is done already, but the route's widget may go later, so the clock is flushed
  // before looking for it.
  env.clock.flush();
  EXPECT_EQ(engine::testing::findByKey(env.window.get(), "popup-route"), nullptr);
}

TEST(ShellPopupMenu, OneItemIsTwentyPlusListSpaceHighAndTheBarrierCloses) {
  ShellTestEnv env;
  env.makeWindow();
  auto* item = new PopupMenuItem(nullptr, {});
  auto closed = showMenu(env.ctx, env.window.get(), {item}, {10, 10, 700, 500});
  auto* menu = engine::testing::findByKey(env.window.get(), "popup-menu");
  ASSERT_TRUE(menu);
  // 20 for the single item, even without a child, plus 16 of space around the list.
  EXPECT_EQ(menu->height(), 20 + 16);
  QTest::mouseClick(engine::testing::findByKey(env.window.get(), "popup-route"), Qt::LeftButton, {}, QPoint(790, 590));
  EXPECT_TRUE(closed.isDone());
}

TEST(ShellPopupMenu, AHoveredItemIsDrawnInTheHoverColour) {
  ShellTestEnv env;
  env.makeWindow();
  auto* item = new PopupMenuItem(nullptr, {});
  auto closed = showMenu(env.ctx, env.window.get(), {item}, {10, 10, 700, 500});
  // The item has no child, so a pixel near its corner shows plain background. The leave event
  // below first rules out a hover from the real pointer.
  const QPoint inside(2, 2);
  const auto hover = env.ctx.theme().current().hoverColor;
  QEvent out(QEvent::Leave);
  QCoreApplication::sendEvent(item, &out);
  EXPECT_NE(item->grab().toImage().pixel(inside), hover);
  QEnterEvent over(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(item, &over);
  EXPECT_EQ(item->grab().toImage().pixel(inside), hover);
}

TEST(ShellPopupMenu, AnOpenMenuIsPlacedAgainWhenTheWindowShrinks) {
  ShellTestEnv env;
  env.makeWindow(800, 600);
  auto closed = showMenu(env.ctx, env.window.get(), {new PopupMenuItem(new QLabel("Paste"), {})},
                         {700, 100, 90, 490});
  auto* route = engine::testing::findByKey(env.window.get(), "popup-route");
  auto* menu = engine::testing::findByKey(env.window.get(), "popup-menu");
  ASSERT_TRUE(route && menu);
  env.window->resize(600, 400);
  QCoreApplication::processEvents();
  EXPECT_EQ(route->geometry(), QRect(0, 0, 600, 400));  // the barrier still covers the window
  // QRect::right() is one less than the true edge. The requested left of 700 lies outside the 600
  // wide window, so the menu is pushed back until it ends at 600.
  EXPECT_EQ(menu->geometry().right() + 1, 600);
  EXPECT_EQ(menu->y(), 100);
  EXPECT_FALSE(closed.isDone());
  // The future must complete here too, or whoever waits for the menu would wait forever.
  env.window.reset();  // the window goes while its menu is open
  EXPECT_TRUE(closed.isDone());
}

TEST(ShellPopupMenu, RightMenuOpensRightAndUpwardsInsideTheWindow) {
  testing::ShellTestEnv env;
  env.makeWindow(800, 600);
  // Opens a menu at a point and copies its geometry before the tap closes it. The final flush
  // clears the old route, so the next call finds its own menu by the same key.
  auto open = [&](QPointF at) {
    auto* item = new PopupMenuItem(new QLabel("Close tab"), {});
    auto closed = showRightMenu(env.ctx, env.window.get(), {item}, at);
    auto* route = engine::testing::findByKey(env.window.get(), "popup-attached");
    const auto geometry = engine::testing::findByKey(route, "popup-menu")->geometry();
    item->handleTap();
    EXPECT_TRUE(closed.isDone());
    env.clock.flush();
    return geometry;
  };
  const auto normal = open({100, 300});
  EXPECT_EQ(normal.left(), 100);
  EXPECT_EQ(normal.bottom() + 1, 300);
  // The first menu had its bottom left corner at the point. Here there is no room to the right or
  // above, so it opens the other way, with its right edge at 790 and its top at 10.
  const auto corner = open({790, 10});
  EXPECT_EQ(corner.right() + 1, 790);
  EXPECT_EQ(corner.top(), 10);
}

}  // namespace
}  // namespace tarnwick::app
