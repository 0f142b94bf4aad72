/*
 * Fills the camera-view window: a page state supplies the tab controller and strip options, and a
 * DesktopTab built from them goes into the root's layout.
 */
#include "app/kinds/view_camera_window.h"

#include <QVBoxLayout>

#include "app/kinds/root_layout.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/draggable_positions.h"
#include "app/pages/session/view_camera_tab_page.h"
#include "app/frame/desktop_tab.h"
#include "app/window/window_context.h"
#include "app/window/window_pages.h"

namespace tarnwick::app {

void buildViewCameraWindow(WindowPages& window, const EntryDecision& decision) {
  WindowContext& instance = window.instance();
  QWidget* root = instance.host().rootWidget();
  QVBoxLayout* layout = rootLayout(instance);
  // Without a layout nothing is adopted and the root stays as it was.
  if (!layout) return;
  // The floating panels' stored places come back with the window.
  if (ShellContext* shell = instance.shell()) DraggablePositions::of(*shell);
  // Comes before the DesktopTab, which is built from this state's controller and options.
  auto* state = window.adopt(new ViewCameraTabPageState(instance, decision.start, root));
  if (ShellContext* shell = instance.shell()) shell->setNavigatorRoot(root);
  layout->addWidget(window.adopt(new DesktopTab(instance, state->tabController(), state->tabStripOptions(), root)));
}

}  // namespace tarnwick::app
