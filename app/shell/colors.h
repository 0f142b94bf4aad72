#pragma once
// Colours made from texts: a hash colour for avatars and tiles, and tag colours
// that avoid those already given.
#include <optional>

#include <QColor>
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

// What a translucent `colour` shows as over `ground` (an identity colour at half strength over
// the page, say).
QColor blendOver(const QColor& colour, const QColor& ground);
// The ink, near-black or white, that reads best on the opaque `ground`: the text and picture
// on a peer's identity colour, which is a pastel on a light page and deep on a dark one.
QColor inkOn(const QColor& ground);

// A vector icon painted entirely in `color` (source-in); unchanged for none.
QPixmap svgColor(const QPixmap& icon, std::optional<Argb> color);
// None (the default colour) when enabled; else the large-title colour at 60 %.
std::optional<Argb> disabledTextColor(std::optional<Argb> titleLargeColor, bool enabled);

}  // namespace tarnwick::app
