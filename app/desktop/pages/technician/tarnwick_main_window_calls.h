#pragma once
// The technician app's main window answers the session windows' product requests
// (recovery, dropped files, File Transfer) with the live console's client.
#include "app/desktop/windows/main_window_handler.h"

namespace tarnwick::app {

class UiInstance;

// The requests' arguments and answers travel as JSON texts.
UiInstance::WindowCalls tarnwickMainWindowCalls(UiInstance& instance);

}  // namespace tarnwick::app
