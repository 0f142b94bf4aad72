/*
 * Forwards to the ShortcutSettings of the given context, so this class keeps no binding state
 * itself.
 */
#include "app/views/keyboard_shortcuts/display.h"

#include "app/models/shortcut_model.h"

namespace tarnwick::app {

std::optional<std::string> ShortcutDisplay::formatFor(ShellContext& ctx, const std::string& actionId, bool requireEnabled) {
  return models::ShortcutSettings::of(ctx).formatFor(actionId, requireEnabled);
}

}  // namespace tarnwick::app
