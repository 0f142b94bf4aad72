#pragma once
// The port-forward window: one tab per forwarded port of its peers.
#include "app/window/window_kinds.h"

namespace tarnwick::app {

class WindowPages;

// Builds the port-forward window into the window's root.
void buildPortForwardWindow(WindowPages& window, const EntryDecision& decision);

}  // namespace tarnwick::app
