#pragma once
// What the console's picture tests share: a test window dressed in a theme, and where each
// picture goes (under the build's screenshots folder, for people to look at).
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/entry/tests/window_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::testing {

// The theme's name as the pictures' file names carry it.
inline const char* themeName(ThemeMode mode) { return mode == ThemeMode::dark ? "dark" : "light"; }

// <screenshots>/<folder>/<theme>-<name>.png
inline QString screenshotPath(const char* folder, const char* theme, const char* name) {
  return QString(TARNWICK_SCREENSHOT_DIR) + "/" + folder + "/" + theme + "-" + name + ".png";
}

// Switches the window to `mode`, puts the theme's style sheet on its root and opens its
// dialogs there; the root.
inline QWidget* dressInTheme(TestWindow& window, ThemeMode mode) {
  ShellContext& shell = *window.instance->shell();
  QCoro::waitFor(shell.theme().changeDarkMode(mode));
  QWidget* root = window.host.rootWidget();
  root->setStyleSheet(styleSheetFor(shell.theme().current()));
  shell.setNavigatorRoot(root);
  return root;
}

}  // namespace tarnwick::app::testing
