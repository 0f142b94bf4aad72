#pragma once
// The kinds of window an engine instance can be, and what its entry arguments decided about it:
// the window's kind, its id and start object, as the pages of that kind are built from.
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell_context.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

// The kinds of sub-window, by the number the start object carries.
enum class WindowType { main = 0, remoteDesktop = 1, fileTransfer = 2, viewCamera = 3, portForward = 4, terminal = 5, unknown };
WindowType windowTypeFromInt(long long type);
int windowTypeIndex(WindowType type);

enum class EntryKind {
  main,            // the main window
  connectionManager,
  install,
  manageUsers,
  multiWindow,     // a session window of one of the five kinds
  nothing,         // a sub-window start that builds no view
};

struct EntryDecision {
  EntryKind kind = EntryKind::main;
  DesktopType processKind = DesktopType::none;
  std::string appType;                 // as the core binding is told
  std::optional<int> windowId;         // sub-windows only
  WindowType windowType = WindowType::unknown;
  base::Json start = base::Json::object();  // the start object, with "windowId" added
  bool dark = false;                   // manage-users window only
  std::vector<std::string> bootArgs;   // the arguments as received
  std::string problem;                 // why a sub-window start builds nothing, for the debug output
};

// The app type of each session window kind, as the core binding is told.
std::string appTypeOf(WindowType type);

}  // namespace tarnwick::app
