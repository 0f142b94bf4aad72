/*
 * Checks that a draggable panel stays inside its window and makes room for a keyboard. The builder
 * hands the pan handler to the test, which feeds it drag distances directly instead of sending
 * mouse events.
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
  std::function<void(QPointF)> handler;
  p.builder = [&](std::function<void(QPointF)> onPan) {
    handler = onPan;
    return new QLabel("chat");
  };
  Draggable d(p, env.window.get());
  // 500 + 200 would be 700, but the panel is 250 wide, so x stops at 800 - 250 = 550.
  handler(QPointF(200, 0));
  EXPECT_EQ(d.position(), QPointF(550, 100));
  EXPECT_EQ(told, QPointF(550, 100));
  EXPECT_EQ(d.geometry(), QRect(550, 100, 250, 350));
  handler(QPointF(-1000, 1000));
  EXPECT_EQ(d.position(), QPointF(0, 250));

  // A keyboard of 200 pushes the window up; when it goes, the window comes back.
  position->pos = {0, 200};
  // The repeated call must not store the pushed-up y of 50 as the one to return to; at keyboard
  // height 0 the panel goes back to 200.
  d.relayout(200);
  d.relayout(200);
  EXPECT_EQ(d.position().y(), 600 - (200 + 350));
  d.relayout(0);
  EXPECT_EQ(d.position().y(), 200);
}

}  // namespace
}  // namespace tarnwick::app
