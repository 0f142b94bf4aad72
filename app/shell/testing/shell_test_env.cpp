/*
 * Connects the context to the fake dialog core and the widget prompts, and turns requests to close
 * a connection or open an address into list entries. makeWindow then supplies the navigator root,
 * so code that shows something in the window needs it called first.
 */
#include "app/shell/testing/shell_test_env.h"

#include "app/shell/widgets/widget_prompts.h"

#include "engine/testing/ui_harness.h"

namespace tarnwick::app::testing {

ShellTestEnv::ShellTestEnv() {
  ctx.dialogCore = &dialogs;
  registerWidgetPrompts(ctx);
  ctx.closeConnection = [this](const std::optional<std::string>& id) { closedConnections.push_back(id.value_or("")); };
  ctx.launchUrl = [this](const std::string& url) { launchedUrls.push_back(url); };
}

// The env keeps ownership. A second call destroys the earlier window, so pointers into it go
// stale.
QWidget* ShellTestEnv::makeWindow(int w, int h) {
  window = std::make_unique<QWidget>();
  window->setObjectName("window");
  window->resize(w, h);
  ctx.setNavigatorRoot(window.get());
  engine::testing::showWindow(window.get());
  return window.get();
}

}  // namespace tarnwick::app::testing
