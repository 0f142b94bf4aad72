/*
 * Sends theme and language events to a sub-window through the event dispatcher and counts how
 * often its page is rebuilt, which shows both that the mode changes and that the widgets hear of
 * it.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/window_events.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app {
namespace {

TEST(ShellWindowEvents, SubWindowsFollowThemeAndLanguageEvents) {
  testing::ShellTestEnv env;
  env.ctx.desktopType = DesktopType::remote;
  env.core.localOptions["theme"] = "light";
  QWidget* root = env.makeWindow();
  env.ctx.setNavigatorRoot(root);
  RefreshWrapper wrapper(env.ctx, root);
  int built = 0;
  onRebuild(new QLabel("page", root), [&] { ++built; });
  PlatformFFI ffi;
  registerShellEventHandlers(ffi, env.ctx);
  EXPECT_TRUE(QCoro::waitFor(ffi.tryHandle({{"name", "theme"}, {"dark", "dark"}})));
  EXPECT_EQ(env.ctx.theme().mode().get(), ThemeMode::dark);
  EXPECT_EQ(env.core.localOptions["theme"], "light");  // only the main window stores it
  const int afterTheme = built;
  EXPECT_GE(afterTheme, 2);
  // An event without a "dark" entry names no mode, so neither the mode nor the page may change.
  QCoro::waitFor(ffi.tryHandle({{"name", "theme"}}));
  EXPECT_EQ(env.ctx.theme().mode().get(), ThemeMode::dark);
  EXPECT_EQ(built, afterTheme);
  // An unknown value is not ignored like a missing one: it selects the system mode.
  QCoro::waitFor(ffi.tryHandle({{"name", "theme"}, {"dark", "whatever"}}));
  EXPECT_EQ(env.ctx.theme().mode().get(), ThemeMode::system);
  // Counted afresh, since the switch to system may itself have rebuilt the page.
  const int beforeLanguage = built;
  QCoro::waitFor(ffi.tryHandle({{"name", "language"}}));
  EXPECT_EQ(built, beforeLanguage + 1);
}

}  // namespace
}  // namespace tarnwick::app
