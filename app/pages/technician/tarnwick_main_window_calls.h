#pragma once
// The technician app's main window answers the session windows' product requests
// (recovery, dropped files, File Transfer) with the live console's client.
#include "app/window/main_window_handler.h"

namespace tarnwick::app {

class WindowContext;

// The requests' arguments and answers travel as JSON texts.
WindowContext::WindowCalls tarnwickMainWindowCalls(WindowContext& instance);

}  // namespace tarnwick::app
