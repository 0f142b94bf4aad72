#pragma once
// The remote-desktop window's entry view: asks the core to set up its input source, then
// shows the window's tab page with the start parameters.
#include "app/entry_dispatch.h"

namespace tarnwick::app {

class WindowRoot;

void DesktopRemoteScreen(WindowRoot& window, const EntryDecision& decision);

}  // namespace tarnwick::app
