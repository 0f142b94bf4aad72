/*
 * Derives colours from texts and from other colours, and paints icons in a given one. Argb values
 * hold alpha in the top byte, then red, green and blue. The functions keep no state, so equal
 * arguments give equal colours.
 */
#include "app/shell/colors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include <QPainter>
#include <QString>

namespace tarnwick::app {

namespace {

// The order matters: str2color2 indexes this table by a sum and searches it from the top, so
// moving an entry changes the colours of existing tags.
constexpr std::array<std::pair<const char*, Argb>, 12> kTagPalette{{
    {"red", 0xFFF44336},
    {"green", 0xFF4CAF50},
    {"blue", 0xFF2196F3},
    {"orange", 0xFFFF9800},
    {"purple", 0xFF9C27B0},
    {"grey", 0xFF9E9E9E},
    {"cyan", 0xFF00BCD4},
    {"lime", 0xFFCDDC39},
    {"teal", 0xFF009688},
    {"pink", 0xFFF48FB1},
    {"indigo", 0xFF3F51B5},
    {"brown", 0xFF795548},
}};
// Kept out of the table, so a tag gets yellow by name and not through the sum or the search.
constexpr Argb kYellow = 0xFFFFEB3B;

bool holds(const std::vector<Argb>& list, Argb c) { return std::find(list.begin(), list.end(), c) != list.end(); }

}  // namespace

QColor blendOver(const QColor& colour, const QColor& ground) {
  const double a = colour.alphaF();
  // Adding 0.5 before the cut rounds to nearest: 200 over 100 at alpha 0.25 gives 125.
  auto mix = [a](int top, int under) { return static_cast<int>(top * a + under * (1 - a) + 0.5); };
  return QColor(mix(colour.red(), ground.red()), mix(colour.green(), ground.green()), mix(colour.blue(), ground.blue()));
}

QColor inkOn(const QColor& ground) {
  auto channel = [](int v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // Relative luminance from linearised channels. Grey 0x9E gives about 0.34, and 0.39 squared is
  // 0.15, above 0.0525 (1.05 * 0.05), so it takes dark ink; the change comes near 0.18.
  const double l = 0.2126 * channel(ground.red()) + 0.7152 * channel(ground.green()) + 0.0722 * channel(ground.blue());
  // Contrast with black is (l + 0.05) / 0.05, with white 1.05 / (l + 0.05): the larger one wins.
  return (l + 0.05) * (l + 0.05) > 0.0525 ? QColor(0x1A, 0x1A, 0x1A) : QColor(Qt::white);
}

Argb str2color(const std::string& text, int alpha) {
  std::uint64_t h = 0;
  // Hashed over UTF-16 code units so that every window and peer sees the same colour.
  for (const QChar c : QString::fromStdString(text)) h = h * 31 + c.unicode();
  // The mask clears bit 15 and drops the higher hash bits. "ab" hashes to 97 * 31 + 98 = 3105,
  // giving 0xFF000C21 at full alpha.
  return static_cast<Argb>((h & 0xFF7FFF) | (static_cast<std::uint64_t>(alpha & 0xFF) << 24));
}

Argb str2color2(const std::string& name, const std::vector<Argb>& existing) {
  const auto q = QString::fromStdString(name);
  const auto lower = q.toLower().toStdString();
  for (const auto& [n, c] : kTagPalette) {
    // A name that is itself a colour wins even when that colour is already in use.
    if (lower == n) return c;
  }
  if (lower == "yellow") return kYellow;
  std::uint64_t sum = 0;
  // Sums the name as typed, not in lower case: "a" is 97, 97 % 12 = 1, green; "A" is 65, which
  // gives 5, grey.
  for (const QChar c : q) sum += c.unicode();
  const Argb candidate = kTagPalette[sum % kTagPalette.size()].second;
  if (!holds(existing, candidate)) return candidate;
  for (const auto& [n, c] : kTagPalette) {
    if (!holds(existing, c)) return c;
  }
  // The whole palette is taken, so a colour has to repeat.
  return candidate;
}

QPixmap svgColor(const QPixmap& icon, std::optional<Argb> color) {
  if (!color || icon.isNull()) return icon;
  QPixmap out = icon;
  // Painting detaches the copy from the shared pixel data, so the caller's icon keeps its colours.
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), QColor::fromRgba(*color));
  return out;
}

std::optional<Argb> disabledTextColor(std::optional<Argb> titleLargeColor, bool enabled) {
  if (enabled || !titleLargeColor) return std::nullopt;
  // Scales the colour's own alpha, rounded: 255 becomes 153, and an already translucent colour
  // gets fainter still.
  const Argb alpha = static_cast<Argb>(((*titleLargeColor >> 24) & 0xFF) * 0.6 + 0.5);
  return (*titleLargeColor & 0x00FFFFFF) | (alpha << 24);
}

}  // namespace tarnwick::app
