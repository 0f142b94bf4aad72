#pragma once
// The foreground window and the right of another process to take it.
#include <sys/types.h>

#include "platform/gui/window_handle.h"

namespace tarnwick::platform::gui {

// Raises and activates the window; false for an invalid handle.
bool setForegroundWindow(WindowHandle window);
// The window last brought to the foreground by this process, while it lives.
WindowHandle foregroundWindow();
// Lets the process `pid` take the foreground. The desktop here lets any process
// raise its own windows, so this only records the grant.
bool allowSetForegroundWindow(pid_t pid);
pid_t lastForegroundGrantForTesting();

}  // namespace tarnwick::platform::gui
