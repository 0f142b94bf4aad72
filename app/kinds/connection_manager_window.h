#pragma once
// The connection manager's window: the page of the controlled side's connections.

namespace tarnwick::app {

class WindowPages;

// Start-up of the connection-manager process: the global aggregate, the page, hidden or shown by
// the core's setting "hide_cm", not resizable.
void buildConnectionManagerWindow(WindowPages& owner);

}  // namespace tarnwick::app
