/*
 * Prepares the core's input source, then builds the tab state and the strip that shows it. The
 * strip's options come from the state itself, and a hint for relative mouse mode is added at its
 * tail before they are moved into the strip.
 */
#include "app/kinds/remote_desktop_window.h"

#include <QVBoxLayout>

#include "app/kinds/root_layout.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/draggable_positions.h"
#include "app/pages/session/remote_tab_page.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/relative_mouse_mode_hint.h"
#include "app/window/window_names.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/native/platform_ffi.h"
#include "app/window/window_context.h"
#include "app/window/window_pages.h"

namespace tarnwick::app {

void buildRemoteDesktopWindow(WindowPages& window, const EntryDecision& decision) {
  WindowContext& instance = window.instance();
  QWidget* root = instance.host().rootWidget();
  if (!root) return;
  CorvexaImpl* core = instance.platformFFI().ffiBind();
  if (core) {
    auto initialised = core->mainInitInputSource();
    (void)initialised;
  }
  // Comes after mainInitInputSource, so the core has had its set-up call before the source is
  // asked for. core may be null and is passed on as it is.
  instance.stateGlobal().getInputSource(core, true);
  QVBoxLayout* layout = rootLayout(instance);
  auto* state = window.adopt(new ConnectionTabPage(instance, decision.start, root));
  if (ShellContext* shell = instance.shell()) {
    shell->setNavigatorRoot(root);
    // The floating panels' stored places come back with the window.
    DraggablePositions::of(*shell);
  }
  DesktopTab::Options options = state->tabStripOptions();
  // The badge that says relative mouse mode is on for the selected session, and how to leave it.
  DesktopTabController* tabs = &state->tabController();
  options.tail = new RelativeMouseModeHint(instance, *tabs, [state, tabs]() -> std::optional<std::string> {
    const auto& current = tabs->state();
    // Both bounds are tested before the cast: with no tabs, selected 0 fails 0 >= 0, and -1 would
    // otherwise turn into a huge index.
    if (current.selected < 0 || current.selected >= static_cast<int>(current.tabs.size())) return std::nullopt;
    const std::string& key = current.tabs[static_cast<size_t>(current.selected)].key;
    // A tab whose page the state cannot find gives no key.
    if (!state->page(key)) return std::nullopt;
    return key;
  });
  layout->addWidget(window.adopt(new DesktopTab(instance, state->tabController(), std::move(options), root)));
}

}  // namespace tarnwick::app
