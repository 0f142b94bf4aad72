#pragma once
// Window classes: a name, a window procedure and the class icon, registered once per
// process and looked up by name when a window is created.
#include <optional>
#include <string>

#include "platform/gui/message.h"

namespace tarnwick::platform::gui {

struct WindowClass {
  std::string name;
  WindowProcedure procedure = nullptr;
  // Path of an icon file; empty uses the program's built-in icon.
  std::string iconPath;
};

// False when the name is empty, already registered or has no procedure.
bool registerWindowClass(const WindowClass& windowClass);
// False when the class is unknown.
bool unregisterWindowClass(const std::string& name);
std::optional<WindowClass> findWindowClass(const std::string& name);

// The program's own icon (an icon file), which every window without a class icon shows;
// an empty path keeps the one it has.
void setProgramIcon(const std::string& iconPath);

}  // namespace tarnwick::platform::gui
