/*
 * Reads and moves the mouse cursor through Qt. Both calls first check for an application object
 * and a primary screen, and report failure without them.
 */
#include "platform/gui/cursor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace tarnwick::platform::gui {

std::optional<Point> cursorPosition() {
  if (!QGuiApplication::instance() || !QGuiApplication::primaryScreen()) return std::nullopt;
  auto p = QCursor::pos();
  return Point{p.x(), p.y()};
}

bool setCursorPosition(Point position) {
  if (!QGuiApplication::instance() || !QGuiApplication::primaryScreen()) return false;
  QCursor::setPos(position.x, position.y);
  return true;
}

}  // namespace tarnwick::platform::gui
