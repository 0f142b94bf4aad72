#pragma once
// The shell's taskbar list: removes or restores a window's taskbar button.
#include <memory>

#include "platform/gui/window_handle.h"

namespace tarnwick::platform::gui {

class TaskbarList {
 public:
  // None when the desktop offers no taskbar service.
  static std::unique_ptr<TaskbarList> create();
  bool deleteTab(WindowHandle window);
  bool addTab(WindowHandle window);
};

}  // namespace tarnwick::platform::gui
