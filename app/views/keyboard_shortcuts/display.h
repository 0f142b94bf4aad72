#pragma once
// The text that shows an action's binding next to a menu item or in a settings row.
#include <optional>
#include <string>

namespace tarnwick::app {

class ShellContext;

class ShortcutDisplay {
 public:
  // "Ctrl+Alt+Left" for the action's first binding, or none. With `requireEnabled` (the
  // menus) none unless shortcuts are on and not passed through; the settings rows pass false.
  static std::optional<std::string> formatFor(ShellContext& ctx, const std::string& actionId, bool requireEnabled = true);
};

}  // namespace tarnwick::app
