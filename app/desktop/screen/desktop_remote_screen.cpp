/*
 * Fills the window's root with a tab strip driven by a ConnectionTabPage built from the start
 * parameters, once the core, if one is bound, has been asked to initialise its input source.
 */
#include "app/desktop/screen/desktop_remote_screen.h"

#include <QVBoxLayout>

#include "app/common/shell_context.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/tab/desktop_tab.h"
#include "app/desktop/windows/window_names.h"
#include "app/models/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/native/platform_ffi.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

void DesktopRemoteScreen(UiInstance& instance, const EntryDecision& decision) {
  QWidget* root = instance.host().rootWidget();
  if (!root) return;
  CorvexaImpl* core = instance.platformFFI().ffiBind();
  if (core) {
    auto initialised = core->mainInitInputSource();
    (void)initialised;
  }
  // Called with a null core too, as the check above guards just the initialisation.
  instance.stateGlobal().getInputSource(core, true);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  // The page comes before the strip, which takes its controller and options from it.
  auto* state = new ConnectionTabPage(instance, decision.start, root);
  if (ShellContext* shell = instance.shell()) shell->setNavigatorRoot(root);
  layout->addWidget(new DesktopTab(instance, state->tabController(), state->tabStripOptions(), root));
}

}  // namespace tarnwick::app
