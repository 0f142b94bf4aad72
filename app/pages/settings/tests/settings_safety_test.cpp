// The Security tab over the fake core: the lock, the permission preset, the password settings
// and the number fields.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/shell/widgets/combo_box.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/trusted_device.h"
#include "app/pages/settings/tests/settings_fixture.h"

namespace tarnwick::app {
namespace {

using testing::SettingsFixture;
using K = SettingsTabKey;

// Exercises the Security tab from its lock down to its layout, reading results from the fake
// options, the dialog fake and the widgets. Most tests store options, open the tab, tap a row and
// look the tab up again after settling, since a write may rebuild it. An installed program has to
// be unlocked before its rows react; a portable one starts open, which is why most tests leave the
// installed flag alone. Dialogs appear in the shell window, outside the page, and keys sent
// without a target go to the widget with the focus.
struct SafetyFixture : SettingsFixture {
  QWidget* tab() {
    if (!page) page = open(K::safety);
    settle();
    return page->pageOf(K::safety);
  }
  // Searches the whole window, since a dialog's frame is not part of the settings page. Call it
  // after settling, so that a dialog opened by a click has had time to appear.
  bool dialogOpen() { return find(shell.window.get(), "dialogFrame") != nullptr; }
  DesktopSettingPage* page = nullptr;
};

TEST(SafetyTabTest, APortableProgramIsUnlockedWithoutTheInstalledRows) {
  SafetyFixture f;
  QWidget* tab = f.tab();
  EXPECT_FALSE(f.find(tab, "lockBar"));
  EXPECT_TRUE(f.box(tab, "enable-keyboard")->interactive());
  // These three rows belong to an installed program; the unlocking test below finds shareRdp once
  // the flag is set.
  for (const char* key : {"shareRdp", "allow-only-conn-window-open", "unlockPin"}) EXPECT_FALSE(f.find(tab, key)) << key;
}

TEST(SafetyTabTest, TheLockAsksForThePinOrAdministratorPermission) {
  // A PIN takes the place of the permission question, unless the build switches PINs off. In the
  // last case permission would be granted, yet the tab stays locked, because the question is not
  // asked and the PIN dialog is still waiting for input.
  struct Case {
    const char* name;
    std::string pin;
    bool pinDisabled;
    bool superUser;
    bool unlocks;  // by permission (the PIN path opens its dialog instead)
  } cases[] = {{"no PIN, permission given", "", false, true, true},
               {"no PIN, permission refused", "", false, false, false},
               {"PIN switched off by the build", "1234", true, true, true},
               {"a PIN", "1234", false, true, false}};
  for (const auto& c : cases) {
    SafetyFixture f;
    f.core.installed = true;
    f.shell.dialogs.unlockPin = c.pin;
    f.shell.dialogs.superUser = c.superUser;
    if (c.pinDisabled) f.options.buildinOptions["disable-unlock-pin"] = "Y";
    QWidget* tab = f.tab();
    ASSERT_TRUE(f.find(tab, "lockBar")) << c.name;
    EXPECT_FALSE(f.box(tab, "enable-keyboard")->interactive()) << c.name;
    // Locking works on two levels: each box reports itself as not interactive, and the container
    // lets mouse events pass through.
    EXPECT_TRUE(f.find(tab, "safetyCards")->testAttribute(Qt::WA_TransparentForMouseEvents)) << c.name;
    qobject_cast<QPushButton*>(f.find(f.find(tab, "lockBar"), "unlock"))->click();
    f.settle();
    // Exactly one call is required, so asking twice fails the check as well as not asking.
    const bool askedPermission =
        std::count(f.shell.dialogs.calls.begin(), f.shell.dialogs.calls.end(), "mainCheckSuperUserPermission()") == 1;
    const bool pinPath = !c.pin.empty() && !c.pinDisabled;
    EXPECT_EQ(askedPermission, !pinPath) << c.name;
    EXPECT_EQ(f.dialogOpen(), pinPath) << c.name;
    // Unlocking changes which rows exist, so the tab is fetched again before its widgets are
    // examined.
    tab = f.page->pageOf(K::safety);
    EXPECT_EQ(f.find(tab, "lockBar") == nullptr, c.unlocks) << c.name;
    if (c.unlocks) {
      EXPECT_TRUE(f.box(tab, "enable-keyboard")->interactive()) << c.name;
      EXPECT_TRUE(f.find(tab, "shareRdp")) << c.name;
      EXPECT_EQ(f.find(tab, "unlockPin") != nullptr, !c.pinDisabled) << c.name;
    }
  }
}

TEST(SafetyTabTest, TheUnlockLastsWhileTheSettingsPageLives) {
  SafetyFixture f;
  f.core.installed = true;
  QWidget* tab = f.tab();
  qobject_cast<QPushButton*>(f.find(tab, "unlock"))->click();
  f.settle();
  // Leaving for another tab and coming back must not lock again: the unlocked state lasts as long
  // as f.page, which is the same object throughout.
  engine::testing::tap(f.find(f.page, "tab:general"));
  f.settle();
  engine::testing::tap(f.find(f.page, "tab:safety"));
  f.settle();
  EXPECT_FALSE(f.find(f.page->pageOf(K::safety), "lockBar"));
}

TEST(SafetyTabTest, TheFullPresetTicksEveryBoxAndCustomShowsTheStoredValuesAgain) {
  SafetyFixture f;
  f.options.options["access-mode"] = "full";
  // A stored "N" that contradicts the preset. The box must show ticked under "full" and unticked
  // again later, which proves that the preset changes the display and does not overwrite the
  // option.
  f.options.options["enable-audio"] = "N";
  // Without at least one implementation the enable-privacy-mode row would not exist, and the loop
  // below would stop at its null check.
  f.core.privacyImpls = R"([["a","A"]])";
  QWidget* tab = f.tab();
  for (const char* key : {"enable-keyboard", "enable-audio", "enable-privacy-mode", "allow-remote-config-modification"}) {
    auto* box = f.box(tab, key);
    ASSERT_TRUE(box) << key;
    EXPECT_TRUE(box->shownValue()) << key;
    EXPECT_FALSE(box->interactive()) << key;
  }
  auto* mode = dynamic_cast<ComboBox*>(f.find(tab, "accessMode"));
  EXPECT_EQ(mode->currentKey(), "full");
  // In Qt, setCurrentIndex does not send activated, the signal for a user's choice, so the test
  // emits it by hand. Entry 0 is the custom mode, stored as an empty string.
  mode->setCurrentIndex(0);
  emit mode->activated(0);
  f.settle();
  EXPECT_EQ(f.options.options["access-mode"], "");
  tab = f.page->pageOf(K::safety);
  EXPECT_FALSE(f.box(tab, "enable-audio")->shownValue());
  EXPECT_TRUE(f.box(tab, "enable-audio")->interactive());
  EXPECT_FALSE(f.box(tab, "allow-remote-config-modification")->shownValue());
}

// One implementation is enough for this permission row, whereas the choice on the Display tab
// needs two.
TEST(SafetyTabTest, PrivacyModeNeedsAnImplementation) {
  SafetyFixture f;
  QWidget* tab = f.tab();
  EXPECT_FALSE(f.find(tab, "enable-privacy-mode"));
}

TEST(SafetyTabTest, ClickApprovalShowsOnlyTheApprovalDropDown) {
  SafetyFixture f;
  f.options.options["approve-mode"] = "click";
  QWidget* tab = f.tab();
  QWidget* password = f.find(tab, "password");
  ASSERT_TRUE(f.find(password, "approveMode"));
  // With approval by click no password is used, so the password choices are absent rather than
  // disabled.
  EXPECT_FALSE(f.find(password, "radio:use-temporary-password"));
  auto* approve = dynamic_cast<ComboBox*>(f.find(password, "approveMode"));
  // Entry 2 accepts both ways of approval and is stored as an empty string; the password choices
  // come back with it.
  approve->setCurrentIndex(2);
  emit approve->activated(2);
  f.settle();
  EXPECT_EQ(f.options.options["approve-mode"], "") << "both, in a standard build";
  EXPECT_TRUE(f.find(f.find(tab, "password"), "radio:use-temporary-password"));
}

TEST(SafetyTabTest, ThePermanentPasswordPathSwitchesOnlyOnceAPasswordIsSet) {
  SafetyFixture f;
  f.options.options["verification-method"] = "use-temporary-password";
  QWidget* tab = f.tab();
  // No permanent password exists yet, so the tap opens the password dialog and leaves the method
  // alone. Switching at once would select a method with no password behind it.
  engine::testing::tap(f.find(tab, "radio:use-permanent-password"));
  f.settle();
  EXPECT_EQ(f.settings.passwordDialogs, 1);
  EXPECT_EQ(f.options.options["verification-method"], "use-temporary-password") << "a cancelled dialog keeps it";
  // The tapped button must not stay ticked: the display goes back to the stored method while the
  // dialog is unanswered.
  auto* temporary = f.find(f.find(tab, "password"), "radio:use-temporary-password")->findChild<QRadioButton*>();
  EXPECT_TRUE(temporary->isChecked());
  // The fixture keeps the callback handed to the dialog; calling it stands for a password being
  // saved, and the method switches only then.
  f.settings.pendingPasswordSet();  // the dialog stored a password
  f.settle();
  EXPECT_EQ(f.options.options["verification-method"], "use-permanent-password");
  QWidget* password = f.find(f.page->pageOf(K::safety), "password");
  EXPECT_TRUE(f.find(password, "radio:use-permanent-password")->findChild<QRadioButton*>()->isChecked());
  // The one-time settings go quiet under the permanent password.
  EXPECT_FALSE(f.find(password, "length:8")->findChild<QRadioButton*>()->isEnabled());
  EXPECT_FALSE(f.box(password, "allow-numeric-one-time-password")->interactive());
  // With a password already set, the method switches at once.
  f.options.common["permanent-password-set"] = "true";
  // The count of dialogs checked at the end is still 1, so neither this switch nor the next one
  // asked for a password again.
  engine::testing::tap(f.find(password, "radio:use-both-passwords"));
  f.settle();
  EXPECT_EQ(f.options.options["verification-method"], "use-both-passwords");
  engine::testing::tap(f.find(f.find(f.page->pageOf(K::safety), "password"), "radio:use-permanent-password"));
  f.settle();
  EXPECT_EQ(f.options.options["verification-method"], "use-permanent-password");
  EXPECT_EQ(f.settings.passwordDialogs, 1);
}

TEST(SafetyTabTest, UnknownStoredPasswordSettingsReadAsTheirDefaults) {
  SafetyFixture f;
  // "something" is no known method and reads as both passwords; "7" is not an offered length and
  // reads as 6.
  f.options.options["verification-method"] = "something";
  f.options.options["temporary-password-length"] = "7";
  QWidget* password = f.find(f.tab(), "password");
  EXPECT_TRUE(f.find(password, "radio:use-both-passwords")->findChild<QRadioButton*>()->isChecked());
  EXPECT_TRUE(f.find(password, "length:6")->findChild<QRadioButton*>()->isChecked());
  engine::testing::tap(f.find(password, "length:10"));
  f.settle();
  EXPECT_EQ(f.options.options["temporary-password-length"], "10");
  EXPECT_TRUE(f.find(f.find(f.page->pageOf(K::safety), "password"), "length:10")->findChild<QRadioButton*>()->isChecked());
}

TEST(SafetyTabTest, TheWhitelistTickAndTheLanDenial) {
  SafetyFixture f;
  // A lone comma holds no entry, so the list counts as empty and its box stays unticked. The ID
  // list has one entry, which ticks the box and brings up the warning.
  f.options.options["whitelist"] = ",";
  f.options.options["id-whitelist"] = "123456789";
  QWidget* tab = f.tab();
  EXPECT_FALSE(f.box(tab, "whitelist")->shownValue());
  EXPECT_TRUE(f.box(tab, "id-whitelist")->shownValue());
  EXPECT_TRUE(f.find(f.find(tab, "id-whitelist"), "whitelistWarning"));
  // Starting from an unset option, one tap stores "N", so unset counts as discovery being allowed.
  engine::testing::tap(f.find(tab, "enable-lan-discovery"));
  f.settle();
  EXPECT_EQ(f.options.options["enable-lan-discovery"], "N");
}

TEST(SafetyTabTest, ThePortFieldTakesWholeNumbersUpTo65535AndApplyFollowsTheEdits) {
  SafetyFixture f;
  // The port row is shown only while direct access is on, as the end of the test confirms.
  f.options.options["direct-server"] = "Y";
  f.options.options["direct-access-port"] = "21118";
  QWidget* tab = f.tab();
  auto* field = qobject_cast<QLineEdit*>(f.find(tab, "direct-access-port:field"));
  auto* apply = qobject_cast<QPushButton*>(f.find(tab, "direct-access-port:apply"));
  ASSERT_TRUE(field && apply);
  EXPECT_EQ(field->text(), "21118");
  EXPECT_FALSE(apply->isEnabled()) << "nothing edited yet";
  // Each text goes in as a whole and is refused as a whole: 65536 is one above the largest port
  // and "08" has a leading zero. Accepting it digit by digit would leave "6553" or "0" in the
  // field.
  for (const char* typed : {"65536", "08"}) {
    field->clear();
    engine::testing::typeText(field, typed);
    EXPECT_EQ(field->text(), "") << typed;
  }
  field->clear();
  engine::testing::typeText(field, "65535");
  EXPECT_EQ(field->text(), "65535");
  EXPECT_TRUE(apply->isEnabled());
  apply->click();
  f.settle();
  EXPECT_EQ(f.options.options["direct-access-port"], "65535");
  // Once stored, the value no longer differs from the field, so Apply goes quiet again. The test
  // still uses the pointer from before the write, so the row must survive being applied.
  EXPECT_FALSE(apply->isEnabled());
  // Turning direct access off hides the row.
  engine::testing::tap(f.find(tab, "direct-server"));
  f.settle();
  EXPECT_FALSE(f.find(f.page->pageOf(K::safety), "direct-access-port:field"));
}

TEST(SafetyTabTest, ChangeIdNeedsAConnection) {
  SafetyFixture f;
  f.core.connectStatus = R"({"status_num":0})";
  QWidget* tab = f.tab();
  EXPECT_FALSE(qobject_cast<QPushButton*>(f.find(tab, "changeIdButton"))->isEnabled());
  f.core.connectStatus = R"({"status_num":1})";
  // The new status has to be in place before the model is refreshed, as the refresh is what brings
  // it to the button.
  f.settings.serverModel->updatePasswordModel();
  f.settle();
  EXPECT_TRUE(qobject_cast<QPushButton*>(f.find(f.page->pageOf(K::safety), "changeIdButton"))->isEnabled());
}

// The change of ID as a user types it: one key at a time into the focused field, the chips and
// the counter following each key; a wrong ID shows its error until the next key.
TEST(SafetyTabTest, ChangeIdKeepsEveryTypedKeyAndRedrawsItsChipsInPlace) {
  SafetyFixture f;
  // The button that opens this dialog is disabled without a connection, so the status must be set
  // before the tab is built.
  f.core.connectStatus = R"({"status_num":1})";
  engine::testing::tap(f.find(f.tab(), "changeIdButton"));
  f.settle();
  ASSERT_TRUE(f.dialogOpen());
  auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_TRUE(focused) << "the new ID's field takes the focus";
  for (const QChar c : QStringLiteral("1abc23x")) {
    // With no target the key goes to whatever has the focus, so a field that lost it would miss
    // the rest of the ID.
    engine::testing::typeText(nullptr, c);
    // The pause after each key lets delayed redraws run between keys, where replacing the field
    // would show.
    f.advance(std::chrono::milliseconds(400));
  }
  auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  // Comparing pointers catches a field that was rebuilt with the same text, which the text check
  // alone would miss.
  ASSERT_EQ(field, focused) << "the field stays while typing";
  EXPECT_EQ(field->text(), "1abc23x");
  QWidget* dialog = f.find(f.shell.window.get(), "dialogFrame");
  // "1abc23x" has 7 characters out of 16 and begins with a digit, so the first-letter rule fails
  // while the allowed characters pass.
  EXPECT_EQ(qobject_cast<QLabel*>(f.find(dialog, "idCounter"))->text(), "7/16");
  EXPECT_FALSE(f.find(dialog, "rule-T(starts with a letter)")->property("passes").toBool());
  EXPECT_TRUE(f.find(dialog, "rule-T(allowed characters)")->property("passes").toBool());
  // OK shows the failing rule; the next key clears it and keeps the field.
  engine::testing::pressKey(nullptr, Qt::Key_Return);
  f.settle();
  field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_TRUE(field);
  // Showing the error may rebuild the dialog, so both the field and the frame are looked up again.
  dialog = f.find(f.shell.window.get(), "dialogFrame");
  EXPECT_TRUE(f.find(dialog, "field-error"));
  // Home and Delete remove the leading "1": the text becomes "abc23x", the counter 6/16, and the
  // first-letter rule passes. There is no settle before the checks, so all of this must happen
  // within the key press.
  engine::testing::pressKey(nullptr, Qt::Key_Home);
  engine::testing::pressKey(nullptr, Qt::Key_Delete);
  EXPECT_EQ(field->text(), "abc23x");
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_FALSE(f.find(dialog, "field-error"));
  EXPECT_TRUE(f.find(dialog, "rule-T(starts with a letter)")->property("passes").toBool());
  EXPECT_EQ(qobject_cast<QLabel*>(f.find(dialog, "idCounter"))->text(), "6/16");
}

TEST(SafetyTabTest, TheWhitelistDialogsOpenWithTheirListFieldFocused) {
  for (const char* key : {"whitelist", "id-whitelist"}) {
    SafetyFixture f;
    engine::testing::tap(f.find(f.tab(), key));
    f.settle();
    ASSERT_TRUE(f.dialogOpen()) << key;
    EXPECT_EQ(QApplication::focusWidget(), f.find(f.shell.window.get(), "whitelistField")) << key;
    // Typing without a target shows that the focus is real: the text has to land in the list
    // field. Both dialogs take the address as typed, since nothing is confirmed here.
    engine::testing::typeText(nullptr, "10.0.0.1");
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(f.find(f.shell.window.get(), "whitelistField"))->toPlainText(), "10.0.0.1")
        << key;
  }
}

TEST(SafetyTabTest, TurningTwoFactorOffAsksInTheUsersLanguage) {
  SafetyFixture f;
  // Two-factor sign-in must already be on, so that the tap means turning it off and leads to the
  // confirmation.
  f.shell.dialogs.valid2Fa = true;
  engine::testing::tap(f.find(f.tab(), "enable2fa"));
  f.settle();
  ASSERT_TRUE(f.dialogOpen());
  EXPECT_TRUE(engine::testing::findByText(f.shell.window.get(), "T(cancel-2fa-confirm-tip)"));
}

TEST(TrustedDeviceTest, DaysRemainingRoundsToTheNearestDay) {
  constexpr std::int64_t kDay = 86'400'000;
  const std::int64_t now = 1'800'000'000'000;
  // A device is kept for 90 days, counted in milliseconds. 89.6 days ago leaves 0.4, which rounds
  // to "0"; 89.4 leaves 0.6, which rounds to "1"; 100 would leave -10 and is held at "0".
  struct Case {
    double daysAgo;
    const char* remaining;
  } cases[] = {{89.6, "0"}, {89.4, "1"}, {100, "0"}, {0, "90"}};
  for (const auto& c : cases) {
    TrustedDevice d;
    d.time = now - static_cast<std::int64_t>(c.daysAgo * kDay);
    EXPECT_EQ(d.daysRemaining(now), c.remaining) << c.daysAgo;
  }
}

// Laid out in a wide styled window, as the Settings tab shows it: no card is squeezed, so the
// drop-down and the rows of a card and the cards themselves never cover one another.
TEST(SafetyTabTest, CardsAndTheirRowsDoNotOverlapInAWideWindow) {
  SafetyFixture f;
  // A text that takes two lines in a card and one across the whole page.
  f.options.translations["auto_disconnect_option_tip"] = "Close incoming sessions after the remote user has been idle for a while";
  // The wrapper is created before the page and lives to the end of the test, so the sizes measured
  // below are those of the styled window.
  RefreshWrapper styled(f.shell.ctx, f.shell.makeWindow(1360, 860));
  QWidget* tab = f.tab();
  auto* cards = f.find(tab, "safetyCards");
  ASSERT_TRUE(cards);
  std::vector<QWidget*> shown;
  // (a card has no meta-object of its own)
  for (auto* w : cards->findChildren<QWidget*>())
    if (dynamic_cast<settings::Card*>(w) && w->isVisible()) shown.push_back(w);
  // With too few cards the loops below would compare nothing and pass, so a minimum is required
  // first.
  ASSERT_GE(shown.size(), 4u);
  // Widgets with different parents have positions in different systems; mapping them all to the
  // container makes their rectangles comparable.
  auto inCards = [&](QWidget* w) { return QRect(w->mapTo(cards, QPoint(0, 0)), w->size()); };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Starting at i + 1 compares each pair once and no card with itself. Edges may touch: a card
    // 30 high at 0 covers 0 to 29 and does not intersect one that starts at 30.
    for (std::size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(inCards(shown[i]).intersects(inCards(shown[j])))
          << shown[i]->findChild<QLabel*>("cardTitle")->text().toStdString() << " / "
          << shown[j]->findChild<QLabel*>("cardTitle")->text().toStdString();
    // The card's title, drop-downs and rows, one under the other.
    std::vector<QWidget*> rows;
    for (auto* w : shown[i]->findChildren<QWidget*>()) {
      QWidget* up = w->parentWidget();
      // findChildren goes down through all levels, and a nested widget always lies inside its row.
      // Only children of the card or of its cardContent box count, and the box itself is left out
      // because it covers its own rows.
      const bool direct = up == shown[i] || (up->objectName() == "cardContent" && up->parentWidget() == shown[i]);
      if (direct && w->isVisible() && w->objectName() != "cardContent") rows.push_back(w);
    }
    EXPECT_GE(rows.size(), 2u);
    for (std::size_t a = 0; a < rows.size(); ++a)
      for (std::size_t b = a + 1; b < rows.size(); ++b)
        EXPECT_FALSE(inCards(rows[a]).intersects(inCards(rows[b])))
            << rows[a]->objectName().toStdString() << " / " << rows[b]->objectName().toStdString();
  }
}

}  // namespace
}  // namespace tarnwick::app
