#pragma once
// The terminal window: one tab per terminal of its peers, in a frame of the theme's colours.
#include "app/window/window_kinds.h"

namespace tarnwick::app {

class WindowPages;

// Builds the terminal window into the window's root.
void buildTerminalWindow(WindowPages& window, const EntryDecision& decision);

}  // namespace tarnwick::app
