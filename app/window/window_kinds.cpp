/*
 * Converts window kinds from and to the numbers that start objects carry, and into the app type
 * the core is told.
 */
#include "app/window/window_kinds.h"

namespace tarnwick::app {

WindowType windowTypeFromInt(long long type) {
  if (type < 0 || type > 5) return WindowType::unknown;
  return static_cast<WindowType>(type);
}

// Unknown is 6 in the enum but goes out as -1, which windowTypeFromInt reads back as unknown.
int windowTypeIndex(WindowType type) { return type == WindowType::unknown ? -1 : static_cast<int>(type); }

std::string appTypeOf(WindowType type) {
  switch (type) {
    case WindowType::remoteDesktop: return "remote";
    case WindowType::fileTransfer: return "file transfer";
    case WindowType::viewCamera: return "view camera";
    case WindowType::portForward: return "port forward";
    case WindowType::terminal: return "terminal";
    default: return "";
  }
}

}  // namespace tarnwick::app
