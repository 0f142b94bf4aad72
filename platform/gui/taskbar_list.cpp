/*
 * Shows or hides a window's taskbar button by forwarding to setTaskbarButton; it keeps no state,
 * and create() gives null without a Qt GUI application.
 */
#include "platform/gui/taskbar_list.h"

#include <QGuiApplication>

#include "platform/gui/window.h"

namespace tarnwick::platform::gui {

std::unique_ptr<TaskbarList> TaskbarList::create() {
  if (!QGuiApplication::instance()) return nullptr;
  return std::make_unique<TaskbarList>();
}

bool TaskbarList::deleteTab(WindowHandle window) { return setTaskbarButton(window, false); }
bool TaskbarList::addTab(WindowHandle window) { return setTaskbarButton(window, true); }

}  // namespace tarnwick::platform::gui
