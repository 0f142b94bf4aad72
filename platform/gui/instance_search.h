#pragma once
// The top-level window search by class and exact title, across the processes of
// this user, and what another process may ask of a window it found.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/gui/window_handle.h"

namespace tarnwick::platform::gui {

// A window found by the search: one of this process (`local`) or another process's,
// reached through its socket.
struct FoundWindow {
  WindowHandle local;
  std::filesystem::path endpoint;
  pid_t processId = 0;
};

std::optional<FoundWindow> findTopLevelWindow(const std::string& className, const std::string& title);

// The process that owns the window; 0 when it cannot be told.
pid_t windowProcessId(const FoundWindow& window);
// Shows the window in its normal state.
bool showFoundWindow(const FoundWindow& window);
bool bringFoundWindowToForeground(const FoundWindow& window);
// Hands the window a CopyData message with the sender's id and bytes; true once the
// owner has delivered it.
bool sendCopyData(const FoundWindow& window, uint64_t id, const std::string& data);

}  // namespace tarnwick::platform::gui
