#pragma once
// The program's own colours carried by each theme: the palette and the tab-bar
// colours. Both interpolate so they follow an animated change of theme.
#include <cstdint>

namespace tarnwick::app {

using Argb = std::uint32_t;

// Each channel moved linearly, as the toolkit interpolates colours.
Argb lerpColor(Argb a, Argb b, double t);

class ThemeExtension {
 public:
  virtual ~ThemeExtension() = default;
  bool operator==(const ThemeExtension&) const = default;
};

class ColorThemeExtension final : public ThemeExtension {
 public:
  Argb windowBorder = 0;
  Argb fieldBorder = 0;
  Argb toolbarBorder = 0;
  Argb selectionHighlight = 0;
  Argb dragHandle = 0;
  Argb toolbarShadow = 0;
  Argb errorBannerFill = 0;
  Argb ownMark = 0;
  Argb toastFill = 0;
  Argb toastInk = 0;
  Argb toolbarDivider = 0;

  static const ColorThemeExtension& light();
  static const ColorThemeExtension& dark();
  // This extension unchanged when `other` is absent or of another class.
  ColorThemeExtension lerp(const ThemeExtension* other, double t) const;
  bool operator==(const ColorThemeExtension&) const = default;
};

class TabbarTheme final : public ThemeExtension {
 public:
  Argb activeTabIcon = 0;
  Argb inactiveTabIcon = 0;
  Argb activeLabel = 0;
  Argb inactiveLabel = 0;
  Argb activeGlyph = 0;
  Argb inactiveGlyph = 0;
  Argb separator = 0;
  Argb captionHover = 0;
  Argb closeHover = 0;
  Argb activeTabFill = 0;

  static const TabbarTheme& light();
  static const TabbarTheme& dark();
  TabbarTheme lerp(const ThemeExtension* other, double t) const;
  bool operator==(const TabbarTheme&) const = default;
};

}  // namespace tarnwick::app
