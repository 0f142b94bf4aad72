#pragma once
// The local monitors as session windows need them, and the placement of a session window
// that just received a tab: onto a chosen monitor in full screen, or where it was saved.
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "base/json/strict_json.h"

namespace tarnwick::app {

class WindowContext;

struct ScreenRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The monitors of the local desktop (from the window service under Wayland, else the core).
QCoro::Task<std::vector<ScreenRect>> getScreenRectList(WindowContext& instance);
// The core's display list, JSON text of {"x", "y", "w", "h"} objects; the rectangles read
// before a failure (written to `log`).
std::vector<ScreenRect> getScreenListNotWayland(const std::string& displays, std::string* log = nullptr);
QCoro::Task<std::vector<ScreenRect>> getScreenListWayland(WindowContext& instance);
// The "screen_rect" {"l", "t", "r", "b"} of a start object or request; none without one.
std::optional<ScreenRect> parseParamScreenRect(const base::Json& params);
// The main window's answer to "get_screen_list": the monitors' frames as JSON text.
QCoro::Task<std::string> screenListForSubWindows(WindowContext& instance);

// Places this session window after it received a tab for `peer`: a given screen puts it
// there in full screen; a window that had no tab before reopens where it was saved.
void setNewConnectWindowFrame(WindowContext& instance, const std::string& peer, int tabsBefore,
                              std::optional<ScreenRect> screen, std::optional<int> display = std::nullopt);
// Moves this window onto the screen (30 px in, 600 × 400) and turns full screen on 300 ms
// later, unless it is already full screen there.
QCoro::Task<void> tryMoveToScreenAndSetFullscreen(WindowContext& instance, std::optional<ScreenRect> screen);

}  // namespace tarnwick::app
