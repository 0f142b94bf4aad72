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

TEST(ShellRefresh, RebuildReplacesTheTreeAndAsksSubWindows) {
  ShellTestEnv env;
  std::vector<std::string> lines;
  env.ctx.logSink = [&](const std::string& l) { lines.push_back(l); };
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
  EXPECT_EQ(built, 2);
  EXPECT_EQ(wrapper->buildsForTesting(), 2);
  EXPECT_EQ(lines.back(), "=====Global State Rebuild (win-main)=====");
  EXPECT_EQ(sent, (std::vector<std::pair<int, std::string>>{{2, "rebuild"}, {5, "rebuild"}}));
  // A change of theme mode rebuilds the window in the new theme.
  const auto before = env.ctx.theme().mode().get();
  QCoro::waitFor(env.ctx.theme().changeDarkMode(before == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark));
  EXPECT_EQ(built, 3);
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
  maximized.set(false);
  fullscreen.set(true);
  EXPECT_FALSE(line->isVisible());
  fullscreen.set(false);
  EXPECT_TRUE(line->isVisible());
  delete content;
}

}  // namespace
}  // namespace tarnwick::app
