/*
 * Checks the path from a stored theme choice to what widgets draw: option text becomes a mode, a
 * mode picks a theme's data, and that data becomes a style sheet and an application palette. The
 * mode tests work against a fake core whose stored options, write error and announced themes can
 * be set or read back. The drawing tests render widgets and icons to images and compare pixel
 * lightness or alpha, so they hold whatever the font or exact glyph shapes. The rest pins colour
 * values, blending between themes and the colours derived from strings. Palette and label font
 * belong to the application and outlive a test, so each drawing test applies its theme first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/shell/colors.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/images.h"
#include "app/shell/themed_icon.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// The match is case-sensitive: "Light" and "DARK" fall through to system just as an empty value
// does.
TEST(ShellTheme, PreferenceIsSystemUnlessExactlyLightOrDark) {
  struct Case {
    const char* stored;
    ThemeMode mode;
  } cases[] = {{"light", ThemeMode::light}, {"dark", ThemeMode::dark},     {"Light", ThemeMode::system},
               {"system", ThemeMode::system}, {"", ThemeMode::system},     {"DARK", ThemeMode::system}};
  for (const auto& c : cases) {
    // A fresh environment for each row, because a window's theme keeps its mode and built data
    // once they are made.
    ShellTestEnv env;
    env.core.localOptions["theme"] = c.stored;
    EXPECT_EQ(env.ctx.theme().getThemeModePreference(), c.mode) << c.stored;
  }
}

// The brightness source is replaced by a lambda, so the result does not depend on the desktop the
// test runs on.
TEST(ShellTheme, SystemModeFollowsThePlatformBrightness) {
  ShellTestEnv env;
  auto& theme = env.ctx.theme();
  theme.platformBrightness = [] { return Brightness::dark; };
  EXPECT_EQ(theme.currentThemeMode(), ThemeMode::dark);
  // This call also creates the window's mode, seeded with dark and kept from then on. The checks
  // below therefore ask currentThemeMode(), which works the answer out anew each time.
  EXPECT_EQ(theme.current().brightness, Brightness::dark);
  theme.platformBrightness = [] { return Brightness::light; };
  EXPECT_EQ(theme.currentThemeMode(), ThemeMode::light);
  // The platform still reports light here, so a dark result shows that a stored choice outranks
  // it.
  env.core.localOptions["theme"] = "dark";
  EXPECT_EQ(theme.currentThemeMode(), ThemeMode::dark);
}

// Choosing system stores an empty value in the standard client and the word "system" in a custom
// one; light and dark are stored as they are in both.
TEST(ShellTheme, MainWindowStoresTheChoiceAndTellsTheCore) {
  struct Case {
    bool custom;
    ThemeMode mode;
    const char* stored;
  } cases[] = {{false, ThemeMode::system, ""},
               {true, ThemeMode::system, "system"},
               {false, ThemeMode::light, "light"},
               {true, ThemeMode::dark, "dark"}};
  for (const auto& c : cases) {
    ShellTestEnv env;
    env.core.customClient = c.custom;
    auto& theme = env.ctx.theme();
    // waitFor runs the event loop until the coroutine has finished, so the checks below see its
    // final state.
    EXPECT_TRUE(QCoro::waitFor(theme.changeDarkMode(c.mode)).has_value());
    EXPECT_EQ(theme.mode().get(), c.mode);
    EXPECT_EQ(env.core.localOptions["theme"], c.stored);
    // The core is told the short name even where the stored value is empty: the first row stores
    // "" but announces "system".
    EXPECT_EQ(env.core.changedThemes, std::vector<std::string>{toShortString(c.mode)});
    EXPECT_EQ(theme.getThemeModePreference(), c.mode);
  }
}

// The write error stops changeDarkMode between its two calls to the core: the mode has already
// changed, while the announcement is not reached.
TEST(ShellTheme, AChoiceTheCoreDoesNotStoreIsReportedAndNotAnnounced) {
  ShellTestEnv env;
  env.core.localOptions["theme"] = "light";
  env.core.writeError = "the store is read-only";
  auto& theme = env.ctx.theme();
  const auto done = QCoro::waitFor(theme.changeDarkMode(ThemeMode::dark));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "the store is read-only");
  EXPECT_EQ(theme.mode().get(), ThemeMode::dark);  // the window still shows the choice
  EXPECT_EQ(env.core.localOptions["theme"], "light");
  EXPECT_TRUE(env.core.changedThemes.empty());
}

// A window that is not the main one returns right after setting its mode. The stored "light" is
// there to show that choosing dark leaves it alone.
TEST(ShellTheme, SubWindowsOnlySwitchTheirOwnMode) {
  ShellTestEnv env;
  env.ctx.desktopType = DesktopType::remote;
  env.core.localOptions["theme"] = "light";
  auto& theme = env.ctx.theme();
  QCoro::waitFor(theme.changeDarkMode(ThemeMode::dark));
  EXPECT_EQ(theme.mode().get(), ThemeMode::dark);
  EXPECT_EQ(theme.current().color, ColorThemeExtension::dark());
  EXPECT_EQ(env.core.localOptions["theme"], "light");
  EXPECT_TRUE(env.core.changedThemes.empty());
}

// The darkest and the lightest opaque pixel of an image, by lightness.
std::pair<int, int> inkRange(const QImage& image) {
  // Both start outside the lightness range of 0 to 255, so the first opaque pixel replaces them.
  // An image without one gives {256, -1}.
  int low = 256, high = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Skips the soft edges of glyphs and icons, whose blended pixels would blur the range. The
      // light theme's ink has alpha 0xDD, which is 221, and so still counts.
      if (c.alpha() < 200) continue;
      low = std::min(low, c.lightness());
      high = std::max(high, c.lightness());
    }
  return {low, high};
}

TEST(ShellTheme, TheAppPaletteIsTheThemesAndIconsTakeItWhenPainted) {
  ShellTestEnv env;
  setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
  const QIcon icon = themedAssetIcon("settings");  // made once, before either switch
  ASSERT_FALSE(icon.isNull());
  applyThemePalette(darkThemeData());
  QWidget later;  // made after the switch: inherits the dark ground and ink
  EXPECT_EQ(later.palette().color(QPalette::Window), QColor::fromRgba(darkThemeData().scaffoldBackground));
  // The darkest opaque pixel is above 200, so all the opaque ink is light, not just part of it.
  EXPECT_GT(inkRange(icon.pixmap(24, 24).toImage()).first, 200);  // light ink on the dark ground
  applyThemePalette(lightThemeData());
  EXPECT_LT(inkRange(icon.pixmap(24, 24).toImage()).second, 60);  // the same icon, now dark ink
  // Disabled is dimmed, in the palette and in the icon.
  const QPalette p = QApplication::palette();
  // The palette gives disabled text alpha 0x61, which is 97 of 255.
  EXPECT_LT(p.color(QPalette::Disabled, QPalette::WindowText).alpha(), 128);
  const QImage disabled = icon.pixmap(24, 24, QIcon::Disabled).toImage();
  // Measured by alpha rather than with inkRange, which would skip the faint pixels this check is
  // about.
  int strongest = 0;
  for (int y = 0; y < disabled.height(); ++y)
    for (int x = 0; x < disabled.width(); ++x) strongest = std::max(strongest, disabled.pixelColor(x, y).alpha());
  EXPECT_LT(strongest, 160);
}

// Each pair carries the same text, so the glyphs cover the same pixels and a difference in
// strength comes from the state alone.
TEST(ShellTheme, ADisabledOutlinedButtonOrLabelLosesItsInk) {
  for (const ThemeData& theme : {lightThemeData(), darkThemeData()}) {
    ShellTestEnv env;
    applyThemePalette(theme);
    QWidget window;
    window.setStyleSheet(styleSheetFor(theme));
    auto* on = new QPushButton("Run without install", &window);
    auto* off = new QPushButton("Run without install", &window);
    for (auto* b : {on, off}) b->setProperty("outlined", true);
    off->setEnabled(false);
    auto* label = new QLabel("Log in via one-time email", &window);
    auto* dimmed = new QLabel("Log in via one-time email", &window);
    dimmed->setEnabled(false);
    window.resize(400, 200);
    // The window is never shown, so the style sheet is made to take effect here before the widgets
    // are drawn.
    window.ensurePolished();
    for (QWidget* w : {static_cast<QWidget*>(on), static_cast<QWidget*>(off), static_cast<QWidget*>(label),
                       static_cast<QWidget*>(dimmed)})
      w->ensurePolished();
    const bool dark = theme.brightness == Brightness::dark;
    auto ink = [dark](QWidget* w) {
      // Each widget is grabbed by itself, since no layout places them and they lie on top of one
      // another in the window.
      const auto [low, high] = inkRange(w->grab().toImage());
      return dark ? high : 255 - low;  // how far the strongest text pixel stands from the ground
    };
    // Strength runs from 0 to 255. By alpha alone, black on white at 0xDD gives 221 and at 0x61
    // gives 97, well over the 40 asked for.
    EXPECT_GT(ink(on) - ink(off), 40) << (dark ? "dark" : "light");
    EXPECT_GT(ink(label) - ink(dimmed), 40) << (dark ? "dark" : "light");
  }
}

// A disabled filled button (Save with nothing to save) beside an enabled outlined one (Cancel):
// its text must stand visibly fainter, or it reads as a second button that works.
TEST(ShellTheme, ADisabledFilledButtonIsFainterThanAnEnabledOutlinedOne) {
  for (const ThemeData& theme : {lightThemeData(), darkThemeData()}) {
    ShellTestEnv env;
    applyThemePalette(theme);
    QWidget window;  // a dialog's ground, which the buttons draw over
    window.setProperty("dialogFrame", true);
    window.setAttribute(Qt::WA_StyledBackground);
    window.setStyleSheet(styleSheetFor(theme));
    auto* cancel = new QPushButton("Cancel", &window);
    cancel->setProperty("outlined", true);
    // Labelled like the other button on purpose, so that both draw the same glyphs and only their
    // styling is compared.
    auto* save = new QPushButton("Cancel", &window);
    save->setEnabled(false);
    window.resize(300, 100);
    // Placed apart, because the grab below cuts each button out of the window and an overlap would
    // mix their ink.
    cancel->setGeometry(20, 20, 100, 30);
    save->setGeometry(160, 20, 100, 30);
    const bool dark = theme.brightness == Brightness::dark;
    auto ink = [&](QWidget* w) {
      // Grabs the window's area rather than the button, so that the translucent disabled fill is
      // blended with the dialog's ground as a user sees it.
      const auto [low, high] = inkRange(window.grab(w->geometry()).toImage());
      return dark ? high : 255 - low;  // how far the strongest text pixel stands from the ground
    };
    EXPECT_GT(ink(cancel) - ink(save), 40) << (dark ? "dark" : "light");
  }
}

TEST(ShellTheme, BothThemesCarryTheirExtensions) {
  ShellTestEnv env;
  auto& theme = env.ctx.theme();
  // Compares addresses, not values: two calls must hand out the same object.
  EXPECT_EQ(&theme.lightTheme(), &theme.lightTheme());  // built once per window
  EXPECT_EQ(theme.lightTheme().color.toastFill, 0x99000000u);
  EXPECT_EQ(theme.lightTheme().tabbar.inactiveTabIcon, 0xFFA2CBF1u);
  EXPECT_EQ(theme.darkTheme().color.toolbarBorder, 0x3DFFFFFFu);
  EXPECT_EQ(theme.darkTheme().tabbar.activeTabFill, 0x42000000u);
  EXPECT_EQ(theme.darkTheme().dialogBackground, 0xFF18191Eu);
  EXPECT_EQ(theme.lightTheme().secondary, 0xFF0071FFu);
  const auto dark = theme.darkTheme().scrollbar;
  // Dragged and hovered at once gives the dragged colour.
  EXPECT_EQ(dark.thumbColor(true, true), 0xFFF5F5F5u);
  EXPECT_EQ(dark.thumbColor(false, true), 0xFFE0E0E0u);
  EXPECT_EQ(theme.lightTheme().scrollbar.thumbColor(false, false), 0xFF9E9E9Eu);
}

// A missing partner or one of another extension type leaves the theme as it is; otherwise 0 gives
// the theme itself and 1 the partner.
TEST(ShellThemeExtensions, LerpKeepsItselfForOthersAndReachesBothEnds) {
  const auto& light = ColorThemeExtension::light();
  const auto& dark = ColorThemeExtension::dark();
  EXPECT_EQ(light.lerp(nullptr, 0.5), light);
  EXPECT_EQ(light.lerp(&TabbarTheme::dark(), 0.5), light);
  EXPECT_EQ(TabbarTheme::light().lerp(&dark, 0.5), TabbarTheme::light());
  EXPECT_EQ(light.lerp(&dark, 0), light);
  EXPECT_EQ(light.lerp(&dark, 1), dark);
  EXPECT_EQ(TabbarTheme::light().lerp(&TabbarTheme::dark(), 1), TabbarTheme::dark());
  // Halfway between 0 and 255 is 127.5, which rounds up to 128, or 0x80, in each colour channel.
  EXPECT_EQ(lerpColor(0xFF000000, 0xFFFFFFFF, 0.5), 0xFF808080u);
}

TEST(ShellColors, Str2ColorHashesUtf16AndNeverSetsBit15) {
  EXPECT_EQ(str2color(""), 0xFF000000u);
  // The second argument becomes the alpha byte: 127 is 0x7F, and it is 255 when left out.
  EXPECT_EQ(str2color("", 127), 0x7F000000u);
  EXPECT_EQ(str2color("a"), 0xFF000061u);
  EXPECT_EQ(str2color("ab", 175), 0xAF000C21u);  // 97 * 31 + 98
  EXPECT_EQ(str2color("é"), 0xFF0000E9u);          // one UTF-16 unit, not two bytes
  for (const char* s : {"12345678Windows", "google", "zz", "Mac OS", "ÿÿÿÿ"}) {
    EXPECT_EQ(str2color(s) & 0x8000u, 0u) << s;
  }
}

TEST(ShellColors, Str2Color2PicksNamedThenHashedThenFreeColours) {
  constexpr Argb red = 0xFFF44336, green = 0xFF4CAF50, orange = 0xFFFF9800;
  EXPECT_EQ(str2color2("Red"), red);
  EXPECT_EQ(str2color2("Yellow"), 0xFFFFEB3Bu);
  EXPECT_EQ(str2color2("ab"), orange);  // (97 + 98) % 12 == 3
  // With the hashed colour taken, the search starts over at the head of the list, where red
  // stands, and not at the next entry.
  EXPECT_EQ(str2color2("ab", {orange}), red);
  EXPECT_EQ(str2color2("ab", {red, orange}), green);
  std::vector<Argb> all{0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800, 0xFF9C27B0, 0xFF9E9E9E,
                        0xFF00BCD4, 0xFFCDDC39, 0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548};
  // With all twelve colours taken there is no free one, so the hashed colour is used again.
  EXPECT_EQ(str2color2("ab", all), orange);
}

}  // namespace
}  // namespace tarnwick::app
