// The General tab over the fake core.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollArea>

#include "app/shell/widgets/combo_box.h"
#include "app/pages/settings/settings_general.h"
#include "app/pages/settings/tests/settings_fixture.h"

namespace tarnwick::app {
namespace {

using testing::SettingsFixture;
using K = SettingsTabKey;

// Opens the page on the first call to tab(), which leaves a test time to set options and core
// answers beforehand. Later calls return the tab's present widget, which matters after a change
// that rebuilds it.
struct GeneralFixture : SettingsFixture {
  QWidget* tab() {
    if (!page) page = open(K::general);
    settle();
    return page->pageOf(K::general);
  }
  DesktopSettingPage* page = nullptr;
};

// With "hide-stop-service" on, the card is there only to start a stopped service. The test goes
// from running to stopped, presses Start and comes back to running.
TEST(GeneralTabTest, TheServiceCardFollowsHideStopServiceAndTheStoppedFlag) {
  GeneralFixture f;
  f.options.buildinOptions["hide-stop-service"] = "Y";
  QWidget* tab = f.tab();
  EXPECT_FALSE(f.find(tab, "serviceButton")) << "hidden while the service runs";
  f.options.options["stop-service"] = "Y";  // stopped by other means
  // The option was changed behind the tab's back, and moving the test clock one second lets the
  // tab notice.
  f.advance(std::chrono::seconds(1));
  auto* start = qobject_cast<QPushButton*>(f.find(tab, "serviceButton"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->text(), "T(Start)");
  start->click();
  f.settle();
  EXPECT_EQ(f.options.options["stop-service"], "") << "the default-no text lets the service run";
  // Searched for again after the click. It stays disabled until the next second passes, which
  // prevents a second press while the state is unsettled.
  auto* busy = qobject_cast<QPushButton*>(f.find(tab, "serviceButton"));
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->isEnabled());
  f.advance(std::chrono::seconds(1));
  // The flag saw the service run again, so the card is hidden once more.
  EXPECT_FALSE(f.find(tab, "serviceButton"));
}

TEST(GeneralTabTest, AnOutgoingOnlyBuildLeavesOutTheIncomingParts) {
  GeneralFixture f;
  f.core.outgoingOnly = true;
  // A sound input and wallpaper support are offered, so that these parts are absent because of the
  // outgoing-only build and not for lack of support.
  f.core.soundInputs = {"Mic"};
  f.core.removeWallpaper = true;
  QWidget* tab = f.tab();
  // A part counts as left out when its key is missing or when its widget has no child widgets,
  // which allows for an empty placeholder.
  for (const char* key : {"service", "audio", "enable-abr", "enable-directx-capture", "allow-remove-wallpaper",
                          "allow-auto-record-incoming"})
    EXPECT_FALSE(f.find(tab, key) && f.find(tab, key)->findChild<QWidget*>()) << key;
  EXPECT_TRUE(f.find(tab, "allow-auto-record-outgoing"));
}

TEST(GeneralTabTest, AnInstalledIncomingOnlyBuildShowsOnlyTheServiceFolder) {
  GeneralFixture f;
  // Only incoming sessions can be recorded here, so one folder remains, under the plain label
  // "Directory" and without a button to change it.
  f.core.incomingOnly = true;
  f.core.installed = true;
  QWidget* tab = f.tab();
  ASSERT_TRUE(f.find(tab, "incomingDir"));
  EXPECT_TRUE(engine::testing::findByText(f.find(tab, "incomingDir"), "T(Directory):"));
  EXPECT_FALSE(f.find(tab, "outgoingDir"));
  EXPECT_FALSE(f.find(tab, "changeDir"));
  EXPECT_FALSE(f.find(tab, "keyboardShortcuts"));
  EXPECT_TRUE(f.find(tab, "allow-auto-record-incoming"));
}

TEST(GeneralTabTest, TheLanguageListAndAStoredLanguageTheCoreDoesNotKnow) {
  GeneralFixture f;
  // Three entries with "en" twice give two languages, and the Default entry makes three rows. The
  // repeated code keeps its position but takes the later label, "English (US)".
  f.core.langs = R"j([["en","English"],["de","Deutsch"],["en","English (US)"]])j";
  f.options.localOptions["lang"] = "xx";
  QWidget* tab = f.tab();
  auto* combo = dynamic_cast<ComboBox*>(f.find(tab, "langCombo"));
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->count(), 3) << "a repeated code keeps its first place";
  EXPECT_EQ(combo->itemText(1), "English (US)");
  EXPECT_EQ(combo->currentText(), "T(Default)");
  EXPECT_EQ(combo->currentKey(), "");
  // Index 2 is "de", after Default and English. The choice must be both stored locally and passed
  // to the core.
  combo->setCurrentIndex(2);
  emit combo->activated(2);
  f.settle();
  EXPECT_EQ(f.options.localOptions["lang"], "de");
  EXPECT_EQ(f.core.changedLanguages, std::vector<std::string>{"de"});
}

// Accepted text and applicable text differ: "12." and "0" may stand in the field but can't be
// applied, while "0.5" can. Text that breaks the pattern leaves the field empty, so "123" is not
// cut down to "12".
TEST(GeneralTabTest, TheRelayDelayFieldFiltersAndApplies) {
  GeneralFixture f;
  QWidget* tab = f.tab();
  auto* field = qobject_cast<QLineEdit*>(f.find(tab, "relayDelayField"));
  auto* apply = qobject_cast<QPushButton*>(f.find(tab, "relayDelayApply"));
  ASSERT_TRUE(field && apply);
  EXPECT_TRUE(apply->isHidden()) << "nothing to apply yet";
  struct Case {
    const char* typed;
    const char* shown;
    bool enabled;
  } cases[] = {{"12.", "12.", false}, {"0", "0", false}, {"0.0", "0.0", false}, {"0.5", "0.5", true},
               {"123", "", false}, {"05", "", false}, {"1.25", "", false}};
  for (const auto& c : cases) {
    field->clear();
    engine::testing::typeText(field, c.typed);
    f.settle();
    EXPECT_EQ(field->text().toStdString(), c.shown) << c.typed;
    // Refused text leaves an empty field, and the button is checked only for text that was
    // accepted.
    if (std::string(c.shown).empty()) continue;
    EXPECT_FALSE(apply->isHidden()) << c.typed;
    EXPECT_EQ(apply->isEnabled(), c.enabled) << c.typed;
  }
  field->clear();
  engine::testing::typeText(field, "2.5");
  apply->click();
  f.settle();
  EXPECT_EQ(f.options.localOptions["relay-fallback-delay"], "2.5");
  // The field now equals the stored delay, so there is nothing left to apply.
  EXPECT_TRUE(apply->isHidden());
  // Clearing the field may be applied and stores the empty text.
  field->selectAll();
  engine::testing::pressKey(field, Qt::Key_Backspace);
  f.settle();
  EXPECT_EQ(field->text(), "");
  // Empty text differs from the stored "2.5", which brings the button back. Unlike "0", it can be
  // applied.
  ASSERT_FALSE(apply->isHidden());
  EXPECT_TRUE(apply->isEnabled());
  apply->click();
  f.settle();
  EXPECT_EQ(f.options.localOptions["relay-fallback-delay"], "");
}

// Nothing is stored at first, so WebRTC is on and the delay row is there. Switching it off must
// remove the row as well as store "N".
TEST(GeneralTabTest, TheRelayDelayRowFollowsWebRtc) {
  GeneralFixture f;
  QWidget* tab = f.tab();
  ASSERT_TRUE(f.find(tab, "relayDelay"));
  engine::testing::tap(f.find(tab, "enable-webrtc"));
  f.settle();
  EXPECT_EQ(f.options.localOptions["enable-webrtc"], "N");
  EXPECT_FALSE(f.find(f.page->pageOf(K::general), "relayDelay"));
}

TEST(GeneralTabTest, TheMonitorSwitchPair) {
  GeneralFixture f;
  QWidget* tab = f.tab();
  EXPECT_FALSE(f.find(tab, "minToolbarRow"));
  engine::testing::tap(f.find(tab, "allow-monitor-switch-main-toolbar"));
  f.settle();
  // The tab is fetched again because the new row has to be looked for in its present content.
  tab = f.page->pageOf(K::general);
  ASSERT_TRUE(f.find(tab, "minToolbarRow"));
  engine::testing::tap(f.find(tab, "allow-monitor-switch-min-toolbar"));
  f.settle();
  EXPECT_EQ(f.options.localOptions["allow-monitor-switch-min-toolbar"], "Y");
  // Turning the main switch off turns the minimized one off too and hides it.
  engine::testing::tap(f.find(tab, "allow-monitor-switch-main-toolbar"));
  f.settle();
  // Off is stored as empty text for these keys, since off is their default.
  EXPECT_EQ(f.options.localOptions["allow-monitor-switch-main-toolbar"], "");
  EXPECT_EQ(f.options.localOptions["allow-monitor-switch-min-toolbar"], "");
  EXPECT_FALSE(f.find(f.page->pageOf(K::general), "minToolbarRow"));
}

TEST(GeneralTabTest, TheNoteSwitchNeedsASignedInAccount) {
  GeneralFixture f;
  QWidget* tab = f.tab();
  auto* note = f.box(tab, "allow-ask-for-note");
  ASSERT_TRUE(note);
  // The fake has no user to sign in as, so the dialog answers false: it is counted, nothing is
  // written and the box returns to off.
  engine::testing::tap(note);  // the login dialog is closed
  f.settle();
  EXPECT_EQ(f.settings.account.logins, 1);
  // Tests for the key itself, since even an empty stored text would mean that a write took place.
  EXPECT_FALSE(f.options.localOptions.count("allow-ask-for-note"));
  EXPECT_FALSE(note->shownValue());
  f.settings.account.signInAs = "alice";
  engine::testing::tap(note);
  f.settle();
  EXPECT_EQ(f.options.localOptions["allow-ask-for-note"], "Y");
  EXPECT_TRUE(note->shownValue());
  engine::testing::tap(note);  // off needs no account dialog
  f.settle();
  // Still two: one cancelled dialog and one successful login.
  EXPECT_EQ(f.settings.account.logins, 2);
  EXPECT_EQ(f.options.localOptions["allow-ask-for-note"], "");
}

TEST(GeneralTabTest, TheWallpaperTestCountsDown) {
  GeneralFixture f;
  f.core.removeWallpaper = true;
  f.options.options["allow-remove-wallpaper"] = "Y";
  QWidget* tab = f.tab();
  QWidget* test = f.find(tab, "wallpaperTest");
  ASSERT_TRUE(test);
  auto* button = test->findChild<QPushButton*>();
  button->click();
  f.settle();
  EXPECT_EQ(f.core.calls.back(), "testWallpaper:5");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), "5 s");
  // After five seconds the text is "0 s" and the button is still off. It takes one more second to
  // become usable, six in all for a five-second test.
  f.advance(std::chrono::seconds(5));
  EXPECT_EQ(button->text(), "0 s");
  f.advance(std::chrono::seconds(1));
  EXPECT_TRUE(button->isEnabled());
}

TEST(GeneralTabTest, TheHardwareCodecIsProbedAgainWhenItReadsBackOn) {
  GeneralFixture f;
  f.core.hwcodec = true;
  // Starts from a stored "N", so the tap switches the codec on. The option then reads back as on,
  // and that must start exactly one probe.
  f.options.options["enable-hwcodec"] = "N";
  QWidget* tab = f.tab();
  engine::testing::tap(f.find(tab, "enable-hwcodec"));
  f.settle();
  EXPECT_EQ(f.options.options["enable-hwcodec"], "");
  EXPECT_EQ(std::count(f.core.calls.begin(), f.core.calls.end(), "checkHwcodec"), 1);
}

TEST(GeneralTabTest, AFixedThemeDisablesItsRadios) {
  GeneralFixture f;
  f.options.localOptions["theme"] = "dark";
  f.options.fixed = {"theme"};
  QWidget* tab = f.tab();
  auto* dark = f.find(tab, "radio:dark")->findChild<QRadioButton*>();
  // The stored theme stays visible as the checked radio, although the user can't change it.
  EXPECT_TRUE(dark->isChecked());
  EXPECT_FALSE(dark->isEnabled());
}

}  // namespace
}  // namespace tarnwick::app
