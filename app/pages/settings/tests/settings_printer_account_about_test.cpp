// The Printer, Account and About tabs over the fake core.
#include <gtest/gtest.h>

#include "app/shell/widgets/combo_box.h"
#include "app/pages/settings/tests/settings_fixture.h"

namespace tarnwick::app {
namespace {

using testing::SettingsFixture;
using K = SettingsTabKey;

// Checks three tabs whose content depends on answers that can change while they are shown: the
// printer state, the signed-in user and the build data. Each test sets the fakes, opens the tab
// through the fixture and compares labels, buttons and enabled states. Where an answer arrives
// later, the test delivers it by hand or sets the observed value, then lets the page settle and
// looks the tab up again, because the earlier widgets may have been replaced.
struct TabFixture : SettingsFixture {
  QWidget* tab(K key) {
    if (!page) page = open(key);
    settle();
    return page->pageOf(key);
  }
  DesktopSettingPage* page = nullptr;
};

// A missing label reads as an empty string, so the comparison in the test fails with a message
// instead of a null access.
QString tipOf(SettingsFixture& f, QWidget* tab) {
  auto* tip = qobject_cast<QLabel*>(f.find(f.find(tab, "outgoingPrint"), "printerTip"));
  return tip ? tip->text() : QString();
}

TEST(PrinterTabTest, TheOutgoingCardFollowsDriverAndInstallation) {
  // The conditions are ranked. Without a driver the tip speaks of the system even though the
  // program is installed; with a driver but no installation it asks for the installed client. The
  // printer itself counts after both, and the button appears just where an install could help.
  struct Case {
    const char* name;
    bool driver, installed, printer;
    const char* tip;
    bool button;
  } cases[] = {
      {"no driver", false, true, false, "T(printer-os-requirement-tip)", false},
      {"portable", true, false, false, "T(printer-requires-installed-{TarnwickTechnician}-client-tip)", false},
      {"ready", true, true, true, "T(printer-{TarnwickTechnician}-ready-tip)", false},
      {"not installed", true, true, false, "T(printer-{TarnwickTechnician}-not-installed-tip)", true},
  };
  for (const auto& c : cases) {
    TabFixture f;
    if (c.driver) f.core.common["is-support-printer-driver"] = "true";
    if (c.printer) f.core.common["is-printer-installed"] = "true";
    f.core.installed = c.installed;
    QWidget* tab = f.tab(K::printer);
    EXPECT_EQ(tipOf(f, tab).toStdString(), c.tip) << c.name;
    EXPECT_EQ(f.find(tab, "installPrinter") != nullptr, c.button) << c.name;
  }
}

TEST(PrinterTabTest, AFailedInstallShowsTheCoresWordsAndARetryClearsThem) {
  TabFixture f;
  f.core.common["is-support-printer-driver"] = "true";
  f.core.installed = true;
  QWidget* tab = f.tab(K::printer);
  auto* install = qobject_cast<QPushButton*>(f.find(tab, "installPrinter"));
  EXPECT_EQ(install->text(), "T(Install {TarnwickTechnician} Printer)");
  install->click();
  f.settle();
  ASSERT_EQ(f.core.commonCommands.size(), 1u);
  // The command carries no argument and brings no result back; the outcome comes later as a
  // separate install-printer-res message.
  EXPECT_EQ(f.core.commonCommands[0], (std::pair<std::string, std::string>{"install-printer", ""}));
  f.core.deliver("install-printer-res", base::Json::parse(R"({"success":false,"msg":"driver refused"})"));
  // The core's message is shown as it came, without translation, and at once: there is no settle
  // before this check. The same button is clicked again below, so a failure must leave it in
  // place.
  EXPECT_EQ(tipOf(f, tab), "driver refused");
  install->click();
  f.settle();
  EXPECT_EQ(tipOf(f, tab), "T(printer-{TarnwickTechnician}-not-installed-tip)") << "cleared before the core answers";
  // The printer state has to be set before the answer is delivered, because the tab is expected to
  // show the new state once success is reported.
  f.core.common["is-printer-installed"] = "true";
  f.core.deliver("install-printer-res", base::Json::parse(R"({"success":true})"));
  f.settle();
  EXPECT_EQ(tipOf(f, f.page->pageOf(K::printer)), "T(printer-{TarnwickTechnician}-ready-tip)");
}

TEST(PrinterTabTest, TheIncomingActionDecidesWhatIsEnabled) {
  // An unknown action such as "other" reads like the empty default. The drop-down is enabled under
  // "selected" alone, and automatic printing is blocked under "dismiss" alone.
  struct Case {
    const char* stored;
    const char* selectedRadio;
    bool combo, autoPrint;
  } cases[] = {{"dismiss", "radio:dismiss", false, false}, {"", "radio:", false, true},
               {"selected", "radio:selected", true, true}, {"other", "radio:", false, true}};
  for (const auto& c : cases) {
    TabFixture f;
    f.options.printers = R"(["Office","Lab"])";
    f.options.localOptions["printer-incomming-job-action"] = c.stored;
    // "Lab" is second in the list, so finding it in the drop-down proves that the stored name was
    // used, even while the drop-down is disabled.
    f.options.localOptions["printer-selected-name"] = "Lab";
    QWidget* card = f.find(f.tab(K::printer), "incomingPrint");
    EXPECT_TRUE(f.find(card, c.selectedRadio)->findChild<QRadioButton*>()->isChecked()) << c.stored;
    auto* combo = dynamic_cast<ComboBox*>(f.find(card, "printerCombo"));
    ASSERT_TRUE(combo) << c.stored;
    EXPECT_EQ(combo->isEnabled(), c.combo) << c.stored;
    EXPECT_EQ(combo->currentKey(), "Lab") << c.stored;
    EXPECT_EQ(f.box(card, "allow-printer-auto-print")->interactive(), c.autoPrint) << c.stored;
  }
  TabFixture f;
  f.options.printers = R"(["Office"])";
  // The same rule reached by a tap: the choice is stored and the automatic printing box goes quiet
  // without reopening the page.
  engine::testing::tap(f.find(f.find(f.tab(K::printer), "incomingPrint"), "radio:dismiss"));
  f.settle();
  EXPECT_EQ(f.options.localOptions["printer-incomming-job-action"], "dismiss");
  EXPECT_FALSE(f.box(f.find(f.page->pageOf(K::printer), "incomingPrint"), "allow-printer-auto-print")->interactive());
}

TEST(AccountTabTest, TheButtonAndPanelFollowTheSignedInUser) {
  TabFixture f;
  QWidget* tab = f.tab(K::account);
  auto* button = qobject_cast<QPushButton*>(f.find(tab, "accountButton"));
  EXPECT_EQ(button->text(), "T(Login)");
  EXPECT_FALSE(f.find(tab, "accountPanel"));
  button->click();
  EXPECT_EQ(f.settings.account.logins, 1);
  f.settings.account.display.set("Alice");
  f.settings.account.user.set("alice");
  f.settle();
  tab = f.page->pageOf(K::account);
  button = qobject_cast<QPushButton*>(f.find(tab, "accountButton"));
  EXPECT_EQ(button->text(), "T(Logout) (Alice (@alice))");
  EXPECT_EQ(qobject_cast<QLabel*>(f.find(tab, "displayName"))->text(), "Alice");
  EXPECT_EQ(qobject_cast<QLabel*>(f.find(tab, "handle"))->text(), "@alice");
  EXPECT_FALSE(f.find(tab, "avatar")) << "no usable avatar text";
  button->click();
  // The click asks for confirmation and leaves the user signed in, which the last check depends
  // on.
  EXPECT_EQ(f.settings.account.logOutConfirms, 1);
  // When the display name equals the user name, the handle would repeat it, so the button shows
  // "alice" and not "alice (@alice)".
  f.settings.account.display.set("alice");
  f.settle();
  EXPECT_EQ(qobject_cast<QPushButton*>(f.find(f.page->pageOf(K::account), "accountButton"))->text(), "T(Logout) (alice)");
}

TEST(AboutTabTest, TheDataShowsOnceFetchedAndAFailureLeavesTheTabEmpty) {
  TabFixture f;
  QWidget* tab = f.tab(K::about);
  auto* version = qobject_cast<QLabel*>(f.find(tab, "version"));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text(), "T(Version): 1.2.3");
  EXPECT_EQ(qobject_cast<QLabel*>(f.find(tab, "myId"))->text(), "T(ID): 123456789");
  EXPECT_TRUE(qobject_cast<QLabel*>(f.find(tab, "notice"))->text().contains("Licence text"));
  TabFixture failed;
  // One failing call out of those that feed the tab is enough to keep all of its content away.
  failed.core.failing = {"mainGetBuildDate"};
  EXPECT_FALSE(failed.find(failed.tab(K::about), "about"));
}

}  // namespace
}  // namespace tarnwick::app
