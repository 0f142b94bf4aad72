/*
 * Tests how a window rebuild spreads and what it leaves alone, and how the border line follows the
 * window's state. A rebuild needs a navigator root and a RefreshWrapper; with both it restyles the
 * root, runs the onRebuild callbacks and, for all windows, messages the sub-windows. The callbacks
 * and the log sink append to local lists, which the tests compare.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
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

TEST(ShellRefresh, ARebuildRestylesTheWindowAndKeepsWhatItsViewsHold) {
  ShellTestEnv env;
  env.core.localOptions["theme"] = "light";
  std::vector<std::string> lines;
  env.ctx.logSink = [&](const std::string& l) { lines.push_back(l); };
  reloadCurrentWindow(env.ctx);
  EXPECT_EQ(lines.back(), "reload current window failed, global BuildContext does not exist");
  QWidget* root = env.makeWindow();
  // A root alone is not enough: without a wrapper on it the reload only logs, now with the second
  // message.
  env.ctx.setNavigatorRoot(root);
  reloadCurrentWindow(env.ctx);
  EXPECT_EQ(lines.back(), "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?");

  RefreshWrapper wrapper(env.ctx, root);
  auto* page = new QWidget(root);
  auto* field = new QLineEdit(page);
  field->setText("typed before");
  auto* title = new QLabel(page);
  // The sheet is computed from the theme it is handed, so a changed body colour shows up as a
  // changed string.
  setThemedStyleSheet(env.ctx, title, [](const ThemeData& t) { return QString("color: #%1;").arg(t.bodyMedium.color, 8, 16); });
  std::vector<std::string> order;
  onRebuild(page, [&] { order.push_back("page"); });
  onRebuild(field, [&] { order.push_back("field"); });
  const QString lightTitle = title->styleSheet();
  const QString lightRoot = root->styleSheet();

  std::vector<std::pair<int, std::string>> sent;
  env.ctx.subWindowIds = [] { return std::vector<int>{2, 5}; };
  env.ctx.invokeSubWindow = [&](int id, const std::string& m) { sent.emplace_back(id, m); };
  reloadAllWindows(env.ctx);
  EXPECT_EQ(lines.back(), "=====Global State Rebuild (win-main)=====");
  EXPECT_EQ(order, (std::vector<std::string>{"page", "field"}));  // parents first
  EXPECT_EQ(sent, (std::vector<std::pair<int, std::string>>{{2, "rebuild"}, {5, "rebuild"}}));

  // A change of theme mode rebuilds the window in the new theme; what the views hold stays.
  QCoro::waitFor(env.ctx.theme().changeDarkMode(ThemeMode::dark));
  // One rebuild came from reloadAllWindows and one from the change of theme.
  EXPECT_EQ(wrapper.rebuildsForTesting(), 2);
  EXPECT_NE(title->styleSheet(), lightTitle);
  EXPECT_NE(root->styleSheet(), lightRoot);
  EXPECT_EQ(field->text(), "typed before");
  QCoro::waitFor(env.ctx.theme().changeDarkMode(ThemeMode::light));
  EXPECT_EQ(title->styleSheet(), lightTitle);
  EXPECT_EQ(root->styleSheet(), lightRoot);

  // A view that has gone takes no part; a window without a wrapper says so.
  delete page;
  // Three rebuilds ran while the page lived, each adding "page" and "field", which makes 3 × 2 =
  // 6. This fourth one must add nothing, because deleting the page also deleted the field inside
  // it.
  reloadCurrentWindow(env.ctx);
  EXPECT_EQ(order.size(), 6u);
}

TEST(ShellRefresh, WindowsTenBorderLineFollowsMaximizedAndFullScreen) {
  ShellTestEnv env;
  env.makeWindow();
  auto* plain = new QWidget(env.window.get());
  workaroundWindowBorder(env.ctx, plain, false);
  EXPECT_EQ(findByKey(plain, "window-border-line"), nullptr);
  Reactive<bool> maximized(false), fullscreen(false);
  auto* content = new QWidget(env.window.get());
  content->resize(400, 300);
  content->show();
  workaroundWindowBorder(env.ctx, content, true, &maximized, &fullscreen);
  auto* line = findByKey(content, "window-border-line");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->width(), 400);
  maximized.set(true);
  EXPECT_FALSE(line->isVisible());
  // Maximized is cleared before full screen is set, so each state is shown to hide the line by
  // itself.
  maximized.set(false);
  fullscreen.set(true);
  EXPECT_FALSE(line->isVisible());
  fullscreen.set(false);
  EXPECT_TRUE(line->isVisible());
  // The content belongs to the window in env, which is destroyed after the two reactive values
  // declared later. Deleting it here ends the line before the values it follows.
  delete content;
}

}  // namespace
}  // namespace tarnwick::app
