#pragma once
// The camera-view window: one tab per peer whose camera it shows.
#include "app/window/window_kinds.h"

namespace tarnwick::app {

class WindowPages;

// Builds the camera-view window into the window's root.
void buildViewCameraWindow(WindowPages& window, const EntryDecision& decision);

}  // namespace tarnwick::app
