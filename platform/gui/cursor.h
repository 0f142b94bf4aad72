#pragma once
// The system mouse cursor position.
#include <optional>

#include "platform/gui/geometry.h"

namespace tarnwick::platform::gui {

// None when there is no desktop to ask.
std::optional<Point> cursorPosition();
bool setCursorPosition(Point position);

}  // namespace tarnwick::platform::gui
