/*
 * Derives the first window's mode, title and geometry from the arguments and the monitors. The
 * geometry starts from one monitor's work area and is then clamped to the work area found for the
 * proposed rectangle.
 */
#include "runner/window_placement.h"

#include <algorithm>

#include "platform/gui/monitors.h"

namespace tarnwick::runner {


WindowMode windowModeFor(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return WindowMode::Main;
  const auto& first = arguments.front();
  if (first.starts_with("--cm")) return WindowMode::ConnectionManager;
  if (first.starts_with("--install")) return WindowMode::Install;
  return WindowMode::Main;
}

std::string windowTitleFor(const std::string& appName, WindowMode mode) {
  switch (mode) {
    case WindowMode::ConnectionManager: return appName + " - Connection Manager";
    case WindowMode::Install: return appName + " - Install";
    case WindowMode::Main: break;
  }
  return appName;
}

bool showsInTaskbar(WindowMode mode) { return mode != WindowMode::ConnectionManager; }

platform::gui::Rect MonitorWorkArea(const platform::gui::Rect& rect) {
  auto monitor = platform::gui::monitorFromRect(rect, platform::gui::MonitorFallback::Primary);
  if (auto info = platform::gui::monitorInfo(monitor)) return info->workArea;
  return platform::gui::Rect{0, 0, 1280, 984};
}

WindowGeometry ClampToWorkArea(WindowGeometry g, const platform::gui::Rect& workArea) {
  g.x = std::max(g.x, workArea.left);
  g.y = std::max(g.y, workArea.top);
  // The size is measured from the origin already moved above, so the order matters: with x 10 and
  // a right edge of 640, a width of 800 shrinks to 630.
  g.width = std::min(g.width, workArea.right - g.x);
  g.height = std::min(g.height, workArea.bottom - g.y);
  return g;
}

WindowGeometry initialWindowGeometry() {
  auto area = MonitorWorkArea(platform::gui::Rect{0, 0, 0, 0});
  WindowGeometry g{area.left + 10, area.top + 10, 800, 600};
  // The work area is looked up again for the full rectangle, since that may select a different
  // monitor than the empty one at the origin did. With the fallback area of 1280 by 984, 800 by
  // 600 at (10, 10) passes unchanged.
  return ClampToWorkArea(g, MonitorWorkArea(platform::gui::Rect{g.x, g.y, g.x + g.width, g.y + g.height}));
}

}  // namespace tarnwick::runner
