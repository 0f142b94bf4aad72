#pragma once
// The icons of the settings tab list, outlined or filled.
#include <QColor>
#include <QPainter>
#include <QRectF>

#include "app/pages/settings/settings_env.h"

namespace tarnwick::app {

void paintSettingsIcon(QPainter& p, SettingsTabKey key, const QRectF& box, const QColor& color, bool filled);

}  // namespace tarnwick::app
