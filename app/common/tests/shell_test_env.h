#pragma once
// One window's shell for a test: a fake core, virtual-clock timers and a root view.
#include <memory>

#include <QWidget>

#include "app/common/shell_context.h"
#include "app/common/tests/fake_shell_core.h"
#include "engine/testing/virtual_clock.h"

namespace tarnwick::app::testing {

struct ShellTestEnv {
  FakeShellCore core;
  engine::testing::VirtualClock clock;
  ShellContext ctx{core, clock};
  std::unique_ptr<QWidget> window;

  // Gives the window a root view of the given size, shown and active.
  QWidget* makeWindow(int w = 800, int h = 600);
};

}  // namespace tarnwick::app::testing
