#pragma once
// The window layer's rectangles as Qt's, for the plugins that hand them to Qt.
#include <QRect>

#include "platform/gui/geometry.h"

namespace tarnwick::engine::plugins {

inline QRect toQRect(const platform::gui::Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

}  // namespace tarnwick::engine::plugins
