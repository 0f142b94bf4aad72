/*
 * Holds the light and dark theme data, turns either into a style sheet and a palette, and decides
 * which one a window uses. A stored option gives the preference, the platform's brightness settles
 * it where the preference is system, and the result seeds the window's reactive mode, from which
 * current() picks the theme. changeDarkMode() sets that mode first and, in the main window, then
 * stores the choice and announces it to the core. The style sheet and palette functions take plain
 * theme data and need no window, but they change settings of the whole application, so a
 * QApplication must exist.
 */
#include "app/shell/theme.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <nlohmann/json.hpp>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

namespace {

constexpr Argb kAccent = 0xFF0071FF;

// Zero stands for "not given" in the trailing arguments: styleSheetFor puts its own colours in
// place of missing disabled ones and draws no border for a width of 0.
ButtonStyle themeButton(Argb bg, Argb fg, double radius, Argb disabledFg = 0, Argb disabledBg = 0, Argb border = 0,
                   double borderWidth = 0) {
  ButtonStyle b;
  b.background = bg;
  b.foreground = fg;
  b.radius = radius;
  b.disabledForeground = disabledFg;
  b.disabledBackground = disabledBg;
  b.border = border;
  b.borderWidth = borderWidth;
  return b;
}

// The order is dragged, hovered, idle. All three have the same type, so the compiler would not
// notice a swap.
ScrollbarTheme scrollbar(Argb dragged, Argb hovered, Argb idle) {
  ScrollbarTheme s;
  s.thumbDragged = dragged;
  s.thumbHovered = hovered;
  s.thumbIdle = idle;
  return s;
}

TextStyle themeText(double size, Argb color, double height = 0, bool bold = false) {
  TextStyle t;
  t.size = size;
  t.color = color;
  t.height = height;
  t.bold = bold;
  return t;
}

// Colours are written as 0xAARRGGBB. The text ink 0xDD000000 is black at 221 of 255, about 87 %,
// so it mixes with the ground behind it.
ThemeData buildLight() {
  ThemeData t;
  t.brightness = Brightness::light;
  t.primary = 0xFF2196F3;
  t.onPrimary = 0xFFFFFFFF;
  t.secondary = kAccent;
  t.onSecondary = 0xFF000000;
  t.error = 0xFFB00020;
  t.errorContainer = 0xFFFFDAD6;
  t.onErrorContainer = 0xFF410002;
  t.onError = 0xFFFFFFFF;
  t.surface = 0xFFFFFFFF;
  t.onSurface = 0xFF000000;
  t.background = 0xFFEFEFF2;
  t.onBackground = 0xFF000000;
  t.scaffoldBackground = 0xFFFFFFFF;
  t.dialogBackground = 0xFFFFFFFF;
  t.cardColor = 0xFFEFEFF2;
  t.hoverColor = 0xFFE0E0E0;
  t.hintColor = 0xFFAAAAAA;
  t.dialogBorder = 0xFFEFEFF2;
  t.inputFill = 0xFFEFEFF2;
  t.titleLarge = themeText(19, 0xDD000000);
  t.titleSmall = themeText(14, 0xDD000000);
  t.bodyMedium = themeText(14, 0xDD000000, 1.25);
  t.bodySmall = themeText(12, 0xDD000000, 1.25);
  t.labelLarge = themeText(16, 0xAA0071FF);
  t.textButton = themeButton(0, kAccent, 18);
  // No disabled colours are given, so the style sheet falls back to black at 0x1F for the fill and
  // at 0x61 for the text, which suit a light ground.
  t.elevatedButton = themeButton(kAccent, 0xFFFFFFFF, 8);
  t.outlinedButton = themeButton(0xFFEFEFF2, 0xDD000000, 8);
  t.tabBarLabel = 0xDD000000;
  t.scrollbar = MyTheme::scrollbarTheme();
  t.menuBarBackground = 0xFFFFFFFF;
  t.popupMenuColor = 0xFFFFFFFF;
  t.popupMenuBorder = 0xFFECECEC;
  t.color = ColorThemeExtension::light();
  t.tabbar = TabbarTheme::light();
  return t;
}

// Sets the same fields as buildLight(); a field added to one needs a value in the other, or the
// themes drift apart.
ThemeData buildDark() {
  ThemeData t;
  t.brightness = Brightness::dark;
  t.primary = 0xFF2196F3;
  t.onPrimary = 0xFF000000;
  t.secondary = kAccent;
  t.onSecondary = 0xFF000000;
  t.error = 0xFFCF6679;
  t.errorContainer = 0xFF93000A;
  t.onErrorContainer = 0xFFFFDAD6;
  t.onError = 0xFF000000;
  t.surface = 0xFF121212;
  t.onSurface = 0xFFFFFFFF;
  t.background = 0xFF24252B;
  t.onBackground = 0xFFFFFFFF;
  t.scaffoldBackground = 0xFF18191E;
  t.dialogBackground = 0xFF18191E;
  t.cardColor = 0xFF24252B;
  t.hoverColor = 0xFF2D2E35;
  t.hintColor = 0xFF8A8A8A;
  t.dialogBorder = 0xFF24252B;
  t.inputFill = 0xFF24252B;
  t.titleLarge = themeText(19, 0xFFFFFFFF);
  t.titleSmall = themeText(14, 0xFFFFFFFF);
  t.bodyMedium = themeText(14, 0xFFFFFFFF, 1.25);
  t.bodySmall = themeText(12, 0xFFFFFFFF, 1.25);
  t.labelLarge = themeText(16, 0xAA0071FF, 0, true);
  t.textButton = themeButton(0, 0xB3FFFFFF, 18, 0xB3FFFFFF);
  // Disabled, its text is as faint as every disabled text (38 %): at 70 % on its faint fill it
  // read as an enabled outlined button beside it.
  t.elevatedButton = themeButton(kAccent, 0xFFFFFFFF, 8, 0x61FFFFFF, 0x1AFFFFFF);
  // The half-pixel border becomes 1px in the style sheet, which writes whole pixels for it.
  t.outlinedButton = themeButton(0xFF24252B, 0xB3FFFFFF, 8, 0xB3FFFFFF, 0, 0x1FFFFFFF, 0.5);
  t.tabBarLabel = 0xB3FFFFFF;
  t.scrollbar = MyTheme::scrollbarThemeDark();
  t.menuBarBackground = 0xFF121212;
  t.popupMenuColor = 0xFF24252B;
  t.popupMenuBorder = 0x3DFFFFFF;
  t.color = ColorThemeExtension::dark();
  t.tabbar = TabbarTheme::dark();
  return t;
}


// Scroll bars drawn by the theme's rules: a rounded thumb `thickness` thick, `crossAxisMargin`
// in from either side, over no track of its own, without arrow buttons. Left to the style, a bar
// under a parent whose sheet made its ground transparent draws a black groove.
QString scrollBarRules(const ScrollbarTheme& s) {
  // Fractions are cut off, as the rules use whole pixels. The bar is the thumb plus a margin on
  // both sides: thickness 6 and margin 3 would make it 12px wide with corners of radius 3.
  const int thickness = static_cast<int>(s.thickness), margin = static_cast<int>(s.crossAxisMargin);
  return QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; border: none; }"
             "QScrollBar:horizontal { background: transparent; height: %1px; margin: 0; border: none; }"
             "QScrollBar::handle { background: %3; border-radius: %4px; }"
             "QScrollBar::handle:vertical { min-height: 24px; margin: 2px %2px; }"
             "QScrollBar::handle:horizontal { min-width: 24px; margin: %2px 2px; }"
             "QScrollBar::handle:hover { background: %5; }"
             "QScrollBar::handle:pressed { background: %6; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
      .arg(thickness + 2 * margin)
      .arg(margin)
      .arg(widget_helpers::cssRgba(s.thumbIdle))
      .arg(thickness / 2)
      .arg(widget_helpers::cssRgba(s.thumbHovered), widget_helpers::cssRgba(s.thumbDragged));
}

// What a disabled control draws, after the rules that colour it: its texts lose most of their
// ink and an outlined button its border, in either theme. Without these, a rule that colours a
// label or an outlined button wins over the disabled state and the control looks active.
QString disabledRules(const ThemeData& t) {
  // Keeps the colour and replaces its alpha with 0x61, 97 of 255 or 38 %: 0xDD000000 becomes
  // 0x61000000 and 0xFFFFFFFF becomes 0x61FFFFFF.
  const Argb dimmed = (t.bodyMedium.color & 0x00FFFFFFu) | 0x61000000u;
  // The outlined rule names both the property and the state, so it outranks the plain outlined
  // rule and the plain disabled rule, each of which names one of them. Its border keeps 0x1F,
  // about 12 %.
  return QStringLiteral(
             "QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled { color: %1; }"
             "QPushButton[outlined=\"true\"]:disabled { color: %1; border-color: %2; }"
             "QLineEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled { color: %1; }")
      .arg(widget_helpers::cssRgba(dimmed), widget_helpers::cssRgba((t.bodyMedium.color & 0x00FFFFFFu) | 0x1F000000u));
}

}  // namespace

std::string toShortString(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return "light";
    case ThemeMode::dark: return "dark";
    case ThemeMode::system: return "system";
  }
  // Reached for a value outside the enumerators; the switch has no default, so a compiler can
  // still warn about a newly added mode.
  return "system";
}

// Tells "no mode given" from "unknown mode": text that is not a JSON object, or has no "dark"
// entry, gives nullopt, while an entry with another value, even a number, gives system.
std::optional<ThemeMode> themeModeOfEvent(const std::string& eventJson) {
  // The last argument turns exceptions off: malformed text yields a discarded value, which is not
  // an object and so fails the next check.
  const auto event = nlohmann::json::parse(eventJson, nullptr, false);
  if (!event.is_object() || !event.contains("dark")) return std::nullopt;
  // The entry must be known to exist here, because operator[] on a const JSON object does not add
  // a missing key and must not be called for one.
  const auto& dark = event["dark"];
  if (dark == "light") return ThemeMode::light;
  if (dark == "dark") return ThemeMode::dark;
  return ThemeMode::system;
}

// Case matters, and an empty or unknown value means system. Unlike an event, a stored option has
// no "nothing given" result.
ThemeMode themeModeOfOption(std::string_view stored) {
  if (stored == "light") return ThemeMode::light;
  if (stored == "dark") return ThemeMode::dark;
  return ThemeMode::system;
}

// Dragging is tested first, since the pointer normally also hovers over the thumb it drags.
Argb ScrollbarTheme::thumbColor(bool dragged, bool hovered) const {
  if (dragged) return thumbDragged;
  if (hovered) return thumbHovered;
  return thumbIdle;
}

// The brightness source is a replaceable function, called each time it is needed. The default one
// judges the application's window colour: a grey of 0x20 has lightness 32 and counts as dark,
// white has 255 and counts as light.
MyTheme::MyTheme(ShellContext& ctx) : ctx_(ctx) {
  platformBrightness = [] {
    const auto window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Brightness::dark : Brightness::light;
  };
}

ScrollbarTheme MyTheme::scrollbarTheme() {
  return scrollbar(0xFF212121, 0xFF616161, 0xFF9E9E9E);
}

ScrollbarTheme MyTheme::scrollbarThemeDark() {
  return scrollbar(0xFFF5F5F5, 0xFFE0E0E0, 0xFF9E9E9E);
}

// These two build a fresh copy on each call and need no window, unlike lightTheme() and
// darkTheme(), which keep theirs.
ThemeData lightThemeData() { return buildLight(); }
ThemeData darkThemeData() { return buildDark(); }

// Built at the first call and kept, so repeated calls return the same object. The reference is
// valid no longer than this MyTheme.
const ThemeData& MyTheme::lightTheme() {
  if (!light_) light_ = std::make_unique<ThemeData>(buildLight());
  return *light_;
}

const ThemeData& MyTheme::darkTheme() {
  if (!dark_) dark_ = std::make_unique<ThemeData>(buildDark());
  return *dark_;
}

// A failed read is logged and treated as system, so callers get a usable mode and need no error
// path.
ThemeMode MyTheme::getThemeModePreference() {
  const auto v = ctx_.core().mainGetLocalOption("theme");
  if (!v) ctx_.log("theme preference unavailable: " + v.error());  // the system's mode is shown
  return v ? themeModeOfOption(*v) : ThemeMode::system;
}

// Reads the option and the platform on each call and resolves system, so the result is light or
// dark: an empty option on a dark desktop gives dark.
ThemeMode MyTheme::currentThemeMode() {
  const auto pref = getThemeModePreference();
  if (pref != ThemeMode::system) return pref;
  return platformBrightness() == Brightness::light ? ThemeMode::light : ThemeMode::dark;
}

// Created at first use and seeded with the resolved mode, so it starts as light or dark; system
// gets in only through a later set(). The object stays the same, so listeners remain attached, but
// a changed option does not reach it by itself.
Reactive<ThemeMode>& MyTheme::mode() {
  if (!mode_) mode_ = std::make_unique<Reactive<ThemeMode>>(currentThemeMode());
  return *mode_;
}

const ThemeData& MyTheme::current() {
  auto m = mode().get();
  // The mode itself stays system and is resolved on each call, so a change of platform brightness
  // shows at the next one.
  if (m == ThemeMode::system) m = platformBrightness() == Brightness::light ? ThemeMode::light : ThemeMode::dark;
  return m == ThemeMode::dark ? darkTheme() : lightTheme();
}

// The order matters: the window switches at once, then the choice is stored, and the core is told
// last. A caller that gets an error must expect the window to show the new mode already.
QCoro::Task<CoreWritten> MyTheme::changeDarkMode(ThemeMode m) {
  mode().set(m);
  if (ctx_.desktopType != DesktopType::main) co_return CoreWritten{};  // sub-windows follow the "theme" event
  // The value stored for system depends on the client, so it can differ from the short name
  // announced below.
  const std::string stored = m == ThemeMode::system ? defaultOptionTheme(ctx_) : toShortString(m);
  // A failed write ends here, so a theme that was not stored is not announced.
  if (auto done = co_await ctx_.core().mainSetLocalOption("theme", stored); !done) co_return done;
  // The native window frame follows by itself on this platform (updateSystemWindowTheme).
  co_return co_await ctx_.core().mainChangeTheme(toShortString(m));
}

void useBodyTextSize(const ThemeData& t) {
  // An application font of the class, not a style rule: a rule's size would win over every
  // size a label is given on purpose.
  // In points, so that a label may still scale its size by a factor.
  QFont body = QApplication::font();
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, or with one that reports no density, 96 dots per inch is assumed.
  const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
  // Theme sizes are pixels and a point is 1/72 inch: 14 pixels at 96 dpi become 14 * 72 / 96 =
  // 10.5 points.
  body.setPointSizeF(t.bodyMedium.size * 72.0 / dpi);
  // Set only when it differs, since setting an application font makes widgets take up their fonts
  // again, and this runs for every style sheet built.
  if (QApplication::font("QLabel") != body) QApplication::setFont(body, "QLabel");
}

// Does more than return text: it also sets the labels' font and a style sheet attribute for the
// whole application.
QString styleSheetFor(const ThemeData& t) {
  useBodyTextSize(t);
  // What a rule leaves out (a check box's box, a drop-down's field and list) keeps the
  // window's palette, where Qt would otherwise take the application's light one.
  if (!QCoreApplication::testAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles))
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  const auto& eb = t.elevatedButton;
  const auto& ob = t.outlinedButton;
  // The three arg() calls fill 8, 9 and 4 placeholders, each taking the lowest numbers still left:
  // %1 to %8, %9 to %17, %18 to %21. Arguments go by rank, not by position in the text, so
  // dropping a number from the rules, or adding one without its argument, shifts all that follow.
  // A colour of 0 counts as unset where a fallback is given.
  return QStringLiteral(
             "QWidget[dialogFrame=\"true\"] { background: %1; border: 1px solid %2; border-radius: %3px; }"
             "QLabel { color: %4; }"
             "QLabel[role=\"title\"] { font-size: %5px; }"
             "QCheckBox, QRadioButton { color: %4; }"
             "QPushButton { background: %6; color: %7; border: none; border-radius: %8px; padding: 6px 16px; }"
             "QPushButton:disabled { background: %9; color: %10; }"
             "QPushButton[outlined=\"true\"] { background: %11; color: %12; border: %13px solid %14; }"
             "QLineEdit, QPlainTextEdit { background: %15; color: %4; border: 1px solid %16; border-radius: %17px; padding: 4px; }"
             "QComboBox { background: %19; color: %4; border: 1px solid %18; border-radius: %17px; padding: 4px 8px; }"
             "QComboBox::drop-down { border: none; width: 24px; }"
             "QComboBox QAbstractItemView { background: %19; color: %4; border: 1px solid %18; "
             "selection-background-color: %20; selection-color: %21; }")
             .arg(widget_helpers::cssRgba(t.dialogBackground), widget_helpers::cssRgba(t.dialogBorder), QString::number(t.dialogRadius),
           widget_helpers::cssRgba(t.bodyMedium.color), QString::number(t.titleLarge.size),
           widget_helpers::cssRgba(eb.background), widget_helpers::cssRgba(eb.foreground), QString::number(eb.radius))
             .arg(widget_helpers::cssRgba(eb.disabledBackground ? eb.disabledBackground : 0x1F000000),
           widget_helpers::cssRgba(eb.disabledForeground ? eb.disabledForeground : 0x61000000), widget_helpers::cssRgba(ob.background),
           widget_helpers::cssRgba(ob.foreground), QString::number(ob.borderWidth > 0 ? 1 : 0), widget_helpers::cssRgba(ob.border), widget_helpers::cssRgba(t.inputFill),
           widget_helpers::cssRgba(t.inputFill), QString::number(t.inputRadius))
             .arg(widget_helpers::cssRgba(t.hintColor),
                  widget_helpers::cssRgba(t.popupMenuColor ? t.popupMenuColor : t.dialogBackground), widget_helpers::cssRgba(t.primary),
                  widget_helpers::cssRgba(t.onPrimary ? t.onPrimary : 0xFFFFFFFF)) +
         disabledRules(t) + scrollBarRules(t.scrollbar);
}

QPalette themePalette(const ThemeData& t) {
  // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would drop; the
  // light theme's 0xDD ink would turn fully black.
  auto colour = [](Argb c) { return QColor::fromRgba(c); };
  QPalette p;
  // What the style draws by itself (radio dots, check marks, drop-downs, scroll bars, pickers)
  // takes these: in the dark theme a light ink on a dark field, never light on light.
  p.setColor(QPalette::Window, colour(t.scaffoldBackground));
  p.setColor(QPalette::WindowText, colour(t.bodyMedium.color));
  p.setColor(QPalette::Base, colour(t.surface));
  p.setColor(QPalette::AlternateBase, colour(t.cardColor));
  p.setColor(QPalette::Text, colour(t.bodyMedium.color));
  p.setColor(QPalette::Button, colour(t.cardColor));
  p.setColor(QPalette::ButtonText, colour(t.bodyMedium.color));
  p.setColor(QPalette::BrightText, colour(t.onPrimary ? t.onPrimary : 0xFFFFFFFF));
  p.setColor(QPalette::PlaceholderText, colour(t.hintColor));
  p.setColor(QPalette::Highlight, colour(t.primary));
  p.setColor(QPalette::HighlightedText, colour(0xFFFFFFFF));
  p.setColor(QPalette::ToolTipBase, colour(t.popupMenuColor ? t.popupMenuColor : t.dialogBackground));
  p.setColor(QPalette::ToolTipText, colour(t.bodyMedium.color));
  p.setColor(QPalette::Link, colour(t.secondary ? t.secondary : t.primary));
  p.setColor(QPalette::Light, colour(t.hoverColor));
  p.setColor(QPalette::Midlight, colour(t.hoverColor));
  p.setColor(QPalette::Mid, colour(t.hintColor));
  p.setColor(QPalette::Dark, colour(t.hintColor));
  p.setColor(QPalette::Shadow, colour(0xFF000000));
  // Disabled controls keep their grounds and lose most of their ink, in either theme.
  const QColor dimmed = colour((t.bodyMedium.color & 0x00FFFFFFu) | 0x61000000u);
  // Must follow the calls above: setColor without a group writes all groups, so an earlier
  // disabled colour would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
    p.setColor(QPalette::Disabled, role, dimmed);
  // A selection in a disabled control keeps its hue at 38 %: 0xFF2196F3 becomes 0x612196F3.
  p.setColor(QPalette::Disabled, QPalette::Highlight, colour((t.primary & 0x00FFFFFFu) | 0x61000000u));
  return p;
}

void applyThemePalette(const ThemeData& t) {
  const QPalette next = themePalette(t);
  // Skipped when nothing changes, because a new application palette makes widgets update and
  // repaint.
  if (QApplication::palette() != next) QApplication::setPalette(next);
}

// Adds the type name in front, as in "ThemeMode.dark"; the string overload of toShortString below
// takes it off again.
std::string enumName(ThemeMode v) { return "ThemeMode." + toShortString(v); }

// Cuts after the last dot, so "ThemeMode.dark" gives "dark". Text without a dot comes back
// unchanged, and text ending in one gives an empty string.
std::string toShortString(const std::string& enumText) {
  const auto dot = enumText.rfind('.');
  return dot == std::string::npos ? enumText : enumText.substr(dot + 1);
}

}  // namespace tarnwick::app
