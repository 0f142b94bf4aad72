#pragma once
// Colours made from texts: a hash colour for avatars and tiles, and tag colours
// that avoid those already given.
#include <optional>

#include <QPixmap>
#include <string>
#include <vector>

#include "app/shell/theme_extensions.h"

namespace tarnwick::app {

// A colour hashed from `text` (UTF-8), with bit 15 always clear and `alpha` as opacity.
Argb str2color(const std::string& text, int alpha = 255);
// A tag colour for `name`: a named palette colour, else a hashed one that `existing`
// does not hold yet.
Argb str2color2(const std::string& name, const std::vector<Argb>& existing = {});

// A vector icon painted entirely in `color` (source-in); unchanged for none.
QPixmap svgColor(const QPixmap& icon, std::optional<Argb> color);
// None (the default colour) when enabled; else the large-title colour at 60 %.
std::optional<Argb> disabledTextColor(std::optional<Argb> titleLargeColor, bool enabled);

}  // namespace tarnwick::app
