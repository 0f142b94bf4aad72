#pragma once
// The core's app-wide events that every sub-window follows: "theme" switches the
// window's theme mode and "language" its texts; both rebuild all windows.
namespace tarnwick::app {

class PlatformFFI;
class ShellContext;

// Registers the "theme" and "language" handlers (the event name as handler name,
// without replacing one already there). Sub-windows only: the main window makes
// these changes itself.
void registerShellEventHandlers(PlatformFFI& ffi, ShellContext& ctx);

}  // namespace tarnwick::app
