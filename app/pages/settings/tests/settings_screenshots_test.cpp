// Every tab of the settings window in both themes, saved as pictures to look at; the Security
// tab locked and unlocked.
#include <gtest/gtest.h>

#include "app/shell/theme.h"
#include "app/pages/settings/tests/settings_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::SettingsFixture;
using K = SettingsTabKey;

// For "settings_about_dark" this gives the screenshot directory, a slash and
// "settings_about_dark.png".
QString shot(const std::string& name) {
  return QString(TARNWICK_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png";
}

struct SettingsScreenshots : ::testing::TestWithParam<ThemeMode> {
  // Keeps the light and dark runs from writing over each other's pictures.
  std::string suffix() const { return GetParam() == ThemeMode::dark ? "_dark" : "_light"; }
  // A window dressed in the theme with a page on `tab` and some stored values to show.
  void dress(SettingsFixture& f) {
    // The mode is set first, because the style sheet below is built from whichever theme is
    // current at that moment.
    f.shell.ctx.theme().mode().set(GetParam());
    QWidget* root = f.shell.makeWindow(1100, 900);
    root->setStyleSheet(styleSheetFor(f.shell.ctx.theme().current()));
    // The stored values go in here, before EveryTab opens the page, so they are already in place
    // when its tabs are built.
    f.core.installed = true;
    f.core.soundInputs = {"Microphone"};
    f.core.hwcodec = true;
    f.core.removeWallpaper = true;
    f.core.common["is-support-printer-driver"] = "true";
    f.core.userDefaults = {{"view_style", "adaptive"}, {"scroll_style", "scrolledge"}, {"image_quality", "custom"},
                           {"custom_image_quality", "70"}, {"codec-preference", "auto"}, {"show_remote_cursor", "Y"}};
    f.core.privacyImpls = R"([["a","Magnifier"],["b","Virtual display"]])";
    f.options.printers = R"(["Office","Lab"])";
    f.options.options["direct-server"] = "Y";
    f.options.options["direct-access-port"] = "21118";
    f.settings.account.user.set("alice");
    f.settings.account.display.set("Alice Example");
  }
};

TEST_P(SettingsScreenshots, EveryTab) {
  SettingsFixture f;
  dress(f);
  DesktopSettingPage* page = f.open(K::general);
  // The safety tab is saved as "security_locked" because nothing has pressed its unlock button yet
  // at this point.
  const std::pair<K, const char*> tabs[] = {{K::general, "general"}, {K::safety, "security_locked"},
                                            {K::network, "network"}, {K::display, "display"},
                                            {K::account, "account"}, {K::printer, "printer"},
                                            {K::about, "about"}};
  for (const auto& [key, name] : tabs) {
    engine::testing::tap(f.find(page, QString::fromStdString("tab:" + settingsTabName(key))));
    f.settle();
    // A missing page stops the test here, since a picture of it would mean nothing. A picture that
    // fails to save is only recorded, and the remaining tabs still run.
    ASSERT_TRUE(page->pageOf(key)) << name;
    EXPECT_TRUE(engine::testing::savePng(f.shell.window.get(), shot(std::string("settings_") + name + suffix())));
  }
  // The loop ended on the about tab, so the safety tab has to be brought back before its button
  // can be pressed.
  engine::testing::tap(f.find(page, "tab:safety"));
  f.settle();
  qobject_cast<QPushButton*>(f.find(page->pageOf(K::safety), "unlock"))->click();
  f.settle();
  // Confirms that the lock bar has gone; without this check a tab that stayed locked could be
  // saved under the unlocked name.
  EXPECT_FALSE(f.find(page->pageOf(K::safety), "lockBar"));
  EXPECT_TRUE(engine::testing::savePng(f.shell.window.get(), shot("settings_security_unlocked" + suffix())));
}

INSTANTIATE_TEST_SUITE_P(Themes, SettingsScreenshots, ::testing::Values(ThemeMode::light, ThemeMode::dark));

}  // namespace
}  // namespace tarnwick::app
