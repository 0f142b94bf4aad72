#pragma once
// One window's shell for a test: a fake core, engine timers on a virtual clock and
// a root view.
#include <memory>

#include <QWidget>

#include "app/shell/engine_ui_timers.h"
#include "app/shell/shell_context.h"
#include "app/shell/testing/fake_dialog_core.h"
#include "app/shell/testing/fake_shell_core.h"
#include "engine/testing/virtual_clock.h"
#include "engine/timers.h"

namespace tarnwick::app::testing {

struct ShellTestEnv {
  // Declared first so that every timer is gone before the real clock is back.
  engine::testing::VirtualClock clock;
  engine::EngineTimers engineTimers;
  EngineUiTimers timers{engineTimers};
  FakeShellCore core;
  ShellContext ctx{core, timers};
  FakeDialogCore dialogs;
  std::unique_ptr<QWidget> window;
  // What the shell asked of the window: closed session tabs ("" for the current one) and
  // opened web addresses.
  std::vector<std::string> closedConnections;
  std::vector<std::string> launchedUrls;

  ShellTestEnv();
  ~ShellTestEnv() { window.reset(); }
  // Gives the window a root view of the given size, shown and active.
  QWidget* makeWindow(int w = 800, int h = 600);
};

}  // namespace tarnwick::app::testing
