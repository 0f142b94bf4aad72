#pragma once
// The remote-desktop window's entry view: asks the core to set up its input source, then
// shows the window's tab page with the start parameters.
#include "app/window/window_kinds.h"

namespace tarnwick::app {

class WindowPages;

void buildRemoteDesktopWindow(WindowPages& window, const EntryDecision& decision);

}  // namespace tarnwick::app
