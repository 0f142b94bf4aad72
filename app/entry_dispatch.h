#pragma once
// Which kind of window an engine instance is, read from its entry arguments: the
// runner's first window (process arguments, then the core's strings) or a sub-window
// that the multi-window service started with "multi_window", its id and a start object.
#include <optional>
#include <string>
#include <vector>

#include "app/common/shell_context.h"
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

EntryDecision dispatchEntry(const std::vector<std::string>& arguments);

// The app type of each session window kind, as the core binding is told.
std::string appTypeOf(WindowType type);

}  // namespace tarnwick::app
