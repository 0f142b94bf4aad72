#pragma once
// The main window: its tab page with the Home tab.

namespace tarnwick::app {

class WindowPages;

// Fills the main window with its tab page, or with the notice when its core could not be opened.
void buildMainWindow(WindowPages& window);

}  // namespace tarnwick::app
