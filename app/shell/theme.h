#pragma once
// The two looks of every window (light and dark) and the window's theme mode.
// Each window builds its themes once, at first use, and follows the mode on its
// own: the main window by its own choice, sub-windows through the "theme" event.
//
// The theme rule, which every widget follows:
//  1. The theme's palette is the application's palette (applyThemePalette, called by every
//     window's rebuild). A widget made later, a dialog, a menu or a picker inherits it; nobody
//     sets a palette of their own from a theme's colours.
//  2. Icons of the shipped SVGs are themedIcon / ThemedIconLabel (themed_icon.h): they take
//     their ink from the palette each time they are painted. Never tint a pixmap once.
//  3. A style sheet names palette roles (`palette(window-text)`, `palette(base)`, ...), or is
//     made from the ThemeData by setThemedStyleSheet, which the window's rebuild runs again.
//     A colour written into a sheet at build time stays in the old theme after a switch.
//  4. A disabled control must look disabled: the palette's Disabled group dims text and ink,
//     and a sheet that colours a control gives its :disabled state too.
// A window switched to a theme then draws exactly as the same window started in it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QMargins>
#include <QPalette>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/shell/future.h"
#include "app/shell/reactive.h"
#include "app/shell/shell_core.h"
#include "app/shell/theme_extensions.h"

namespace tarnwick::app {

class ShellContext;

enum class ThemeMode { light, dark, system };
enum class Brightness { light, dark };

// "light", "dark" or "system".
std::string toShortString(ThemeMode mode);
// "ThemeMode.<value>".
std::string enumName(ThemeMode v);
// The part of an enumeration's text form ("ThemeMode.dark") after its last ".".
std::string toShortString(const std::string& enumText);

struct ScrollbarTheme {
  double thickness = 6;
  double crossAxisMargin = 4;
  Argb thumbDragged = 0;
  Argb thumbHovered = 0;
  Argb thumbIdle = 0;
  // Dragging wins over hovering.
  Argb thumbColor(bool dragged, bool hovered) const;
};

struct TextStyle {
  double size = 14;
  Argb color = 0xDD000000;
  double height = 0;  // line height factor; 0 for the toolkit's default
  bool bold = false;
};

struct ButtonStyle {
  Argb background = 0;
  Argb foreground = 0;
  Argb disabledForeground = 0;
  Argb disabledBackground = 0;
  Argb border = 0;
  double borderWidth = 0;
  double radius = 8;
};

struct ThemeData {
  Brightness brightness = Brightness::light;
  // Colour scheme.
  Argb primary = 0, onPrimary = 0, secondary = 0, onSecondary = 0, error = 0, onError = 0;
  Argb surface = 0, onSurface = 0, background = 0, onBackground = 0;
  Argb scaffoldBackground = 0, dialogBackground = 0, cardColor = 0, hoverColor = 0, hintColor = 0;
  double dialogElevation = 15, dialogRadius = 18;
  Argb dialogBorder = 0;
  Argb inputFill = 0;
  // A panel that warns (a share of a whole group): its ground and its text.
  Argb errorContainer = 0, onErrorContainer = 0;
  double inputRadius = 8;
  TextStyle titleLarge, titleSmall, bodyMedium, bodySmall, labelLarge;
  ButtonStyle textButton, elevatedButton, outlinedButton;
  double checkboxRadius = 5, listTileRadius = 5, splashRadius = 0;
  Argb tabBarLabel = 0;
  int tooltipWaitMs = 1500;
  ScrollbarTheme scrollbar;
  Argb menuBarBackground = 0;
  Argb popupMenuColor = 0, popupMenuBorder = 0;
  double popupMenuRadius = 8;
  ColorThemeExtension color;
  TabbarTheme tabbar;
};

// The two looks as they stand, for a window that has no shell to ask (the Manage Users
// window keeps the one it was opened with).
ThemeData lightThemeData();
ThemeData darkThemeData();

// Qt style sheet that draws the widgets of a window in `theme`; also makes the theme's body
// size the labels' size (useBodyTextSize).
QString styleSheetFor(const ThemeData& theme);
// Labels take the theme's body size unless they were given a size of their own.
void useBodyTextSize(const ThemeData& theme);
// The palette a window draws with in `theme`: its grounds, inks and the dimmed Disabled group.
QPalette themePalette(const ThemeData& theme);
// Makes themePalette(theme) the application's palette, so every widget (made now or later,
// in any window of the process) follows the theme.
void applyThemePalette(const ThemeData& theme);

// The mode a sub-window takes from the core's "theme" event: its "dark" value
// "light" or "dark", anything else system; none when the event has no "dark".
std::optional<ThemeMode> themeModeOfEvent(const std::string& eventJson);
// The stored "theme" preference: "light", "dark", anything else the system's mode.
ThemeMode themeModeOfOption(std::string_view stored);

class MyTheme {
 public:
  explicit MyTheme(ShellContext& ctx);

  const ThemeData& lightTheme();
  const ThemeData& darkTheme();
  static ScrollbarTheme scrollbarTheme();
  static ScrollbarTheme scrollbarThemeDark();

  // Dialog paddings (left, top, right, bottom).
  static QMargins dialogTitlePadding() { return {24, 24, 24, 0}; }
  static QMargins dialogContentPadding(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }
  static QMargins dialogActionsPadding() { return {24, 0, 24, 20}; }
  static QMargins dialogButtonPadding() { return {24, 0, 0, 0}; }

  // The local option "theme": exactly "light" or "dark", else system.
  ThemeMode getThemeModePreference();
  // The preference, with system resolved by the platform's brightness.
  ThemeMode currentThemeMode();
  // The window's app-wide mode, starting at currentThemeMode().
  Reactive<ThemeMode>& mode();
  // The theme the window draws with now.
  const ThemeData& current();
  const ColorThemeExtension& color() { return current().color; }
  const TabbarTheme& tabbar() { return current().tabbar; }

  // Switches the window's mode; the main window also stores and announces it, and
  // answers the core's error when either fails (the window keeps the new mode).
  QCoro::Task<CoreWritten> changeDarkMode(ThemeMode mode);

  // The platform's brightness; the desktop reads it from the system palette.
  std::function<Brightness()> platformBrightness;

 private:
  ShellContext& ctx_;
  std::unique_ptr<ThemeData> light_, dark_;
  std::unique_ptr<Reactive<ThemeMode>> mode_;
};

}  // namespace tarnwick::app
