#pragma once
// The handlers of a remote-desktop session's own shortcut actions (displays, tabs, the
// toolbar, chat and voice call, cursor and view-only modes, keyboard modes, virtual displays,
// privacy mode, the mouse wheel), registered with the session's ShortcutModel. Each handler
// checks its preconditions when it runs and does nothing when one fails.
#include <functional>
#include <memory>
#include <string>

namespace tarnwick::app {
class DesktopTabController;
}

namespace tarnwick::app::models {

class FFI;
class PeerInfo;

// What the session toolbar offers the shortcuts: hiding and pinning it.
class ToolbarShortcutTarget {
 public:
  virtual ~ToolbarShortcutTarget() = default;
  // Flips the session toggle "hide-toolbar" and the hidden flag.
  virtual void switchHide(const std::string& sessionId) = 0;
  // Flips the pinned state and saves it.
  virtual void switchPin() = 0;
};

struct SessionShortcutOptions {
  // The window's tab controller; without one there are no tab actions.
  DesktopTabController* tabController = nullptr;
  // The session's toolbar; without one there are no toolbar actions.
  std::weak_ptr<ToolbarShortcutTarget> toolbarState{};
  // Whether the toolbar offers the virtual-display menu for this session.
  std::function<bool(FFI&)> showVirtualDisplayMenu{};
};

// Registers the handlers; call once the session's first image has arrived.
void registerSessionShortcutActions(FFI& ffi, SessionShortcutOptions options = {});

// Whether the shown display may change while privacy mode `implKey` is on: a Mac OS peer, or
// a Windows peer of 1.4.8 or newer using the magnifier or exclude-from-capture implementation.
bool allowDisplaySwitchInPrivacyMode(const PeerInfo& peer, const std::string& implKey);

// The toolbar's default test for the virtual-display menu: an installed Windows peer with a
// virtual display driver.
bool showVirtualDisplayMenu(FFI& ffi);

}  // namespace tarnwick::app::models
