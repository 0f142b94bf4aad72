/*
 * Checks type-ahead in a list: typed characters collect in a buffer, and each one leads to a
 * search or to a step to the next match. The buffer runs on the environment's timers, so the test
 * moves the clock to make it expire.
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
  engine::testing::typeText(list, "a");
  // Case is ignored, so this repeats the buffered letter and asks for the next match instead of
  // searching for aa.
  engine::testing::typeText(list, "A");
  // Two seconds of silence empty the buffer: b starts afresh and c extends it to bc.
  env.clock.advance(std::chrono::seconds(2));
  engine::testing::typeText(list, "b");
  engine::testing::typeText(list, "c");
  // An arrow key types no text, so it adds no call.
  engine::testing::pressKey(list, Qt::Key_Down);
  EXPECT_EQ(calls, (std::vector<std::string>{"search:a", "next:a", "search:b", "search:bc"}));
}

}  // namespace
}  // namespace tarnwick::app
