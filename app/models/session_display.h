#pragma once
// Choosing which of the peer's displays a session tab shows, and refreshing its video.
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/window/screens.h"

namespace tarnwick::app::models {

class FFI;

// Shows the display (-1: all) in the session's own tab; with `recordSelection` the tab
// remembers it (and a pending restore is dropped), with `updateCursorPos` the cursor follows.
void openMonitorInTheSameTab(int display, FFI& ffi, bool recordSelection = true, bool updateCursorPos = true);
// Asks the core for fresh video of every display while all are shown, else of the current one.
QCoro::Task<void> sessionRefreshVideo(FFI& ffi);
// Asks the main window to show the peer's display in a tab or window of its own.
void openMonitorInNewTabOrWindow(FFI& ffi, int display, const std::string& peerId, std::optional<ScreenRect> screen);

}  // namespace tarnwick::app::models
