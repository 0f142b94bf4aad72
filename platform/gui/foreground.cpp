/*
 * Brings windows of this process to the front, remembering the last one and the last process
 * granted that right.
 */
#include "platform/gui/foreground.h"

#include <QWidget>

#include "platform/gui/window.h"

namespace tarnwick::platform::gui {
namespace {
WindowHandle foreground;
pid_t lastGrant = 0;
}  // namespace

bool setForegroundWindow(WindowHandle window) {
  auto* widget = widgetForWindow(window);
  if (!widget) return false;
  widget->window()->raise();
  widget->window()->activateWindow();
  // Records the top-level window, even when the handle passed in was that of a child widget.
  foreground = windowForWidget(widget->window());
  return true;
}

WindowHandle foregroundWindow() { return isWindow(foreground) ? foreground : WindowHandle{}; }

bool allowSetForegroundWindow(pid_t pid) {
  if (pid <= 0) return false;
  lastGrant = pid;
  return true;
}

pid_t lastForegroundGrantForTesting() { return lastGrant; }

}  // namespace tarnwick::platform::gui
