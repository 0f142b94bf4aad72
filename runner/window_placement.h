#pragma once
// Where the first window goes, what it is called, and which mode it opens in.
#include <string>
#include <vector>

#include "platform/gui/geometry.h"

namespace tarnwick::runner {

struct WindowGeometry {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

enum class WindowMode { Main, ConnectionManager, Install };

// Chosen from the first argument alone, by prefix ("--cm-other" is the connection manager).
WindowMode windowModeFor(const std::vector<std::string>& arguments);
std::string windowTitleFor(const std::string& appName, WindowMode mode);
// Connection-manager windows have no taskbar button.
bool showsInTaskbar(WindowMode mode);

// The work area of the monitor nearest `rect` (the primary one as fallback);
// (0, 0, 1280, 984) when no monitor can be read.
platform::gui::Rect MonitorWorkArea(const platform::gui::Rect& rect);
// Keeps the origin inside the work area's top-left and the size within its rest.
WindowGeometry ClampToWorkArea(WindowGeometry geometry, const platform::gui::Rect& workArea);
// 10 from the primary work area's corner, 800 by 600, clamped to fit.
WindowGeometry initialWindowGeometry();

}  // namespace tarnwick::runner
