/*
 * Builds a tab strip over the port-forward state's controller. The state is made first because the
 * strip and its callbacks use it, and the window adopts both.
 */
#include "app/kinds/port_forward_window.h"

#include <functional>
#include <string>
#include <QColor>
#include <QVBoxLayout>

#include "app/kinds/root_layout.h"
#include "app/shell/shell_context.h"
#include "app/pages/session/port_forward_tab_page.h"
#include "app/frame/desktop_tab.h"
#include "app/window/window_context.h"
#include "app/window/window_names.h"
#include "app/window/window_pages.h"

namespace tarnwick::app {

void buildPortForwardWindow(WindowPages& window, const EntryDecision& decision) {
  WindowContext& instance = window.instance();
  QWidget* root = instance.host().rootWidget();
  QVBoxLayout* layout = rootLayout(instance);
  // Null here means the window has no root view, so nothing is built.
  if (!layout) return;
  auto* state = window.adopt(new PortForwardTabPageState(instance, decision.start, root));
  DesktopTab::Options options;
  options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
  options.labelGetter = [&instance](const std::string& key) { return tablabelGetter(instance, key); };
  options.tabAction = makeAddButton(instance);
  // Closing asks no question here: the state handles the close first, then true is answered in the
  // same call, whatever that handling does.
  options.onWindowCloseButton = [state](std::function<void(bool)> answer) {
    state->handleWindowCloseButton();
    answer(true);
  };
  if (ShellContext* shell = instance.shell()) shell->setNavigatorRoot(root);
  layout->addWidget(window.adopt(new DesktopTab(instance, state->tabController(), std::move(options), root)));
}

}  // namespace tarnwick::app
