/*
 * Flips the hidden flag on each call, and the session's option too when a core is given.
 */
#include "app/desktop/widgets/toolbar_state.h"

#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

void ToolbarState::switchHide(CorvexaImpl* core, const std::string& sessionId) {
  if (core) {
    auto toggled = core->sessionToggleOption(sessionId, "hide-toolbar");
    (void)toggled;
  }
  hide.set(!hide.get());
}

}  // namespace tarnwick::app
