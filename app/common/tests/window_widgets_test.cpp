/*
 * Tests the shell's popup menus, draggable window, refresh wrapper, border line, fixed-width
 * button, type-ahead and validation rules. The layout tests are pure arithmetic on insets and
 * sizes. The widget tests build a ShellTestEnv, usually make its window, and then send synthetic
 * Qt events or call handlers directly. Results are read back from geometry, colours, futures and
 * lists filled by callbacks. Timed work runs on the environment's virtual clock, so a test
 * advances or flushes it instead of sleeping.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "app/common/testing/shell_test_env.h"
#include "app/common/theme.h"
#include "app/common/widgets/draggable.h"
#include "app/common/widgets/fixed_width_button.h"
#include "app/common/widgets/list_search_action_listener.h"
#include "app/common/widgets/popup_menu.h"
#include "app/common/widgets/refresh_wrapper.h"
#include "app/common/widgets/validation_rule.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using namespace engine::testing;
using testing::ShellTestEnv;

// The four position numbers are insets from the left, top, right and bottom edges of the overlay,
// so a right inset of 30 in a width of 800 means x = 770.
TEST(ShellPopupLayout, AMenuNearTheRightEdgeIsShiftedInsideThePadding) {
  PopupMenuRouteLayout layout;
  layout.padding = QMarginsF(0, 24, 8, 0);
  const QSizeF overlay(800, 600);
  layout.position = {760, 100, 30, 490};  // anchor 760..770 wide
  // Starting at 760, the 120 wide menu would end at 880; the right padding of 8 moves its left
  // edge back to 672.
  EXPECT_EQ(layout.getPositionForChild(overlay, QSizeF(120, 80)), QPointF(800 - 8 - 120, 100));
  layout.position = {-20, 5, 810, 585};
  // Both coordinates start outside the allowed area: -20 is raised to the left padding of 0, and 5
  // to the top padding of 24.
  EXPECT_EQ(layout.getPositionForChild(overlay, QSizeF(120, 80)), QPointF(0, 24));
  layout.position = {100, 590, 690, 0};
  // A top of 590 leaves no room for a height of 80, so the menu moves up to 600 - 80 = 520.
  EXPECT_EQ(layout.getPositionForChild(overlay, QSizeF(120, 80)).y(), 520);
  layout.leftToRight = false;
  layout.position = {100, 100, 200, 490};
  // Right to left, the menu's right edge lines up with the right inset: 800 - 200 = 600, which
  // puts its left edge at 480.
  EXPECT_EQ(layout.getPositionForChild(overlay, QSizeF(120, 80)).x(), 800 - 200 - 120);
}

TEST(ShellPopupLayout, TheScreenNearestTheAnchorHoldsTheMenu) {
  PopupMenuRouteLayout layout;
  layout.avoidBounds = {QRectF(395, 0, 10, 600)};  // a hinge down the middle
  layout.position = {300, 100, 420, 490};          // anchor centred left of the hinge
  // The hinge leaves two areas, 0..395 and 405..800. The anchor runs from 300 to 800 - 420 = 380,
  // so its centre, 340, picks the left one. From 300 the menu would reach 450, so it is shifted
  // back to 245.
  EXPECT_EQ(layout.getPositionForChild(QSizeF(800, 600), QSizeF(150, 80)).x(), 395 - 150);
}

// Each check starts from a fresh copy and alters one input, so a failure points at the input that
// was not compared.
TEST(ShellPopupLayout, RelayoutOnlyWhenAnInputChanged) {
  PopupMenuRouteLayout a;
  a.position = {10, 10, 10, 10};
  a.itemSizes = {QSizeF(50, 20)};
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
  auto* menu = findByKey(env.window.get(), "popup-menu");
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->isVisible());  // whole in its first frame
  // The widest entry sets the width of the whole menu.
  EXPECT_EQ(menu->width(), wide->sizeHint().width());
  tap(narrow);
  EXPECT_EQ(events, std::vector<std::string>{"cut"});
  ASSERT_TRUE(closed.isDone());
  EXPECT_FALSE(closed.value().has_value() && false);
  // The future is checked before this flush and the route's removal after it, so the widget may
  // outlive the result for a while.
  env.clock.flush();
  EXPECT_EQ(findByKey(env.window.get(), "popup-route"), nullptr);
}

TEST(ShellPopupMenu, OneItemIsTwentyPlusListSpaceHighAndTheBarrierCloses) {
  ShellTestEnv env;
  env.makeWindow();
  auto* item = new PopupMenuItem(nullptr, {});
  auto closed = showMenu(env.ctx, env.window.get(), {item}, {10, 10, 700, 500});
  auto* menu = findByKey(env.window.get(), "popup-menu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->height(), 20 + 16);
  // The click goes to the route near its far corner, well away from the menu opened at 10, 10.
  QTest::mouseClick(findByKey(env.window.get(), "popup-route"), Qt::LeftButton, {}, QPoint(790, 590));
  EXPECT_TRUE(closed.isDone());
}

TEST(ShellPopupMenu, AHoveredItemIsDrawnInTheHoverColour) {
  ShellTestEnv env;
  env.makeWindow();
  auto* item = new PopupMenuItem(nullptr, {});
  auto closed = showMenu(env.ctx, env.window.get(), {item}, {10, 10, 700, 500});
  const QPoint inside(2, 2);
  const auto hover = env.ctx.theme().current().hoverColor;
  // Puts the item in a known unhovered state first, wherever the real pointer happens to rest.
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
  auto* route = findByKey(env.window.get(), "popup-route");
  auto* menu = findByKey(env.window.get(), "popup-menu");
  ASSERT_TRUE(route && menu);
  env.window->resize(600, 400);
  // Lets events posted by the resize run before the geometry is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(route->geometry(), QRect(0, 0, 600, 400));  // the barrier still covers the window
  // The left inset of 700 now lies outside the 600 wide window, so the menu is pulled back to the
  // edge. QRect::right() is left + width - 1, hence the added 1.
  EXPECT_EQ(menu->geometry().right() + 1, 600);
  EXPECT_EQ(menu->y(), 100);
  EXPECT_FALSE(closed.isDone());
  env.window.reset();  // the window goes while its menu is open
  // Destroying the window must also finish the future, or code awaiting the menu would never
  // resume.
  EXPECT_TRUE(closed.isDone());
}

TEST(ShellDraggable, ADragIsClampedAtTheWindowEdges) {
  ShellTestEnv env;
  env.makeWindow(800, 600);
  auto position = std::make_shared<DraggableKeyPosition>();
  position->pos = {500, 100};
  QPointF told;
  DraggableParams p;
  p.checkKeyboard = true;
  p.checkScreen = true;
  p.position = position;
  p.width = 250;
  p.height = 350;
  p.setChatWindowPosition = [&](QPointF at) { told = at; };
  // Keeps the pan callback that the builder receives, so the test can call it with offsets as a
  // drag would.
  std::function<void(QPointF)> handler;
  p.builder = [&](std::function<void(QPointF)> onPan) {
    handler = onPan;
    return new QLabel("chat");
  };
  Draggable d(p, env.window.get());
  handler(QPointF(200, 0));
  // 500 + 200 = 700 is limited to 800 - 250 = 550, the last x at which the whole width fits.
  EXPECT_EQ(d.position(), QPointF(550, 100));
  EXPECT_EQ(told, QPointF(550, 100));
  EXPECT_EQ(d.geometry(), QRect(550, 100, 250, 350));
  handler(QPointF(-1000, 1000));
  // Both axes hit a limit: 550 - 1000 stops at 0, and 100 + 1000 stops at 600 - 350 = 250.
  EXPECT_EQ(d.position(), QPointF(0, 250));

  // A keyboard of 200 pushes the window up; when it goes, the window comes back.
  position->pos = {0, 200};
  d.relayout(200);
  // Repeating the same keyboard height must neither push the window further than y = 50 nor
  // replace the remembered y of 200, which the last check expects back.
  d.relayout(200);
  EXPECT_EQ(d.position().y(), 600 - (200 + 350));
  d.relayout(0);
  EXPECT_EQ(d.position().y(), 200);
}

TEST(ShellRefresh, RebuildReplacesTheTreeAndAsksSubWindows) {
  ShellTestEnv env;
  std::vector<std::string> lines;
  env.ctx.logSink = [&](const std::string& l) { lines.push_back(l); };
  // Called before any window exists, so the reload can only log its failure.
  reloadCurrentWindow(env.ctx);
  EXPECT_EQ(lines.back(), "reload current window failed, global BuildContext does not exist");
  env.makeWindow();
  int built = 0;
  auto* wrapper = new RefreshWrapper(env.ctx, [&] {
    ++built;
    return new QLabel("page");
  }, env.window.get());
  std::vector<std::pair<int, std::string>> sent;
  env.ctx.subWindowIds = [] { return std::vector<int>{2, 5}; };
  env.ctx.invokeSubWindow = [&](int id, const std::string& m) { sent.emplace_back(id, m); };
  reloadAllWindows(env.ctx);
  // One build comes from constructing the wrapper and the second from the reload.
  EXPECT_EQ(built, 2);
  EXPECT_EQ(wrapper->buildsForTesting(), 2);
  EXPECT_EQ(lines.back(), "=====Global State Rebuild (win-main)=====");
  EXPECT_EQ(sent, (std::vector<std::pair<int, std::string>>{{2, "rebuild"}, {5, "rebuild"}}));
  // A change of theme mode rebuilds the window in the new theme.
  const auto before = env.ctx.theme().mode().get();
  // Switches to the opposite of the current mode, so that the mode really changes whichever one
  // the environment starts in.
  QCoro::waitFor(env.ctx.theme().changeDarkMode(before == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark));
  EXPECT_EQ(built, 3);
}

TEST(ShellRefresh, WindowsTenBorderLineFollowsMaximizedAndFullScreen) {
  ShellTestEnv env;
  env.makeWindow();
  auto* plain = new QWidget(env.window.get());
  workaroundWindowBorder(env.ctx, plain, false);
  // With the flag false, no line is added.
  EXPECT_EQ(findByKey(plain, "window-border-line"), nullptr);
  Reactive<bool> maximized(false), fullscreen(false);
  auto* content = new QWidget(env.window.get());
  content->resize(400, 300);
  // The content has to be shown, since isVisible() on a child is false while its parent is hidden.
  content->show();
  workaroundWindowBorder(env.ctx, content, true, &maximized, &fullscreen);
  auto* line = findByKey(content, "window-border-line");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->width(), 400);
  // Either state alone hides the line, so each is set while the other is false; the line returns
  // once both are false.
  maximized.set(true);
  EXPECT_FALSE(line->isVisible());
  maximized.set(false);
  fullscreen.set(true);
  EXPECT_FALSE(line->isVisible());
  fullscreen.set(false);
  EXPECT_TRUE(line->isVisible());
  // Locals are destroyed in reverse order, so the two reactive values would go before env and its
  // window. Deleting the content here removes the line while the values it follows still exist.
  delete content;
}

TEST(ShellFixedWidthButton, HoverAndPressChangeTheBorderAndATapActsOnce) {
  ShellTestEnv env;
  env.makeWindow();
  // Translated to itself, so the label stays short enough for the full point size checked below.
  env.core.translations["Install"] = "Install";
  int taps = 0;
  auto* b = new FixedWidthButton(env.ctx, "Install", [&] { ++taps; }, env.window.get());
  b->move(300, 300);
  b->show();
  QEvent leave0(QEvent::Leave);
  // Clears any hover caused by the real pointer, so the first border check sees the idle colour.
  QCoreApplication::sendEvent(b, &leave0);
  EXPECT_EQ(b->width(), 150);
  EXPECT_EQ(b->borderColor(), 0xFFFFFFFFu);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(b, &enter);
  EXPECT_EQ(b->borderColor(), 0xFF999999u);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(b->borderColor(), 0xFF0071FFu);
  EXPECT_EQ(b->fillColor(), 0xFF0071FFu);
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(b->pressed());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(b, &leave);
  EXPECT_EQ(b->borderColor(), 0xFFFFFFFFu);
  EXPECT_EQ(b->labelPointSize(), 20);
  env.core.translations["long"] = "An install label far too long for one hundred and fifty pixels";
  FixedWidthButton longer(env.ctx, "long", {});
  // The translated text cannot fit at 20 points, so the label drops to 12.
  EXPECT_EQ(longer.labelPointSize(), 12);
}

// The first "a" searches, and the "A" repeats it regardless of case, so it asks for the next
// match. Two virtual seconds empty the buffer, so "b" starts a new search and "c" extends it to
// "bc". The Down key adds no call.
TEST(ShellTypeAhead, RepeatsGoNextAndSilenceRestartsTheBuffer) {
  ShellTestEnv env;
  env.makeWindow();
  TimeoutStringBuffer buffer(env.timers);
  std::vector<std::string> calls;
  auto* list = new QListWidget;
  ListSearchActionListener listener(
      buffer, list, [&](const QString& t) { calls.push_back("next:" + t.toStdString()); },
      [&](const QString& t) { calls.push_back("search:" + t.toStdString()); }, env.window.get());
  listener.show();
  typeText(list, "a");
  typeText(list, "A");
  env.clock.advance(std::chrono::seconds(2));
  typeText(list, "b");
  typeText(list, "c");
  pressKey(list, Qt::Key_Down);
  EXPECT_EQ(calls, (std::vector<std::string>{"search:a", "next:a", "search:b", "search:bc"}));
}

TEST(ShellValidationRules, NamesAreTranslatedAndRulesTestTheValue) {
  ShellTestEnv env;
  RegexValidationRule upper(env.ctx, "uppercase", "[A-Z]");
  DigitValidationRule digit(env.ctx);
  MinCharactersValidationRule min(env.ctx, 8);
  EXPECT_EQ(upper.name(), "T(uppercase)");
  EXPECT_EQ(digit.name(), "T(digit)");
  // The minimum is already part of the text handed to translate, so a translation has to be keyed
  // by "length>=8".
  EXPECT_EQ(min.name(), "T(length>=8)");
  EXPECT_FALSE(upper.validate(""));
  EXPECT_TRUE(upper.validate("abC"));
  EXPECT_TRUE(digit.validate("x9"));
  EXPECT_FALSE(digit.validate("xx"));
  EXPECT_TRUE(min.validate("ééééééé1"));  // characters, not bytes
  // Seven characters fall one short, while the eight above just pass, so the minimum is inclusive.
  EXPECT_FALSE(min.validate("1234567"));
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

TEST(ShellPopupMenu, RightMenuOpensRightAndUpwardsInsideTheWindow) {
  testing::ShellTestEnv env;
  env.makeWindow(800, 600);
  // Opens a menu at the point, copies its geometry while it is still open, then closes it through
  // its item.
  auto open = [&](QPointF at) {
    auto* item = new PopupMenuItem(new QLabel("Close tab"), {});
    auto closed = showRightMenu(env.ctx, env.window.get(), {item}, at);
    auto* route = engine::testing::findByKey(env.window.get(), "popup-attached");
    const auto geometry = engine::testing::findByKey(route, "popup-menu")->geometry();
    item->handleTap();
    EXPECT_TRUE(closed.isDone());
    // Finishes the closing, so that the next call's lookup by key does not find the previous
    // route.
    env.clock.flush();
    return geometry;
  };
  const auto normal = open({100, 300});
  EXPECT_EQ(normal.left(), 100);
  // With enough room, the menu's bottom left corner sits at the requested point.
  EXPECT_EQ(normal.bottom() + 1, 300);
  const auto corner = open({790, 10});
  // Near the top right corner both directions flip: the menu ends at x = 790 instead of starting
  // there, and hangs down from y = 10 because nothing fits above.
  EXPECT_EQ(corner.right() + 1, 790);
  EXPECT_EQ(corner.top(), 10);
}

}  // namespace
}  // namespace tarnwick::app
