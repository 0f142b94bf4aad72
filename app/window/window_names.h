#pragma once
// The names windows and session tabs show: "Remote Desktop - Tarnwick Viewer",
// "Front Desk · Monitor 2", "Office@srv-07".
#include <optional>
#include <string>

#include "app/window/window_kinds.h"

namespace tarnwick::app {

class WindowContext;

// The app's name for people: "Tarnwick Viewer" in the technician app.
std::string displayAppName(const std::string& appName);
// The title of a window of a kind (this window's own kind without an override).
std::string getWindowName(WindowContext& instance, std::optional<WindowType> overrideType = std::nullopt);
// The title of a session window of a peer.
std::string getWindowNameWithId(WindowContext& instance, const std::string& peer,
                                std::optional<WindowType> overrideType = std::nullopt);
// The name of a peer's tab; never fails.
std::string getDesktopTabLabel(WindowContext& instance, const std::string& key, const std::string& fallback);
// The label session strips show: the tab label with the peer's alias as fallback.
std::string tablabelGetter(WindowContext& instance, const std::string& key);

// The display a tab key names with "tarnwick-monitor=<n>"; -1 without one.
int monitorOfKey(const std::string& key);

}  // namespace tarnwick::app
